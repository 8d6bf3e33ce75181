/*
 * Builds, compares and serialises a vault SSH key record. Common fields go through the internal
 * helpers, while the key's own are handled here. JSON is written in two ways, as a QJsonObject and
 * as a direct stream of members, and is read back from a QJsonObject, so the member names and
 * encodings must stay in step across all three methods.
 */
#include "core/SSHKeyItem.h"

#include "core/VaultEnvironmentTags.h"
#include "core/internal/VaultItemFields.h"

namespace kestrow {

SSHKeyItem SSHKeyItem::make(SSHKeyItem fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

// Texts are compared through sameText, but the key halves byte for byte: two public keys that
// differ only by a final line break are unequal.
bool SSHKeyItem::operator==(const SSHKeyItem& other) const
{
    using internal::sameText;
    return internal::commonFieldsEqual(*this, other) && sameText(name, other.name) && publicKey == other.publicKey &&
           privateKey == other.privateKey && sameText(comment, other.comment) &&
           sameText(fingerprint, other.fingerprint) && keyType == other.keyType &&
           approvalPolicy == other.approvalPolicy && sameText(boundHosts, other.boundHosts);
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

// QJsonObject keeps its keys sorted, so the calls here must follow that order too, whatever the
// order of the inserts in toJson(). The helpers write the runs of common fields that fall between
// the key's own. A new member belongs at its sorted place, not at the end, or the two texts would
// differ.
void SSHKeyItem::writeJson(json::MemberWriter& out) const
{
    out.text(QLatin1StringView("approvalPolicy"), rawValue(approvalPolicy));
    out.texts(QLatin1StringView("boundHosts"), boundHosts);
    out.text(QLatin1StringView("comment"), comment);
    internal::writeCreatedAndEnvironments(out, *this);
    out.text(QLatin1StringView("fingerprint"), fingerprint);
    internal::writeFolderThroughScraped(out, *this);
    out.text(QLatin1StringView("keyType"), rawValue(keyType));
    out.date(QLatin1StringView("modifiedAt"), modifiedAt);
    out.text(QLatin1StringView("name"), name);
    out.base64(QLatin1StringView("privateKey"), privateKey);
    out.base64(QLatin1StringView("publicKey"), publicKey);
    internal::writeScrapeMachine(out, *this);
}

SSHKeyItem SSHKeyItem::fromJson(const QJsonObject& object)
{
    SSHKeyItem item;
    internal::readCommonFields(object, item);
    // These five members have no fallback here, unlike keyType, approvalPolicy and boundHosts
    // below.
    item.name = json::requireString(object, QStringLiteral("name"));
    item.publicKey = json::requireBytes(object, QStringLiteral("publicKey"));
    item.privateKey = json::requireBytes(object, QStringLiteral("privateKey"));
    item.comment = json::requireString(object, QStringLiteral("comment"));
    item.fingerprint = json::requireString(object, QStringLiteral("fingerprint"));
    item.keyType =
        json::optionalRawValue(object, QStringLiteral("keyType"), sshKeyTypeFromRawValue).value_or(SSHKeyType::ed25519);
    item.approvalPolicy =
        json::optionalRawValue(object, QStringLiteral("approvalPolicy"), sshKeyApprovalPolicyFromRawValue)
            .value_or(SSHKeyApprovalPolicy::sessionBased);
    item.boundHosts = json::stringListOr(object, QStringLiteral("boundHosts"));
    return item;
}

} // namespace kestrow
