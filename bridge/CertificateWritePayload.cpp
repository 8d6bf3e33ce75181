/*
 * Carries the fields of a certificate write between a struct and its JSON object. A sender passes
 * its fields through make, which normalises the environment tags, and then calls toJson; a
 * receiver calls fromJson, which does no normalising. The two JSON methods must agree on each key.
 */
#include "bridge/CertificateWritePayload.h"

#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

CertificateWritePayload CertificateWritePayload::make(CertificateWritePayload fields)
{
    // An unset list stays unset, because in an update an absent field means the tags are left
    // unchanged.
    if (fields.environments)
        fields.environments = VaultEnvironmentTags::normalize(*fields.environments);
    return fields;
}

QJsonObject CertificateWritePayload::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("certificate"), certificate);
    json::insertOptional(object, QStringLiteral("privateKey"), privateKey);
    // An absent privateKey already means no change, so clearing the key travels as its own flag.
    // The two are written independently and not checked against each other.
    json::insertOptional(object, QStringLiteral("clearPrivateKey"), clearPrivateKey);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    json::insertOptional(object, QStringLiteral("isScraped"), isScraped);
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), scrapeMachineId);
    // Tests for presence, not for content: an empty list is still written as [], which differs
    // from leaving the key out.
    if (environments)
        object.insert(QStringLiteral("environments"), json::toJsonArray(*environments));
    return object;
}

// Every key is read as optional, so a key spelled differently from toJson would not fail but leave
// its field unset.
CertificateWritePayload CertificateWritePayload::fromJson(const QJsonObject& object)
{
    CertificateWritePayload payload;
    payload.name = json::optionalString(object, QStringLiteral("name"));
    payload.certificate = json::optionalString(object, QStringLiteral("certificate"));
    payload.privateKey = json::optionalString(object, QStringLiteral("privateKey"));
    payload.clearPrivateKey = json::optionalBool(object, QStringLiteral("clearPrivateKey"));
    payload.notes = json::optionalString(object, QStringLiteral("notes"));
    payload.isScraped = json::optionalBool(object, QStringLiteral("isScraped"));
    payload.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    payload.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    payload.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    payload.environments = json::optionalStringList(object, QStringLiteral("environments"));
    return payload;
}

} // namespace kestrow
