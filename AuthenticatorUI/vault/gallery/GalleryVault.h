#pragma once

#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "AuthenticatorUI/vault/tests/VaultFixtures.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "platform/MemoryKeychain.h"

#include <QDateTime>
#include <QTimeZone>

#include <memory>

namespace kestrow::gallery {

// A vault of fixture items on an in-memory keychain at a fixed instant, with the list model the
// window shows. The screens of several areas are drawn over it.
struct GalleryVault {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    VaultChangeNotificationCenter center;
    QDateTime clock{QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()};
    std::unique_ptr<VaultRepository> repository =
        testing::makeKeychainVault(keychain, policy, &center, [this] { return clock; });
    std::unique_ptr<VaultListViewModel> model =
        std::make_unique<VaultListViewModel>(*repository, &center, nullptr, VaultListViewModel::SyncAvailability{});

    // `item` as a new item in `folder` (empty: unfiled), made now.
    template <typename Item>
    Item stamped(Item item, const QString& folder)
    {
        return testing::stampedItem(item, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder), clock);
    }

    // The five kinds in folders, a favourite, items open to the CLI and one unfiled note.
    void fill();
};

} // namespace kestrow::gallery
