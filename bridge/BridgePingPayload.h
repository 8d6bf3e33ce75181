#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

// The payload of ping and status replies.
struct BridgePingPayload {
    // The bridge protocol version the host speaks.
    static inline const QString kProtocolVersion = QStringLiteral("1");

    QString protocolVersion;
    std::optional<QString> appVersion;
    std::optional<QString> bundledCLIPath;
    std::optional<bool> sessionActive; // absent is not the same as false
    std::optional<QDateTime> sessionExpiresAt;

    bool operator==(const BridgePingPayload&) const = default;

    QJsonObject toJson() const;
    static BridgePingPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
