/*
 * Maps bridge error codes to their wire texts and back, and converts the error payload with them.
 * The switch in rawValue is the single table of texts; the reverse lookup searches it through
 * kAllBridgeErrorCodes, so a new code needs an entry in both.
 */
#include "bridge/BridgeErrorCode.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QString rawValue(BridgeErrorCode code)
{
    switch (code) {
    case BridgeErrorCode::notAuthorized:
        return QStringLiteral("notAuthorized");
    case BridgeErrorCode::requiresApproval:
        return QStringLiteral("requiresApproval");
    case BridgeErrorCode::policyDenied:
        return QStringLiteral("policyDenied");
    case BridgeErrorCode::notFound:
        return QStringLiteral("notFound");
    case BridgeErrorCode::multipleMatches:
        return QStringLiteral("multipleMatches");
    case BridgeErrorCode::invalidRequest:
        return QStringLiteral("invalidRequest");
    case BridgeErrorCode::appUnavailable:
        return QStringLiteral("appUnavailable");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QString();
}

std::optional<BridgeErrorCode> bridgeErrorCodeFromRawValue(QStringView raw)
{
    // A code missing from the array could be written but not read back. "notfound" matches
    // nothing, as the comparison is case-sensitive.
    for (const BridgeErrorCode code : kAllBridgeErrorCodes)
        if (raw == rawValue(code))
            return code;
    return std::nullopt;
}

QJsonObject BridgeErrorPayload::toJson() const
{
    return QJsonObject{{QStringLiteral("code"), rawValue(code)}, {QStringLiteral("message"), message}};
}

BridgeErrorPayload BridgeErrorPayload::fromJson(const QJsonObject& object)
{
    BridgeErrorPayload error;
    // An unknown code text throws and does not become the invalidRequest default.
    error.code = json::requireRawValue(object, QStringLiteral("code"), bridgeErrorCodeFromRawValue);
    error.message = json::requireString(object, QStringLiteral("message"));
    return error;
}

} // namespace kestrow
