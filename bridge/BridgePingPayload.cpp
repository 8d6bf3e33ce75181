/*
 * Converts the payload of ping and status replies to JSON and back; protocolVersion is the one
 * required field.
 */
#include "bridge/BridgePingPayload.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QJsonObject BridgePingPayload::toJson() const
{
    QJsonObject object{{QStringLiteral("protocolVersion"), protocolVersion}};
    json::insertOptional(object, QStringLiteral("appVersion"), appVersion);
    json::insertOptional(object, QStringLiteral("bundledCLIPath"), bundledCLIPath);
    json::insertOptional(object, QStringLiteral("sessionActive"), sessionActive);
    json::insertOptional(object, QStringLiteral("sessionExpiresAt"), sessionExpiresAt);
    return object;
}

BridgePingPayload BridgePingPayload::fromJson(const QJsonObject& object)
{
    BridgePingPayload payload;
    // The text is taken as sent and not compared with kProtocolVersion, so a caller that needs a
    // matching version must compare it.
    payload.protocolVersion = json::requireString(object, QStringLiteral("protocolVersion"));
    payload.appVersion = json::optionalString(object, QStringLiteral("appVersion"));
    payload.bundledCLIPath = json::optionalString(object, QStringLiteral("bundledCLIPath"));
    // The two session fields are read independently: an expiry may be present without an active
    // flag, or the reverse.
    payload.sessionActive = json::optionalBool(object, QStringLiteral("sessionActive"));
    payload.sessionExpiresAt = json::optionalDate(object, QStringLiteral("sessionExpiresAt"));
    return payload;
}

} // namespace kestrow
