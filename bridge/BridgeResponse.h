#pragma once

#include "bridge/BridgeCoder.h"
#include "bridge/BridgeErrorCode.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The reply document, generic over its payload record. The host sends one of two shapes: a
// success with `payload` (and the session fields when it hands a session to the tool), or a
// failure with `error` and nothing else.
template <typename Payload>
struct BridgeResponse {
    QUuid id; // the request's id; a ping reply carries a new one
    std::optional<Payload> payload;
    std::optional<BridgeErrorPayload> error;
    std::optional<QString> sessionToken;
    std::optional<QDateTime> sessionExpiresAt;

    bool operator==(const BridgeResponse&) const = default;

    QJsonObject toJson() const
    {
        QJsonObject object{{QStringLiteral("id"), json::uuidText(id)}};
        bridgeJson::insertOptionalRecord(object, QStringLiteral("payload"), payload);
        bridgeJson::insertOptionalRecord(object, QStringLiteral("error"), error);
        json::insertOptional(object, QStringLiteral("sessionToken"), sessionToken);
        json::insertOptional(object, QStringLiteral("sessionExpiresAt"), sessionExpiresAt);
        return object;
    }

    // A failure reply decodes under any Payload, since it carries none.
    static BridgeResponse fromJson(const QJsonObject& object)
    {
        BridgeResponse response;
        response.id = json::requireUuid(object, QStringLiteral("id"));
        response.payload = bridgeJson::optionalRecord<Payload>(object, QStringLiteral("payload"));
        response.error = bridgeJson::optionalRecord<BridgeErrorPayload>(object, QStringLiteral("error"));
        response.sessionToken = json::optionalString(object, QStringLiteral("sessionToken"));
        response.sessionExpiresAt = json::optionalDate(object, QStringLiteral("sessionExpiresAt"));
        return response;
    }
};

} // namespace kestrow
