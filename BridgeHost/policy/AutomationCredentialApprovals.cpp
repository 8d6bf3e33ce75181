/*
 * Keeps a copy of each approved credential in the keychain and holds the credentials file against
 * it. record() writes the copy as compact JSON under an identity made from the credential id.
 * lookup() reads the file first, gets the copy through approved(), and passes the file's record on
 * only when sameGrant() finds the two equal. With a null keychain nothing is stored, and a record
 * found in the file becomes NotApproved.
 */
#include "BridgeHost/policy/AutomationCredentialApprovals.h"

#include "core/JsonDecoding.h"
#include "core/JsonDates.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kestrow {

namespace {

using Record = AutomationCredentialLookup::CredentialRecord;

// Both record() and approved() build the identity here. A change to any part of it would leave
// approvals stored earlier out of reach.
KeychainItemIdentity identityFor(const QUuid& credentialId)
{
    return {QString::fromLatin1(AutomationCredentialApprovals::kService), json::uuidText(credentialId), QString(),
            false, KeychainNamespace::dataProtection};
}

// Everything the user approved, in the credentials file's own form.
QByteArray encode(const Record& record)
{
    // approved() reads this back through decodeRecord(), so each field sameGrant() compares must
    // be written here and survive the round trip unchanged; otherwise lookup() would answer
    // NotApproved for a valid approval.
    QJsonObject object{{QStringLiteral("id"), json::uuidText(record.id)},
                       {QStringLiteral("expiresAt"), json::encodeDate(record.expiresAt)},
                       {QStringLiteral("machineId"), record.machineId},
                       {QStringLiteral("allowedCommands"), encodeCapabilityCommands(record.allowedCommands)}};
    json::insertOptional(object, QStringLiteral("scope"), record.scope);
    if (record.environmentScope)
        object.insert(QStringLiteral("environmentScope"), record.environmentScope->toJson());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// revokedAt is left out on purpose of the comparison: a credential revoked in the file still
// matches, and lookup() returns the file's record with its revocation date.
bool sameGrant(const Record& approved, const Record& presented)
{
    return approved.id == presented.id && approved.scope == presented.scope &&
           approved.expiresAt == presented.expiresAt && approved.machineId == presented.machineId &&
           approved.allowedCommands == presented.allowedCommands &&
           approved.environmentScope == presented.environmentScope;
}

} // namespace

AutomationCredentialApprovals::AutomationCredentialApprovals(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{}

OSStatus AutomationCredentialApprovals::record(const Record& approved)
{
    if (!m_keychain)
        return errSecNotAvailable;
    Record kept = approved;
    kept.revokedAt.reset();
    KeychainItem item;
    item.identity = identityFor(kept.id);
    item.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    item.data = encode(kept);
    // The tool names every credential with the id of the request that asked for it, so an
    // existing item is this credential asked again; the later approval is the one kept.
    OSStatus status = m_keychain->add(item);
    // Approving the same id twice adds the item once, then replaces its data. Any other status
    // goes back to the caller unchanged.
    if (status == errSecDuplicateItem)
        status = m_keychain->update(KeychainQuery::exactly(item.identity), KeychainUpdate{item.data, std::nullopt});
    return status;
}

std::optional<Record> AutomationCredentialApprovals::approved(const QUuid& credentialId) const
{
    if (!m_keychain)
        return std::nullopt;
    const KeychainCopyResult found = m_keychain->copyMatching(KeychainQuery::exactly(identityFor(credentialId)),
                                                              {true, false}, KeychainMatchLimit::one);
    // A failed read, an empty match, bad JSON and a record that decodeRecord() rejects with Error
    // all end as absent, which lookup() turns into NotApproved.
    if (found.status != errSecSuccess || found.matches.empty() || !found.matches.front().data)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*found.matches.front().data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    try {
        return AutomationCredentialLookup::decodeRecord(document.object());
    } catch (const Error&) {
        return std::nullopt;
    }
}

AutomationCredentialLookup::Result AutomationCredentialApprovals::lookup(const QUuid& credentialId,
                                                                         const QString& credentialsFilePath) const
{
    AutomationCredentialLookup::Result result = AutomationCredentialLookup::lookup(credentialId, credentialsFilePath);
    const auto* found = std::get_if<AutomationCredentialLookup::Found>(&result);
    // Returned without asking the keychain, so the caller still learns why the file gave no
    // record.
    if (!found)
        return result;
    const std::optional<Record> approvedHere = approved(credentialId);
    if (!approvedHere || !sameGrant(*approvedHere, found->record))
        return AutomationCredentialLookup::NotApproved{};
    return result;
}

} // namespace kestrow
