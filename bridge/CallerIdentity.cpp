/*
 * Converts the description of a calling process to and from JSON. Each level carries a pid and a
 * process name, which reading requires, while bundle and signing details are optional. The parent
 * and host processes are nested objects that go through ParentProcessInfo's own conversion, so a
 * change to that type's keys alters both of them.
 */
#include "bridge/CallerIdentity.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

QJsonObject ParentProcessInfo::toJson() const
{
    QJsonObject object{{QStringLiteral("pid"), pid}, {QStringLiteral("processName"), processName}};
    json::insertOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    return object;
}

ParentProcessInfo ParentProcessInfo::fromJson(const QJsonObject& object)
{
    ParentProcessInfo info;
    info.pid = bridgeJson::requireInt32(object, QStringLiteral("pid"));
    info.processName = json::requireString(object, QStringLiteral("processName"));
    info.bundleIdentifier = json::optionalString(object, QStringLiteral("bundleIdentifier"));
    return info;
}

QJsonObject CallerIdentity::toJson() const
{
    QJsonObject object{{QStringLiteral("pid"), pid}, {QStringLiteral("processName"), processName}};
    json::insertOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    json::insertOptional(object, QStringLiteral("signingTeamId"), signingTeamId);
    json::insertOptional(object, QStringLiteral("signingIdentity"), signingIdentity);
    // Both nested records have the same type, so the key alone tells them apart. Swapped keys
    // would still compile and decode, with the two processes exchanged.
    bridgeJson::insertOptionalRecord(object, QStringLiteral("parentProcess"), parentProcess);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("hostProcess"), hostProcess);
    return object;
}

CallerIdentity CallerIdentity::fromJson(const QJsonObject& object)
{
    CallerIdentity identity;
    identity.pid = bridgeJson::requireInt32(object, QStringLiteral("pid"));
    identity.processName = json::requireString(object, QStringLiteral("processName"));
    identity.bundleIdentifier = json::optionalString(object, QStringLiteral("bundleIdentifier"));
    identity.signingTeamId = json::optionalString(object, QStringLiteral("signingTeamId"));
    identity.signingIdentity = json::optionalString(object, QStringLiteral("signingIdentity"));
    // The template argument selects whose fromJson reads the nested object.
    identity.parentProcess = bridgeJson::optionalRecord<ParentProcessInfo>(object, QStringLiteral("parentProcess"));
    identity.hostProcess = bridgeJson::optionalRecord<ParentProcessInfo>(object, QStringLiteral("hostProcess"));
    return identity;
}

} // namespace kestrow
