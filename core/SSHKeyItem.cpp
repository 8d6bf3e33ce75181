#include "core/SSHKeyItem.h"

#include "core/VaultEnvironmentTags.h"
#include "core/internal/VaultItemFields.h"

namespace kestrow {

SSHKeyItem SSHKeyItem::make(SSHKeyItem fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

bool SSHKeyItem::operator==(const SSHKeyItem& other) const
{
    using internal::sameText;
    return internal::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           publicKey == other.publicKey && privateKey == other.privateKey &&
           sameText(comment, other.comment) && sameText(fingerprint, other.fingerprint) &&
           keyType == other.keyType && approvalPolicy == other.approvalPolicy &&
           sameText(boundHosts, other.boundHosts);
}

QJsonObject SSHKeyItem::toJson() const
{
    QJsonObject object;
    internal::writeCommonFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("publicKey"), json::encodeBytes(publicKey));
    object.insert(QStringLiteral("privateKey"), json::encodeBytes(privateKey));
    object.insert(QStringLiteral("comment"), comment);
    object.insert(QStringLiteral("fingerprint"), fingerprint);
    object.insert(QStringLiteral("keyType"), rawValue(keyType));
    object.insert(QStringLiteral("approvalPolicy"), rawValue(approvalPolicy));
    object.insert(QStringLiteral("boundHosts"), json::toJsonArray(boundHosts));
    return object;
}

SSHKeyItem SSHKeyItem::fromJson(const QJsonObject& object)
{
    SSHKeyItem item;
    internal::readCommonFields(object, item);
    item.name = json::requireString(object, QStringLiteral("name"));
    item.publicKey = json::requireBytes(object, QStringLiteral("publicKey"));
    item.privateKey = json::requireBytes(object, QStringLiteral("privateKey"));
    item.comment = json::requireString(object, QStringLiteral("comment"));
    item.fingerprint = json::requireString(object, QStringLiteral("fingerprint"));
    item.keyType = json::optionalRawValue(object, QStringLiteral("keyType"), sshKeyTypeFromRawValue)
                       .value_or(SSHKeyType::ed25519);
    item.approvalPolicy = json::optionalRawValue(object, QStringLiteral("approvalPolicy"),
                                                 sshKeyApprovalPolicyFromRawValue)
                              .value_or(SSHKeyApprovalPolicy::sessionBased);
    item.boundHosts = json::stringListOr(object, QStringLiteral("boundHosts"));
    return item;
}

} // namespace kestrow
