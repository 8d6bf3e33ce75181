/*
 * Converts SSH key entries from the full item to a record without the private key, and between
 * that record and JSON. Shared fields go through the metadata helpers, and the key's own fields
 * are repeated in copying, equality, writing and reading, which have to stay in step. Both kinds
 * of field reader run the same readFields, so defaults and failures match between them.
 */
#include "AuthenticatorData/SSHKeyMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"
#include "AuthenticatorData/internal/MetadataListText.h"

namespace kestrow {

SSHKeyMetadata SSHKeyMetadata::make(SSHKeyMetadata fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

// The step is one way for an ill-formed public key: once a byte sequence has become U+FFFD, the
// record cannot give the original bytes back.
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
    // The enums are stored as raw texts that readFields maps back to cases, so renaming a raw text
    // makes records already stored under the old one fail to read.
    object.insert(QStringLiteral("keyType"), rawValue(keyType));
    object.insert(QStringLiteral("approvalPolicy"), rawValue(approvalPolicy));
    object.insert(QStringLiteral("boundHosts"), json::toJsonArray(boundHosts));
    return object;
}

template <typename Fields>
SSHKeyMetadata SSHKeyMetadata::readFields(const Fields& fields)
{
    SSHKeyMetadata record;
    metadata::readCommonFields(fields, record);
    // These four have no default: a key with no comment still needs "comment" present as an empty
    // text, which is how toJson writes it.
    record.name = fields.requireString(u"name");
    record.publicKey = fields.requireString(u"publicKey");
    record.comment = fields.requireString(u"comment");
    record.fingerprint = fields.requireString(u"fingerprint");
    // value_or covers only an absent value. An unknown raw text fails the record instead of
    // quietly turning into ed25519, and the approval policy below follows the same rule.
    record.keyType = fields.optionalRawValue(u"keyType", sshKeyTypeFromRawValue).value_or(SSHKeyType::ed25519);
    record.approvalPolicy = fields.optionalRawValue(u"approvalPolicy", sshKeyApprovalPolicyFromRawValue)
                                .value_or(SSHKeyApprovalPolicy::sessionBased);
    record.boundHosts = fields.stringListOr(u"boundHosts");
    return record;
}

// These are the two readers the template is built for; a third needs its own line here, since
// other sources see only the declaration.
template SSHKeyMetadata SSHKeyMetadata::readFields(const metadata::JsonObjectFields&);
template SSHKeyMetadata SSHKeyMetadata::readFields(const metadata::TextFields&);

SSHKeyMetadata SSHKeyMetadata::fromJson(const QJsonObject& object)
{
    return readFields(metadata::JsonObjectFields(object));
}

} // namespace kestrow
