/*
 * Converts an API key write request to and from JSON, with every field optional so that a request
 * can carry just some of them. Environment tags are normalized only in make; toJson writes the
 * fields as they stand and fromJson keeps the tags as received, so code that needs the normalized
 * form has to pass the payload through make.
 */
#include "bridge/APIKeyWritePayload.h"

#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

APIKeyWritePayload APIKeyWritePayload::make(APIKeyWritePayload fields)
{
    // Absent tags stay absent instead of turning into an empty list, which keeps "not mentioned"
    // apart from "no tags" in the JSON.
    if (fields.environments)
        fields.environments = VaultEnvironmentTags::normalize(*fields.environments);
    return fields;
}

QJsonObject APIKeyWritePayload::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("key"), key);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    json::insertOptional(object, QStringLiteral("isScraped"), isScraped);
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), scrapeMachineId);
    // The date and the clear flag are carried independently. Nothing here checks that only one of
    // them is set, so a payload with both is written and read back with both.
    json::insertOptional(object, QStringLiteral("expiresAt"), expiresAt);
    json::insertOptional(object, QStringLiteral("clearExpiresAt"), clearExpiresAt);
    // The test is for presence, not content: an empty list still writes the key, while an absent
    // one leaves it out.
    if (environments)
        object.insert(QStringLiteral("environments"), json::toJsonArray(*environments));
    return object;
}

APIKeyWritePayload APIKeyWritePayload::fromJson(const QJsonObject& object)
{
    // Each key must be spelled as in toJson, and a new field has to be added to both methods or it
    // is lost on the way.
    APIKeyWritePayload payload;
    payload.name = json::optionalString(object, QStringLiteral("name"));
    payload.key = json::optionalString(object, QStringLiteral("key"));
    payload.website = json::optionalString(object, QStringLiteral("website"));
    payload.notes = json::optionalString(object, QStringLiteral("notes"));
    payload.isScraped = json::optionalBool(object, QStringLiteral("isScraped"));
    payload.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    payload.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    payload.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    payload.expiresAt = json::optionalDate(object, QStringLiteral("expiresAt"));
    payload.clearExpiresAt = json::optionalBool(object, QStringLiteral("clearExpiresAt"));
    payload.environments = json::optionalStringList(object, QStringLiteral("environments"));
    return payload;
}

} // namespace kestrow
