/*
 * Turns keychain statuses into sentences for the user, tests items against queries, and gives
 * Keychain its default bulk calls. Those defaults rest on the pure virtuals: presence, dataFor and
 * forEachValue go through copyMatching, addMany through add, so a store that implements these gets
 * the rest and may override them. They take no lock of their own, so a caller that needs a batch
 * to be undisturbed by other writers wraps it in transaction.
 */
#include "platform/Keychain.h"

#include "platform/Crypto.h"
#include "platform/KeychainStatusSentence.h"

#ifndef KESTROW_KEYCHAIN_ACCESS_GROUP
#define KESTROW_KEYCHAIN_ACCESS_GROUP ""
#endif

namespace kestrow {

QStringList keychainAccessGroupEntitlement()
{
    // The setting must expand to a quoted literal, because QStringLiteral builds the string at
    // compile time.
    const QString group = QStringLiteral(KESTROW_KEYCHAIN_ACCESS_GROUP);
    return group.isEmpty() ? QStringList{} : QStringList{group};
}

QString keychainStatusSentence(OSStatus status)
{
    // OSStatus is a plain integer, so the compiler cannot warn about a status without a case: a
    // newly added one falls to the general sentence.
    switch (status) {
    case errSecSuccess:
        return QStringLiteral("The vault's keychain reported no error.");
    case errSecNotAvailable:
        return QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again.");
    // A locked login keyring answers "not now": to the user that is a key that could not be read.
    case errSecInteractionNotAllowed:
        return QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again.");
    case errSecAuthFailed:
        return QStringLiteral("The vault's master key does not open its keychain: the key in your login keyring or "
                              "key file belongs to another vault, or the key file is not private to you.");
    case errSecIO:
        return QStringLiteral("The vault's keychain database could not be read or written: check that the disk has "
                              "space and that Kestrow's data directory belongs to you.");
    case errSecDecode:
        return QStringLiteral("A value in the vault's keychain could not be opened: the keychain database is damaged "
                              "or was copied from another vault.");
    case errSecParam:
        return QStringLiteral("The vault's keychain refused an item it cannot store.");
    case errSecDuplicateItem:
        return QStringLiteral("The vault's keychain already holds this item.");
    case errSecItemNotFound:
        return QStringLiteral("The vault's keychain does not hold this item.");
    case errSecMissingEntitlement:
        return QStringLiteral("This program is not allowed to use the vault's keychain: run the Kestrow installed "
                              "for this user.");
    case errSecUserCanceled:
        return QStringLiteral("The keychain request was cancelled.");
    default:
        return QStringLiteral("The vault's keychain failed unexpectedly: restart Kestrow and try again.");
    }
}

bool KeychainQuery::matches(const KeychainItemIdentity& identity) const
{
    // An absent field and an empty one differ: no accessGroup matches items of any group, while an
    // accessGroup set to an empty string matches just the items without one.
    return identity.synchronizable == synchronizable && identity.keychain == keychain &&
           (!service || *service == identity.service) && (!account || *account == identity.account) &&
           (!accessGroup || *accessGroup == identity.accessGroup);
}

KeychainQuery KeychainQuery::exactly(const KeychainItemIdentity& identity)
{
    // The values follow the field order of KeychainQuery; the first three share a type, so
    // swapping two would still compile.
    return KeychainQuery{identity.service, identity.account, identity.accessGroup, identity.synchronizable,
                         identity.keychain};
}

std::vector<OSStatus> Keychain::presence(const KeychainQuery& query, const QStringList& accounts)
{
    std::vector<OSStatus> statuses;
    statuses.reserve(std::size_t(accounts.size()));
    KeychainQuery one = query;
    for (const QString& account : accounts) {
        // Overwrites whatever account the query carried. A failure does not end the loop, so
        // statuses[i] belongs to accounts[i], repeated accounts included.
        one.account = account;
        statuses.push_back(copyMatching(one, KeychainReturn{}, KeychainMatchLimit::one).status);
    }
    return statuses;
}

std::vector<KeychainCopyResult> Keychain::dataFor(const KeychainQuery& query, const QStringList& accounts)
{
    std::vector<KeychainCopyResult> results;
    results.reserve(std::size_t(accounts.size()));
    KeychainQuery one = query;
    for (const QString& account : accounts) {
        one.account = account;
        results.push_back(copyMatching(one, KeychainReturn{true, false}, KeychainMatchLimit::one));
    }
    return results;
}

OSStatus Keychain::forEachValue(const KeychainQuery& query, const EachValue& each)
{
    KeychainCopyResult result = copyMatching(query, KeychainReturn{true, true}, KeychainMatchLimit::all);
    for (KeychainMatch& match : result.matches) {
        // Holds the UTF-8 bytes the view below points into, so it must live until `each` returns.
        const QByteArray account = match.attributes ? match.attributes->identity.account.toUtf8() : QByteArray();
        each(match.attributes ? QByteArrayView(account.constData(), account.size()) : QByteArrayView(), match.data);
        // Looked at again after the call, since `each` may have taken the value; what it left is
        // wiped here.
        if (match.data)
            crypto::secureWipe(*match.data);
    }
    return result.status;
}

std::vector<OSStatus> Keychain::addMany(std::span<const KeychainItem> items)
{
    std::vector<OSStatus> statuses;
    statuses.reserve(items.size());
    for (const KeychainItem& item : items) {
        statuses.push_back(add(item));
        // With three items of which the second exists already, the answer is {errSecSuccess,
        // errSecDuplicateItem}: two statuses, the third item untried. No items give an empty list.
        if (statuses.back() != errSecSuccess)
            break;
    }
    return statuses;
}

} // namespace kestrow
