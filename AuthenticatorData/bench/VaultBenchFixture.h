#pragma once

// A vault for the vault benchmarks: a fresh home, the production keychain in it (SQLite, WAL,
// synchronous=FULL), the stores over it and a repository wired to them as the application wires
// it, and a fill of a given number of items of each kind straight through the stores.
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/bench/VaultFixtureItems.h"

#include "platform/SqliteKeychain.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kestrow::bench {

struct VaultBenchFixture {
    enum class Snapshots { none, published };

    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    Paths paths = Paths::forHome(home.path());
    std::shared_ptr<SqliteKeychain> keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<VaultMetadataStore> metadata = std::make_shared<VaultMetadataStore>(blobs);
    // The snapshot file the command-line tool reads, when the benchmark counts its writes.
    std::shared_ptr<VaultCLIMetadataSnapshotStore> snapshots;
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;

    explicit VaultBenchFixture(Snapshots published)
    {
        if (published == Snapshots::published)
            snapshots = std::make_shared<VaultCLIMetadataSnapshotStore>(paths);
        VaultRepository::Collaborators collaborators;
        collaborators.keychain = secrets;
        collaborators.metadataStore = metadata;
        collaborators.cliMetadataSnapshotStore = snapshots;
        collaborators.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        collaborators.notificationCenter = &center;
        collaborators.changeCounter = [this] { return keychain->changeCounter(); };
        repository = std::make_unique<VaultRepository>(std::move(collaborators));
    }

    // `perKind` items of each kind, item i of each in `folderFor(i)` and tagged `environments`,
    // their secrets stored in one keychain transaction and their records written as the
    // repository rebuilds them, with every folder used listed for its kind.
    void fill(int perKind, const std::function<QString(int)>& folderFor, const QStringList& environments)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<PasswordMetadata> passwords;
        QList<APIKeyMetadata> apiKeys;
        QList<CertificateMetadata> certificates;
        QList<SecureNoteMetadata> notes;
        QList<SSHKeyMetadata> sshKeys;
        VaultFolderDictionary folders;
        const auto common = [&](auto& record, int i, VaultItemType kind) {
            record.id = QUuid::createUuid();
            record.folderPath = folderFor(i);
            record.createdAt = now;
            record.modifiedAt = now;
            record.environments = environments;
            folders[kind].append(folderFor(i));
        };
        blobs->transaction([&] {
            for (int i = 0; i < perKind; ++i) {
                PasswordMetadata password;
                common(password, i, VaultItemType::password);
                password.name = QStringLiteral("service-%1").arg(i, 5, 10, QLatin1Char('0'));
                password.username = QStringLiteral("user%1@example.org").arg(i);
                password.website = QStringLiteral("https://service-%1.example.org").arg(i);
                secrets->savePassword(QByteArray("password-") + QByteArray::number(i), password.id);
                passwords.append(password);

                addOtherKindsItem(i, common, *secrets, apiKeys, certificates, notes, sshKeys);
            }
        });
        for (auto& list : folders)
            list = VaultRepository::normalizeFolderList(list);
        repository->rebuildMetadata(passwords, apiKeys, certificates, notes, sshKeys, folders);
    }
};

} // namespace kestrow::bench
