#pragma once

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultKeychainStoring.h"
#include "AuthenticatorData/VaultMetadataStoring.h"

#include <memory>

namespace kestrow {

class Keychain;
class Paths;
class SettingsStore;

// Where the secret reads take their items from: the keychain metadata and secrets of the vault
// and of the authenticator accounts, read afresh for every request, and the CLI metadata snapshot
// file, which widens the password and API-key lookup. The snapshot lives where any process of
// the user can write it, so it only ever helps to find an item, never decides access.
struct BridgeSecretReadStores {
    std::shared_ptr<VaultMetadataStoring> vaultMetadata;
    std::shared_ptr<VaultKeychainStoring> vaultSecrets;
    std::shared_ptr<AccountMetadataStore> accountMetadata;
    std::shared_ptr<AccountKeychainStore> accountSecrets;
    std::shared_ptr<VaultCLIMetadataSnapshotStore> snapshot;

    // The production stores over one keychain, under the sync policy of the settings.
    static std::shared_ptr<BridgeSecretReadStores> standard(const Paths& paths, std::shared_ptr<Keychain> keychain,
                                                            std::shared_ptr<SettingsStore> settings);
};

} // namespace kestrow
