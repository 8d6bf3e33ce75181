/*
 * Assembles the stores for secret reads over one keychain, with one sync policy for the
 * keychain-backed stores. The account metadata store is built on the account secret store, so that
 * one must exist first; the snapshot store needs only the paths.
 */
#include "BridgeHost/BridgeSecretReadStores.h"

#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"

namespace kestrow {

std::shared_ptr<BridgeSecretReadStores> BridgeSecretReadStores::standard(const Paths& paths,
                                                                         std::shared_ptr<Keychain> keychain,
                                                                         std::shared_ptr<SettingsStore> settings)
{
    // The settings pointer is moved away here, so nothing below may use it; the stores get the
    // resulting policy instead.
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(std::move(settings));
    auto stores = std::make_shared<BridgeSecretReadStores>();
    stores->vaultMetadata =
        std::make_shared<VaultMetadataStore>(std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
    stores->vaultSecrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    stores->accountSecrets = std::make_shared<AccountKeychainStore>(keychain, policy);
    // Shares the secret store instance made just above instead of opening a second one.
    stores->accountMetadata = std::make_shared<AccountMetadataStore>(stores->accountSecrets);
    stores->snapshot = std::make_shared<VaultCLIMetadataSnapshotStore>(paths);
    return stores;
}

} // namespace kestrow
