/*
 * Converts the list summary of an SSH key to and from a JSON object. Part of the fields goes
 * through the SummaryFields helpers and the rest is handled here, under the same key names in both
 * directions. A field added to one direction has to be added to the other, or a round trip loses
 * it.
 */
#include "bridge/BridgeSSHKey.h"

#include "bridge/internal/SummaryFields.h"

namespace kestrow {

QJsonObject BridgeSSHKey::toJson() const
{
    QJsonObject object;
    // Members without a line of their own here, such as id and createdAt, are left to this helper.
    internal::writeSharedSummaryFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("comment"), comment);
    object.insert(QStringLiteral("fingerprint"), fingerprint);
    object.insert(QStringLiteral("publicKey"), publicKey);
    object.insert(QStringLiteral("keyType"), rawValue(keyType));
    object.insert(QStringLiteral("approvalPolicy"), rawValue(approvalPolicy));
    object.insert(QStringLiteral("boundHosts"), json::toJsonArray(boundHosts));
    return object;
}

BridgeSSHKey BridgeSSHKey::fromJson(const QJsonObject& object)
{
    BridgeSSHKey summary;
    internal::readSharedSummaryFields(object, summary);
    summary.name = json::requireString(object, QStringLiteral("name"));
    summary.comment = json::requireString(object, QStringLiteral("comment"));
    summary.fingerprint = json::requireString(object, QStringLiteral("fingerprint"));
    summary.publicKey = json::requireString(object, QStringLiteral("publicKey"));
    summary.keyType = json::requireRawValue(object, QStringLiteral("keyType"), sshKeyTypeFromRawValue);
    summary.approvalPolicy =
        json::requireRawValue(object, QStringLiteral("approvalPolicy"), sshKeyApprovalPolicyFromRawValue);
    summary.boundHosts = json::requireStringList(object, QStringLiteral("boundHosts"));
    return summary;
}

} // namespace kestrow
