/*
 * Converts the approval request for an automation credential to and from JSON. Both directions use
 * the same eight keys, and the readers chosen in fromJson decide which of them a sender must
 * supply.
 */
#include "bridge/AccessCreateApprovalPayload.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

QJsonObject AccessCreateApprovalPayload::toJson() const
{
    QJsonObject object{{QStringLiteral("name"), name}};
    json::insertOptional(object, QStringLiteral("scope"), scope);
    // The cast picks one QJsonValue constructor: where std::int64_t is long, it is a different
    // type from qint64, and the plain value would be ambiguous.
    object.insert(QStringLiteral("ttlSeconds"), qint64(ttlSeconds));
    // The lifetime and the end date travel side by side; neither is derived from the other or
    // compared with it here.
    object.insert(QStringLiteral("expiresAt"), json::encodeDate(expiresAt));
    object.insert(QStringLiteral("machineId"), machineId);
    object.insert(QStringLiteral("machineName"), machineName);
    object.insert(QStringLiteral("allowedCommands"), json::toJsonArray(allowedCommands));
    bridgeJson::insertOptionalRecord(object, QStringLiteral("environmentScope"), environmentScope);
    return object;
}

AccessCreateApprovalPayload AccessCreateApprovalPayload::fromJson(const QJsonObject& object)
{
    // Only scope and environmentScope are read as optional; the other six fields go through the
    // require readers, so an empty command list has to be sent as such and not left out.
    AccessCreateApprovalPayload payload;
    payload.name = json::requireString(object, QStringLiteral("name"));
    payload.scope = json::optionalString(object, QStringLiteral("scope"));
    payload.ttlSeconds = json::requireInteger(object, QStringLiteral("ttlSeconds"));
    payload.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    payload.machineId = json::requireString(object, QStringLiteral("machineId"));
    payload.machineName = json::requireString(object, QStringLiteral("machineName"));
    payload.allowedCommands = json::requireStringList(object, QStringLiteral("allowedCommands"));
    payload.environmentScope =
        bridgeJson::optionalRecord<EnvironmentAccessScope>(object, QStringLiteral("environmentScope"));
    return payload;
}

} // namespace kestrow
