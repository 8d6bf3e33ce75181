/*
 * Carries the fields of a note write between a struct and its JSON object. A sender normalises its
 * environment tags with make before toJson, while fromJson leaves received tags alone. The key
 * names in the two JSON methods must match.
 */
#include "bridge/NoteWritePayload.h"

#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

NoteWritePayload NoteWritePayload::make(NoteWritePayload fields)
{
    // Only a list that was given is normalised; an unset one must stay unset, or an update would
    // touch the tags.
    if (fields.environments)
        fields.environments = VaultEnvironmentTags::normalize(*fields.environments);
    return fields;
}

QJsonObject NoteWritePayload::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("title"), title);
    json::insertOptional(object, QStringLiteral("content"), content);
    json::insertOptional(object, QStringLiteral("isScraped"), isScraped);
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), scrapeMachineId);
    // An empty list is written as [], so the receiver can tell it from a list that was not given.
    if (environments)
        object.insert(QStringLiteral("environments"), json::toJsonArray(*environments));
    return object;
}

// All keys are optional, so an empty object decodes to a payload with every field unset.
NoteWritePayload NoteWritePayload::fromJson(const QJsonObject& object)
{
    NoteWritePayload payload;
    payload.title = json::optionalString(object, QStringLiteral("title"));
    payload.content = json::optionalString(object, QStringLiteral("content"));
    payload.isScraped = json::optionalBool(object, QStringLiteral("isScraped"));
    payload.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    payload.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    payload.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    payload.environments = json::optionalStringList(object, QStringLiteral("environments"));
    return payload;
}

} // namespace kestrow
