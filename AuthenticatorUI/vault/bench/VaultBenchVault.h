#pragma once

// The vault the vault benchmarks share: 10,000 passwords in 200 folders on an in-memory
// keychain, with the list model over it, built once per process.
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"

#include "platform/MemoryKeychain.h"

#include <QElapsedTimer>

#include <memory>

namespace kestrow::bench {

inline constexpr int kItems = 10'000;
inline constexpr int kFolders = 200;

struct Vault {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<VaultMetadataStore> metadata = std::make_shared<VaultMetadataStore>(blobs);
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;
    std::unique_ptr<VaultListViewModel> model;
    QStringList names;

    // 10,000 passwords: folder "Big" holds 1,000 of them, the rest spread over 199 folders.
    Vault()
    {
        VaultRepository::Collaborators c;
        c.keychain = secrets;
        c.metadataStore = metadata;
        c.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        c.notificationCenter = &center;
        repository = std::make_unique<VaultRepository>(std::move(c));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<PasswordMetadata> passwords;
        VaultFolderDictionary folders;
        blobs->transaction([&] {
            for (int i = 0; i < kItems; ++i) {
                PasswordMetadata record;
                record.id = QUuid::createUuid();
                record.name = QStringLiteral("Service %1 account").arg(i, 5, 10, QLatin1Char('0'));
                record.username = QStringLiteral("user%1@example.org").arg(i);
                record.folderPath = i < 1000 ? QStringLiteral("Big")
                                             : QStringLiteral("Team %1/Project %2").arg(i % 10).arg(i % (kFolders - 1));
                record.createdAt = now;
                record.modifiedAt = now;
                secrets->savePassword(QByteArray("password-") + QByteArray::number(i), record.id);
                folders[VaultItemType::password].append(*record.folderPath);
                passwords.append(record);
                names.append(record.name);
            }
        });
        folders[VaultItemType::password] = VaultRepository::normalizeFolderList(folders[VaultItemType::password]);
        repository->rebuildMetadata(passwords, {}, {}, {}, {}, folders);
        model =
            std::make_unique<VaultListViewModel>(*repository, nullptr, nullptr, VaultListViewModel::SyncAvailability{});
        model->loadItems();
    }
};

inline Vault& vault()
{
    static Vault instance;
    return instance;
}

inline double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace kestrow::bench
