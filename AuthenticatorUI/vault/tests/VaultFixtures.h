#pragma once

// A vault over the real secret and metadata stores on a keychain the caller holds, with no home,
// no snapshot file and no test framework: the tests that set up whole machines and the screen
// gallery's fixture vault build on it.

#include "AuthenticatorData/KeychainSyncPolicy.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow::testing {

// The repository on `keychain`, its writes in the metadata blobs' transaction, its notices on
// `center`, at `clock` (empty: the system clock).
inline std::unique_ptr<VaultRepository> makeKeychainVault(const std::shared_ptr<Keychain>& keychain,
                                                          const KeychainSyncPolicy& policy,
                                                          VaultChangeNotificationCenter* center,
                                                          std::function<QDateTime()> clock = {})
{
    auto blobs = std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    VaultRepository::Collaborators c;
    c.keychain = std::make_shared<VaultKeychainStore>(keychain, policy);
    c.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
    c.transaction = [blobs](const std::function<void()>& body) { blobs->transaction(body); };
    c.notificationCenter = center;
    c.clock = std::move(clock);
    return std::make_unique<VaultRepository>(std::move(c));
}

// `item` as a new item of its kind: a fresh id, in `folder`, created and modified at `at`.
template <typename Item>
Item stampedItem(Item item, std::optional<QString> folder, const QDateTime& at)
{
    item.id = QUuid::createUuid();
    item.folderPath = std::move(folder);
    item.createdAt = at;
    item.modifiedAt = at;
    return Item::make(item);
}

} // namespace kestrow::testing
