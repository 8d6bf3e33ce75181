/*
 * Converts the SSH agent's audit details to and from JSON, with a toJson and fromJson pair for
 * each type that must agree on their keys. SSHAgentAuditInfo leaves its nested processes to
 * SSHAgentProcessRef through the bridgeJson record helpers.
 */
#include "bridge/SSHAgentAuditInfo.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

QJsonObject SSHAgentProcessRef::toJson() const
{
    // The pid and name are written unconditionally, which is what lets fromJson require them; the
    // path goes through the optional helpers on both sides.
    QJsonObject object{{QStringLiteral("pid"), pid}, {QStringLiteral("name"), name}};
    json::insertOptional(object, QStringLiteral("path"), path);
    return object;
}

SSHAgentProcessRef SSHAgentProcessRef::fromJson(const QJsonObject& object)
{
    SSHAgentProcessRef process;
    // JSON numbers can exceed 32 bits, so the pid is read with the helper for that width.
    process.pid = bridgeJson::requireInt32(object, QStringLiteral("pid"));
    process.name = json::requireString(object, QStringLiteral("name"));
    process.path = json::optionalString(object, QStringLiteral("path"));
    return process;
}

QJsonObject SSHAgentAuditInfo::toJson() const
{
    QJsonObject object;
    bridgeJson::insertOptionalRecord(object, QStringLiteral("peer"), peer);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("instigator"), instigator);
    object.insert(QStringLiteral("ancestry"), bridgeJson::toJsonArray(ancestry));
    json::insertOptional(object, QStringLiteral("targetHost"), targetHost);
    return object;
}

SSHAgentAuditInfo SSHAgentAuditInfo::fromJson(const QJsonObject& object)
{
    SSHAgentAuditInfo info;
    info.peer = bridgeJson::optionalRecord<SSHAgentProcessRef>(object, QStringLiteral("peer"));
    info.instigator = bridgeJson::optionalRecord<SSHAgentProcessRef>(object, QStringLiteral("instigator"));
    info.ancestry = bridgeJson::requireRecordList<SSHAgentProcessRef>(object, QStringLiteral("ancestry"));
    info.targetHost = json::optionalString(object, QStringLiteral("targetHost"));
    return info;
}

} // namespace kestrow
