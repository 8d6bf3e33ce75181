#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The kind of a bridge failure; the raw text is the case name. The codes carry no texts of their
// own: every failure supplies its message.
enum class BridgeErrorCode {
    notAuthorized,
    requiresApproval,
    policyDenied,
    notFound,
    multipleMatches,
    invalidRequest,
    appUnavailable,
};

inline constexpr std::array<BridgeErrorCode, 7> kAllBridgeErrorCodes{
    BridgeErrorCode::notAuthorized,  BridgeErrorCode::requiresApproval, BridgeErrorCode::policyDenied,
    BridgeErrorCode::notFound,       BridgeErrorCode::multipleMatches,  BridgeErrorCode::invalidRequest,
    BridgeErrorCode::appUnavailable,
};

QString rawValue(BridgeErrorCode code);
// Exact, case-sensitive.
std::optional<BridgeErrorCode> bridgeErrorCodeFromRawValue(QStringView raw);

// The error of a failure reply.
struct BridgeErrorPayload {
    BridgeErrorCode code = BridgeErrorCode::invalidRequest;
    QString message;

    bool operator==(const BridgeErrorPayload&) const = default;

    QJsonObject toJson() const;
    static BridgeErrorPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
