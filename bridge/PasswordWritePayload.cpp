/*
 * Carries the fields of a password write to and from JSON, with two ways of reading it. A sender
 * uses make to normalise the environment tags and then toJson; a receiver can use fromJson on a
 * parsed QJsonObject or decodePlain directly on the text. A new field has to be added to toJson,
 * to fromJson and, if the plain form is to carry it, to both the key list and the reads in
 * decodePlain.
 */
#include "bridge/PasswordWritePayload.h"

#include "bridge/internal/PlainJsonFields.h"
#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

PasswordWritePayload PasswordWritePayload::make(PasswordWritePayload fields)
{
    // Normalises only a list that was given. Turning an unset list into an empty one would change
    // the meaning of an update from "leave the tags" to "set no tags".
    if (fields.environments)
        fields.environments = VaultEnvironmentTags::normalize(*fields.environments);
    return fields;
}

QJsonObject PasswordWritePayload::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("username"), username);
    json::insertOptional(object, QStringLiteral("password"), password);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    json::insertOptional(object, QStringLiteral("isScraped"), isScraped);
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), scrapeMachineId);
    json::insertOptional(object, QStringLiteral("expiresAt"), expiresAt);
    // An absent expiresAt means the expiry is left unchanged, so removing it needs this separate
    // flag. Both are written as given, without checking one against the other.
    json::insertOptional(object, QStringLiteral("clearExpiresAt"), clearExpiresAt);
    // Presence decides, not length: an empty list still produces "environments":[].
    if (environments)
        object.insert(QStringLiteral("environments"), json::toJsonArray(*environments));
    return object;
}

// Tags are taken as sent and not passed through make, so code that needs the normalised form has
// to do that itself.
PasswordWritePayload PasswordWritePayload::fromJson(const QJsonObject& object)
{
    PasswordWritePayload payload;
    payload.name = json::optionalString(object, QStringLiteral("name"));
    payload.username = json::optionalString(object, QStringLiteral("username"));
    payload.password = json::optionalString(object, QStringLiteral("password"));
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

// Reads a payload from text that fits a narrower form than fromJson accepts. An empty result means
// that the text is not in that form, which is not the same as being an invalid payload.
std::optional<PasswordWritePayload> PasswordWritePayload::decodePlain(QByteArrayView text)
{
    const std::optional<RpcJsonValue> root = internal::PlainJsonFields::parse(text);
    if (!root)
        return std::nullopt;
    internal::PlainJsonFields fields(*root);
    // "environments" is not among the expected keys, and no read below fills it, so a payload
    // returned from here has its environments unset.
    fields.expectOnly({"name", "username", "password", "website", "notes", "isScraped", "folderPath",
                       "scrapeMachineName", "scrapeMachineId", "expiresAt", "clearExpiresAt"});
    PasswordWritePayload payload;
    payload.name = fields.optionalText("name");
    payload.username = fields.optionalText("username");
    payload.password = fields.optionalText("password");
    payload.website = fields.optionalText("website");
    payload.notes = fields.optionalText("notes");
    payload.isScraped = fields.optionalBoolean("isScraped");
    payload.folderPath = fields.optionalText("folderPath");
    payload.scrapeMachineName = fields.optionalText("scrapeMachineName");
    payload.scrapeMachineId = fields.optionalText("scrapeMachineId");
    payload.expiresAt = fields.optionalDate("expiresAt");
    payload.clearExpiresAt = fields.optionalBoolean("clearExpiresAt");
    // Asked once, after the last read, so that it covers the key list and all the field reads
    // together. A partly filled payload is dropped rather than returned, since its unset fields
    // would look like fields the sender left out.
    if (!fields.plain())
        return std::nullopt;
    return payload;
}

} // namespace kestrow
