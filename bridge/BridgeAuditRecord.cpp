/*
 * Builds, writes and reads audit entries. toJson decides which keys exist, and canonicalJson turns
 * that object into the bytes the audit chain hashes, so both share one field list. fromJson has to
 * read each key back unchanged, or a stored entry would produce different bytes when written
 * again.
 */
#include "bridge/BridgeAuditRecord.h"

#include "bridge/BridgeCoder.h"
#include "platform/CanonicalJson.h"

namespace kestrow {

BridgeAuditRecord BridgeAuditRecord::revocation(const QUuid& grantID,
                                                const std::optional<QString>& normalizedFolderPath,
                                                const QDateTime& timestamp)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::agentJITPreflight;
    // The same grant id is stored twice: here as text, because itemId is required for every
    // command, and below as a UUID in agentJITGrantID.
    record.itemId = json::uuidText(grantID);
    // The path is stored as given, so the caller must normalise it first. Only nullopt becomes
    // "Root"; an empty string would stay an empty name.
    record.itemName = normalizedFolderPath.value_or(QStringLiteral("Root"));
    record.approvedBy = QStringLiteral("revoked");
    record.timestamp = timestamp;
    record.agentJITGrantID = grantID;
    return record;
}

QJsonObject BridgeAuditRecord::toJson() const
{
    QJsonObject object{{QStringLiteral("command"), rawValue(command)}, {QStringLiteral("itemId"), itemId}};
    // An absent optional must leave its key out: writing null instead would change the canonical
    // bytes and so the hash.
    json::insertOptional(object, QStringLiteral("itemName"), itemName);
    object.insert(QStringLiteral("approvedBy"), approvedBy);
    object.insert(QStringLiteral("timestamp"), json::encodeDate(timestamp));
    bridgeJson::insertOptionalRecord(object, QStringLiteral("caller"), caller);
    json::insertOptional(object, QStringLiteral("requestedCommand"), requestedCommand);
    json::insertOptional(object, QStringLiteral("fullCommand"), fullCommand);
    json::insertOptional(object, QStringLiteral("agentJITGrantID"), agentJITGrantID);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("agentRuntimeContext"), agentRuntimeContext);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("workspaceContext"), workspaceContext);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("environmentScope"), environmentScope);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("sshAgent"), sshAgent);
    return object;
}

QByteArray BridgeAuditRecord::canonicalJson() const
{
    // Keys are sorted here, so reordering the inserts in toJson leaves the bytes alone, whereas
    // renaming a key or adding one that is always written changes them for existing entries too.
    return canonicalJson::write(toJson());
}

BridgeAuditRecord BridgeAuditRecord::fromJson(const QJsonObject& object)
{
    BridgeAuditRecord record;
    // An unknown command text fails the record; it does not fall back to the struct's ping
    // default.
    record.command = json::requireRawValue(object, QStringLiteral("command"), bridgeRequestTypeFromRawValue);
    record.itemId = json::requireString(object, QStringLiteral("itemId"));
    record.itemName = json::optionalString(object, QStringLiteral("itemName"));
    record.approvedBy = json::requireString(object, QStringLiteral("approvedBy"));
    record.timestamp = json::requireDate(object, QStringLiteral("timestamp"));
    // Absent or null gives nullopt and any other non-object throws. An error inside a nested
    // record also leaves this function, so the whole entry is rejected.
    record.caller = bridgeJson::optionalRecord<CallerIdentity>(object, QStringLiteral("caller"));
    record.requestedCommand = json::optionalString(object, QStringLiteral("requestedCommand"));
    record.fullCommand = json::optionalString(object, QStringLiteral("fullCommand"));
    record.agentJITGrantID = json::optionalUuid(object, QStringLiteral("agentJITGrantID"));
    record.agentRuntimeContext =
        bridgeJson::optionalRecord<AgentRuntimeContext>(object, QStringLiteral("agentRuntimeContext"));
    record.workspaceContext =
        bridgeJson::optionalRecord<WorkspaceRuntimeContext>(object, QStringLiteral("workspaceContext"));
    record.environmentScope =
        bridgeJson::optionalRecord<EnvironmentAccessScope>(object, QStringLiteral("environmentScope"));
    record.sshAgent = bridgeJson::optionalRecord<SSHAgentAuditInfo>(object, QStringLiteral("sshAgent"));
    return record;
}

} // namespace kestrow
