/*
 * Keeps the WebDAV password as one keychain item. Loading, saving and deleting all build the same
 * query, so they address the same item. A missing item is an ordinary result for loading and
 * deleting, while other keychain failures are thrown; the function from `provider` turns those
 * into "no password".
 */
#include "remote/transport/RemoteApprovalWebDAVPasswordStore.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/RemoteApprovalIdentityStoreError.h"

namespace kestrow {

RemoteApprovalWebDAVPasswordStore::RemoteApprovalWebDAVPasswordStore(std::shared_ptr<Keychain> keychain,
                                                                     KeychainAccessGroupProvider accessGroup)
    : m_keychain(std::move(keychain)), m_accessGroup(std::move(accessGroup))
{}

KeychainQuery RemoteApprovalWebDAVPasswordStore::query() const
{
    // The access group is asked for at each call, not kept from construction.
    return KeychainQuery{QString::fromLatin1(RemoteApprovalIdentityStore::kService), QString::fromLatin1(kAccount),
                         m_accessGroup(), false, KeychainNamespace::dataProtection};
}

std::optional<QString> RemoteApprovalWebDAVPasswordStore::loadPassword()
{
    KeychainCopyResult result = m_keychain->copyMatching(query(), KeychainReturn{true, false}, KeychainMatchLimit::one);
    if (result.status == errSecItemNotFound)
        return std::nullopt;
    if (result.status != errSecSuccess)
        throw RemoteApprovalIdentityStoreError::keychain(result.status);
    // Success without a match or without data is still an error; the check also makes the
    // dereference below valid.
    if (result.matches.empty() || !result.matches.front().data)
        throw RemoteApprovalIdentityStoreError::missingData();
    QByteArray& data = *result.matches.front().data;
    QString password = QString::fromUtf8(data);
    crypto::secureWipe(data);
    return password;
}

void RemoteApprovalWebDAVPasswordStore::savePassword(const QString& password)
{
    const KeychainQuery itemQuery = query();
    QByteArray data = password.toUtf8();
    const KeychainItem item{KeychainItemIdentity{*itemQuery.service, *itemQuery.account,
                                                 itemQuery.accessGroup.value_or(QString()), false, itemQuery.keychain},
                            KeychainAccessibility::afterFirstUnlockThisDeviceOnly, data};
    OSStatus status = m_keychain->add(item);
    // An existing item refuses the add, and the update then replaces its data, so first and later
    // saves take the same path. The status checked below is that of the last call made.
    if (status == errSecDuplicateItem)
        status = m_keychain->update(itemQuery, KeychainUpdate{data, std::nullopt});
    crypto::secureWipe(data);
    if (status != errSecSuccess)
        throw RemoteApprovalIdentityStoreError::keychain(status);
}

std::function<std::optional<QString>()> RemoteApprovalWebDAVPasswordStore::provider(
    std::shared_ptr<RemoteApprovalWebDAVPasswordStore> store)
{
    // The closure shares ownership of the store and reads the keychain at each call, so a password
    // saved later is picked up without a new provider.
    return [store = std::move(store)]() -> std::optional<QString> {
        try {
            return store->loadPassword();
        } catch (const RemoteApprovalIdentityStoreError&) {
            return std::nullopt;
        }
    };
}

void RemoteApprovalWebDAVPasswordStore::deletePassword()
{
    const OSStatus status = m_keychain->remove(query());
    if (status != errSecSuccess && status != errSecItemNotFound)
        throw RemoteApprovalIdentityStoreError::keychain(status);
}

} // namespace kestrow
