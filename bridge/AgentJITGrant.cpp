/*
 * Holds the rules that decide whether a grant applies at a given instant, and its JSON form. The
 * state is worked out from revokedAt and expiresAt on each call to status, and authorizes builds
 * on that before it looks at capability, folder, environment and caller. Changes of date are made
 * on copies through withDates, so the original grant stays as it was. Decoding fills a grant field
 * by field, and an exception from one field abandons the whole grant.
 */
#include "bridge/AgentJITGrant.h"

#include "bridge/BridgeCoder.h"
#include "bridge/internal/StatusFiles.h"

#include <QJsonArray>

namespace kestrow {

namespace {
const QString kRequestedItems = QStringLiteral("requestedItems");
const QString kStartTime = QStringLiteral("sessionProcessStartTime");
} // namespace

QString rawValue(AgentJITGrantStatus status)
{
    switch (status) {
    case AgentJITGrantStatus::active:
        return QStringLiteral("active");
    case AgentJITGrantStatus::expired:
        return QStringLiteral("expired");
    case AgentJITGrantStatus::revoked:
        return QStringLiteral("revoked");
    }
    return QString();
}

QJsonObject AgentJITGrantItemReference::toJson() const
{
    QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    return object;
}

AgentJITGrantItemReference AgentJITGrantItemReference::fromJson(const QJsonObject& object)
{
    return AgentJITGrantItemReference{json::requireString(object, QStringLiteral("type")),
                                      json::requireString(object, QStringLiteral("id")),
                                      json::requireString(object, QStringLiteral("name")),
                                      json::optionalString(object, QStringLiteral("folderPath"))};
}

AgentJITGrantStatus AgentJITGrant::status(const QDateTime& now) const
{
    // Revocation is tested first, so a grant that is both revoked and past its expiry reports
    // revoked. Only the presence of revokedAt counts; its date is not compared with now.
    if (revokedAt)
        return AgentJITGrantStatus::revoked;
    // The comparison is strict: with expiresAt at 12:00:00, the grant is active at 11:59:59 and
    // expired at 12:00:00 exactly.
    return expiresAt > now ? AgentJITGrantStatus::active : AgentJITGrantStatus::expired;
}

bool AgentJITGrant::authorizes(AgentJITCapability capability, const std::optional<QString>& itemFolderPath,
                               const QStringList& itemEnvironmentTags, const AgentJITCallerFingerprint& caller,
                               const QDateTime& now) const
{
    // The chain stops at the first condition that fails, so the fingerprint is compared only for a
    // grant that already covers the item. An absent environmentScope means no limit on tags,
    // whereas an empty capabilities set authorises nothing.
    return status(now) == AgentJITGrantStatus::active && capabilities.contains(capability) &&
           folderScope.containsFolderPath(itemFolderPath) &&
           (!environmentScope || environmentScope->allows(itemEnvironmentTags)) && callerFingerprint.matches(caller);
}

AgentJITGrant AgentJITGrant::withDates(const std::optional<QDateTime>& revoked,
                                       const std::optional<QDateTime>& lastUsed) const
{
    AgentJITGrant copy = *this;
    // An absent argument cannot clear a stored date. Marking a grant used passes no revocation
    // date, so an earlier revocation stays in the copy.
    if (revoked)
        copy.revokedAt = revoked;
    if (lastUsed)
        copy.lastUsedAt = lastUsed;
    return copy;
}

QJsonObject AgentJITGrant::toJson() const
{
    // The folder scope's toJson throws for a folder path that normalises to nothing, so such a
    // grant yields no object at all rather than one without a usable scope.
    QJsonObject object{
        {QStringLiteral("id"), json::uuidText(id)},
        {QStringLiteral("agentName"), agentName},
        {QStringLiteral("callerFingerprint"), callerFingerprint.toJson()},
        {QStringLiteral("folderScope"), folderScope.toJson()},
        {QStringLiteral("capabilities"), encodeAgentJITCapabilities(capabilities)},
        {QStringLiteral("createdAt"), json::encodeDate(createdAt)},
        {QStringLiteral("expiresAt"), json::encodeDate(expiresAt)},
        {kRequestedItems, bridgeJson::toJsonArray(requestedItems)},
        {QStringLiteral("approvedBy"), approvedBy},
    };
    json::insertOptional(object, QStringLiteral("revokedAt"), revokedAt);
    json::insertOptional(object, QStringLiteral("lastUsedAt"), lastUsedAt);
    if (agentRuntimeContext)
        object.insert(QStringLiteral("agentRuntimeContext"), agentRuntimeContext->toJson());
    if (environmentScope)
        object.insert(QStringLiteral("environmentScope"), environmentScope->toJson());
    // QJsonValue has no unsigned 64-bit constructor, so the start time is written as a signed
    // 64-bit integer.
    if (sessionProcessStartTime)
        object.insert(kStartTime, qint64(*sessionProcessStartTime));
    return object;
}

AgentJITGrant AgentJITGrant::fromJson(const QJsonObject& object)
{
    AgentJITGrant grant;
    grant.id = json::requireUuid(object, QStringLiteral("id"));
    grant.agentName = json::requireString(object, QStringLiteral("agentName"));
    grant.callerFingerprint =
        bridgeJson::requireRecord<AgentJITCallerFingerprint>(object, QStringLiteral("callerFingerprint"));
    grant.folderScope = bridgeJson::requireRecord<AgentJITFolderScope>(object, QStringLiteral("folderScope"));
    const QString capabilitiesKey = QStringLiteral("capabilities");
    // A missing key would reach the decoder as an undefined value, which is not an array, and be
    // reported as typeMismatch. Testing for the key first lets the error say keyNotFound instead.
    if (!object.contains(capabilitiesKey))
        throw JsonDecodingError(JsonDecodingErrorCode::keyNotFound, capabilitiesKey);
    grant.capabilities = decodeAgentJITCapabilities(object.value(capabilitiesKey), capabilitiesKey);
    grant.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    grant.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    grant.revokedAt = json::optionalDate(object, QStringLiteral("revokedAt"));
    grant.lastUsedAt = json::optionalDate(object, QStringLiteral("lastUsedAt"));
    const QJsonValue items = object.value(kRequestedItems);
    // Missing and null both leave the list empty, but another type still fails: {"requestedItems":
    // "x"} is a typeMismatch.
    if (!items.isUndefined() && !items.isNull()) {
        if (!items.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, kRequestedItems);
        grant.requestedItems = bridgeJson::recordList<AgentJITGrantItemReference>(items.toArray(), kRequestedItems);
    }
    grant.agentRuntimeContext =
        bridgeJson::optionalRecord<AgentRuntimeContext>(object, QStringLiteral("agentRuntimeContext"));
    grant.approvedBy = json::requireString(object, QStringLiteral("approvedBy"));
    grant.environmentScope =
        bridgeJson::optionalRecord<EnvironmentAccessScope>(object, QStringLiteral("environmentScope"));
    grant.sessionProcessStartTime = internal::optionalStartTime(object, kStartTime);
    return grant;
}

} // namespace kestrow
