/*
 * Carries the fields of an SSH key write between the typed payload and its JSON object. The
 * sending side passes its fields through make, which normalises the environment tags, and then
 * calls toJson; fromJson rebuilds the payload from the same key names. The two conversions mirror
 * each other field by field, so a new field has to be added to both or it is lost on the way.
 */
#include "bridge/SSHKeyWritePayload.h"

#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTags.h"

namespace kestrow {

// Works on its own copy of the fields, so the caller's payload stays as it was. An absent tag list
// is passed over and stays absent, which keeps an update from touching the stored tags.
SSHKeyWritePayload SSHKeyWritePayload::make(SSHKeyWritePayload fields)
{
    if (fields.environments)
        fields.environments = VaultEnvironmentTags::normalize(*fields.environments);
    return fields;
}

QJsonObject SSHKeyWritePayload::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("publicKey"), publicKey);
    json::insertOptional(object, QStringLiteral("privateKey"), privateKey);
    json::insertOptional(object, QStringLiteral("comment"), comment);
    json::insertOptional(object, QStringLiteral("fingerprint"), fingerprint);
    json::insertOptional(object, QStringLiteral("passphrase"), passphrase);
    json::insertOptional(object, QStringLiteral("isScraped"), isScraped);
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), scrapeMachineId);
    // From here on a key is inserted only when its field is set. A set but empty host or tag list
    // is still written, as an empty array, and so stays distinct from an absent one.
    if (keyType)
        object.insert(QStringLiteral("keyType"), rawValue(*keyType));
    if (approvalPolicy)
        object.insert(QStringLiteral("approvalPolicy"), rawValue(*approvalPolicy));
    if (boundHosts)
        object.insert(QStringLiteral("boundHosts"), json::toJsonArray(*boundHosts));
    if (environments)
        object.insert(QStringLiteral("environments"), json::toJsonArray(*environments));
    return object;
}

SSHKeyWritePayload SSHKeyWritePayload::fromJson(const QJsonObject& object)
{
    SSHKeyWritePayload payload;
    payload.name = json::optionalString(object, QStringLiteral("name"));
    payload.publicKey = json::optionalString(object, QStringLiteral("publicKey"));
    payload.privateKey = json::optionalString(object, QStringLiteral("privateKey"));
    payload.comment = json::optionalString(object, QStringLiteral("comment"));
    payload.fingerprint = json::optionalString(object, QStringLiteral("fingerprint"));
    payload.passphrase = json::optionalString(object, QStringLiteral("passphrase"));
    payload.isScraped = json::optionalBool(object, QStringLiteral("isScraped"));
    payload.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    payload.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    payload.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    // The function passed in turns the stored text back into the enum, the reverse of rawValue in
    // toJson.
    payload.keyType = json::optionalRawValue(object, QStringLiteral("keyType"), sshKeyTypeFromRawValue);
    payload.approvalPolicy =
        json::optionalRawValue(object, QStringLiteral("approvalPolicy"), sshKeyApprovalPolicyFromRawValue);
    payload.boundHosts = json::optionalStringList(object, QStringLiteral("boundHosts"));
    payload.environments = json::optionalStringList(object, QStringLiteral("environments"));
    return payload;
}

} // namespace kestrow
