#include "AuthenticatorData/SSHKeyMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"

namespace kestrow {

SSHKeyMetadata SSHKeyMetadata::make(SSHKeyMetadata fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

SSHKeyMetadata SSHKeyMetadata::initFromItem(const SSHKeyItem& item)
{
    SSHKeyMetadata record;
    metadata::copyCommonFields(record, item);
    record.name = item.name;
    // QString::fromUtf8 replaces every ill-formed sequence with U+FFFD and never fails.
    record.publicKey = QString::fromUtf8(item.publicKey);
    record.comment = item.comment;
    record.fingerprint = item.fingerprint;
    record.keyType = item.keyType;
    record.approvalPolicy = item.approvalPolicy;
    record.boundHosts = item.boundHosts;
    return record;
}

bool SSHKeyMetadata::operator==(const SSHKeyMetadata& other) const
{
    using metadata::sameText;
    return metadata::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           sameText(publicKey, other.publicKey) && sameText(comment, other.comment) &&
           sameText(fingerprint, other.fingerprint) && keyType == other.keyType &&
           approvalPolicy == other.approvalPolicy && sameText(boundHosts, other.boundHosts);
}

QJsonObject SSHKeyMetadata::toJson() const
{
    QJsonObject object;
    metadata::writeCommonFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("publicKey"), publicKey);
    object.insert(QStringLiteral("comment"), comment);
    object.insert(QStringLiteral("fingerprint"), fingerprint);
    object.insert(QStringLiteral("keyType"), rawValue(keyType));
    object.insert(QStringLiteral("approvalPolicy"), rawValue(approvalPolicy));
    object.insert(QStringLiteral("boundHosts"), json::toJsonArray(boundHosts));
    return object;
}

SSHKeyMetadata SSHKeyMetadata::fromJson(const QJsonObject& object)
{
    SSHKeyMetadata record;
    metadata::readCommonFields(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.publicKey = json::requireString(object, QStringLiteral("publicKey"));
    record.comment = json::requireString(object, QStringLiteral("comment"));
    record.fingerprint = json::requireString(object, QStringLiteral("fingerprint"));
    record.keyType = json::optionalRawValue(object, QStringLiteral("keyType"), sshKeyTypeFromRawValue)
                         .value_or(SSHKeyType::ed25519);
    record.approvalPolicy =
        json::optionalRawValue(object, QStringLiteral("approvalPolicy"), sshKeyApprovalPolicyFromRawValue)
            .value_or(SSHKeyApprovalPolicy::sessionBased);
    record.boundHosts = json::stringListOr(object, QStringLiteral("boundHosts"));
    return record;
}

} // namespace kestrow
