#pragma once

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultKeychainStoring.h"
#include "AuthenticatorData/VaultMetadataStoring.h"
#include "BridgeHost/requests/BridgeQueryMatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class Keychain;
class Paths;
class SettingsStore;

// Where the secret reads take their items from: the keychain metadata and secrets of the vault
// and of the authenticator accounts, and the CLI metadata snapshot file, which widens the password
// and API-key lookup. The snapshot lives where any process of the user can write it, so it only
// ever helps to find an item, never decides access.
//
// Decoding 10,000 records and normalising their match keys for every request would make each
// read cost tens of milliseconds, so the listings keep what they decoded between requests: the
// metadata while the keychain's change counter is the one seen when it was loaded (any write, by
// this process or another, moves it), the snapshot while its file has the same device, inode,
// size and change times and its last change lay safely before it was read (a file changed within
// the last timestamp ticks is read again and compared byte for byte). Without a change counter
// every listing is read afresh. Secrets are never kept. Used from one thread at a time (the
// handler's main thread).
struct BridgeSecretReadStores {
    std::shared_ptr<VaultMetadataStoring> vaultMetadata;
    std::shared_ptr<VaultKeychainStoring> vaultSecrets;
    std::shared_ptr<AccountMetadataStore> accountMetadata;
    std::shared_ptr<AccountKeychainStore> accountSecrets;
    std::shared_ptr<VaultCLIMetadataSnapshotStore> snapshot;

    // The production stores over one keychain, under the sync policy of the settings.
    // The keychain's change counter (Keychain::changeCounter), less the writes made through
    // `sideWrites`; empty or nullopt: nothing is kept.
    std::function<std::optional<std::uint64_t>()> changeCounter;

    // The same keychain, for writers whose items nothing here keeps (the audit chain's key and
    // anchor, written on every read). Each of its writes runs in a transaction of its own that
    // reads the counter before and after; when it succeeds, the counter's move is only that
    // write, so what was kept at the counter before stays kept. Any other change, by this
    // process or another, in between or since, still moves the counter. Without a counter the
    // writes pass straight through. Null for stores assembled field by field.
    std::shared_ptr<Keychain> sideWrites;

    // One kind's current records and what a query is matched against: the records, followed,
    // for passwords and API keys, by the snapshot's entries the records lack (for lookup only);
    // `keys` are the prepared match keys of `candidates`.
    template <typename Metadata>
    struct Listing {
        QList<Metadata> records;
        QList<Metadata> candidates;
        std::shared_ptr<BridgeQueryMatcher::PreparedKeys> keys;
    };
    // Throw what the metadata loads throw; the snapshot, when unreadable, only narrows the lookup.
    Listing<PasswordMetadata> passwords();
    Listing<APIKeyMetadata> apiKeys();
    Listing<CertificateMetadata> certificates();
    Listing<SecureNoteMetadata> notes();
    Listing<SSHKeyMetadata> sshKeys();
    Listing<AccountMetadata> accounts();

    // What is kept between requests (opaque to callers).
    struct Kept;
    std::shared_ptr<Kept> kept;
    // The kept state, made on first use for stores assembled field by field.
    Kept& keptState();

    static std::shared_ptr<BridgeSecretReadStores> standard(const Paths& paths, std::shared_ptr<Keychain> keychain,
                                                            std::shared_ptr<SettingsStore> settings);
};

} // namespace kestrow
