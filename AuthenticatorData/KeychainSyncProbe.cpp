/*
 * Finds out whether synchronizable keychain items can be stored by trying it. The identity check
 * comes first and ends the matter when it fails; otherwise a throw-away item is added and removed,
 * and the status of the add becomes the answer. validateCanEnable turns that answer into a return
 * or an exception, so both entry points follow the same path.
 */
#include "AuthenticatorData/KeychainSyncProbe.h"

#include "AuthenticatorData/ICloudKeychainSyncEnableError.h"

#include "core/JsonDecoding.h"

#include <QUuid>

namespace kestrow {

KeychainSyncProbe::KeychainSyncProbe(std::shared_ptr<Keychain> keychain,
                                     std::shared_ptr<const ICloudIdentitySource> identity)
    : m_keychain(std::move(keychain)), m_identity(std::move(identity))
{}

bool KeychainSyncProbe::hasIdentity() const
{
    const std::optional<QByteArray> token = m_identity->currentIdentityToken();
    // An empty token counts as no identity, just like an absent one.
    return token && !token->isEmpty();
}

OSStatus KeychainSyncProbe::probeSynchronizableKeychain() const
{
    const QString service = QString::fromLatin1(kProbeService);
    // A fresh account per probe keeps an item left behind by a failed removal from making a later
    // add fail as a duplicate.
    const QString account = json::uuidText(QUuid::createUuid());
    // No access group and no data-protection flag: the probe asks exactly what a synchronizable
    // item of the stores needs.
    const KeychainItem item{KeychainItemIdentity{service, account, QString(), true, KeychainNamespace::file},
                            KeychainAccessibility::whenUnlocked, QByteArrayLiteral("probe")};
    const OSStatus status = m_keychain->add(item);
    if (status != errSecSuccess)
        return status;
    // The query repeats the service, account and synchronizable flag of the item just added, so it
    // aims at that item alone. Its result is dropped because the add has already answered the
    // question.
    m_keychain->remove(KeychainQuery{service, account, std::nullopt, true, KeychainNamespace::file});
    return errSecSuccess;
}

ICloudKeychainSyncAvailability KeychainSyncProbe::availability() const
{
    if (!hasIdentity())
        return ICloudKeychainSyncAvailability::iCloudAccountUnavailable();
    const OSStatus status = probeSynchronizableKeychain();
    if (status == errSecSuccess)
        return ICloudKeychainSyncAvailability::available();
    return ICloudKeychainSyncAvailability::keychainUnavailable(status);
}

void KeychainSyncProbe::validateCanEnable() const
{
    const ICloudKeychainSyncAvailability result = availability();
    switch (result.value) {
    case ICloudKeychainSyncAvailability::Case::available:
        return;
    case ICloudKeychainSyncAvailability::Case::keychainUnavailable:
        throw ICloudKeychainSyncEnableError::keychainUnavailable(result.status);
    case ICloudKeychainSyncAvailability::Case::iCloudAccountUnavailable:
        throw ICloudKeychainSyncEnableError::iCloudAccountUnavailable();
    }
}

} // namespace kestrow
