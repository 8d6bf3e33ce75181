/*
 * Converts the request and reply records of a preflight to JSON and back. Each fromJson() reads
 * the keys its toJson() writes, so the two must change together. The payloads hand nested
 * references and the environment scope to the shared record helpers instead of spelling out their
 * keys here.
 */
#include "bridge/AgentJITPreflightPayload.h"

#include "bridge/BridgeCoder.h"

#include <QJsonArray>

namespace kestrow {

QJsonObject AgentJITPreflightReference::toJson() const
{
    QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("query"), query}};
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    object.insert(QStringLiteral("isFolderScoped"), isFolderScoped);
    return object;
}

AgentJITPreflightReference AgentJITPreflightReference::fromJson(const QJsonObject& object)
{
    AgentJITPreflightReference reference;
    reference.type = json::requireString(object, QStringLiteral("type"));
    reference.query = json::requireString(object, QStringLiteral("query"));
    reference.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    // The fallback matches the member's initialiser, so a reference that leaves the key out is
    // confined to one folder scope instead of reaching into all of them.
    reference.isFolderScoped = json::boolOr(object, QStringLiteral("isFolderScoped"), true);
    return reference;
}

QJsonObject AgentJITPreflightPayload::toJson() const
{
    QJsonObject object{{QStringLiteral("requestedCommand"), requestedCommand},
                       {QStringLiteral("references"), bridgeJson::toJsonArray(references)}};
    bridgeJson::insertOptionalRecord(object, QStringLiteral("environmentScope"), environmentScope);
    return object;
}

AgentJITPreflightPayload AgentJITPreflightPayload::fromJson(const QJsonObject& object)
{
    AgentJITPreflightPayload payload;
    payload.requestedCommand = json::requireString(object, QStringLiteral("requestedCommand"));
    payload.references =
        bridgeJson::requireRecordList<AgentJITPreflightReference>(object, QStringLiteral("references"));
    payload.environmentScope =
        bridgeJson::optionalRecord<EnvironmentAccessScope>(object, QStringLiteral("environmentScope"));
    return payload;
}

QJsonObject AgentJITPreflightResultPayload::toJson() const
{
    QJsonArray ids;
    for (const QUuid& id : grantIDs)
        ids.append(json::uuidText(id));
    // The key is written even for an empty list, because fromJson() requires it.
    return QJsonObject{{QStringLiteral("grantIDs"), ids}};
}

AgentJITPreflightResultPayload AgentJITPreflightResultPayload::fromJson(const QJsonObject& object)
{
    const QString key = QStringLiteral("grantIDs");
    AgentJITPreflightResultPayload payload;
    // One text that is not a UUID rejects the whole reply. The error names the list's key, not the
    // position of the bad entry, and the ids read so far are dropped with the local payload.
    for (const QString& text : json::requireStringList(object, key)) {
        const auto id = json::parseUuid(text);
        if (!id)
            throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
        payload.grantIDs.append(*id);
    }
    return payload;
}

} // namespace kestrow
