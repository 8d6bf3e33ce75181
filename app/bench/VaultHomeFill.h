/*
 * Fills a vault with synthetic passwords in two stages that must agree. A loop inside one keychain
 * transaction saves each secret and collects the matching record and folder path in memory;
 * afterwards a short-lived repository writes the metadata from those lists. The record's id ties
 * the two stages together, and both go through the same keychain and settings.
 */
#pragma once

// A home's vault filled as the window fills it, for the benchmarks that start the product on it.
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QUuid>

#include <functional>
#include <memory>

namespace kestrow::bench {

// `count` passwords named by `nameOf`, stored in the home's keychain as the window stores them,
// in folders "Team t/Project p".
inline void fillVaultHome(const Paths& paths, const std::shared_ptr<Keychain>& keychain, int count,
                          const std::function<QString(int)>& nameOf)
{
    auto defaults = std::make_shared<SettingsStore>(paths);
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(defaults);
    VaultKeychainStore secrets(keychain, policy);
    auto blobs = std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<PasswordMetadata> passwords;
    VaultFolderDictionary folders;
    blobs->transaction([&] {
        for (int i = 0; i < count; ++i) {
            PasswordMetadata record;
            record.id = QUuid::createUuid();
            record.name = nameOf(i);
            record.username = QStringLiteral("user%1@example.org").arg(i);
            record.website = QStringLiteral("https://service-%1.example.org").arg(i);
            // Since 25 is a multiple of 5, a project falls under one team only: 7 gives "Team
            // 2/Project 7" and so does 32, which leaves at most 25 different paths.
            record.folderPath = QStringLiteral("Team %1/Project %2").arg(i % 5).arg(i % 25);
            record.isCliEnabled = true;
            record.createdAt = record.modifiedAt = now;
            record.environments = {QStringLiteral("prod")};
            folders[VaultItemType::password].append(*record.folderPath);
            secrets.savePassword(QByteArray("password-") + QByteArray::number(i), record.id);
            passwords.append(record);
        }
    });
    // One path was appended per password, so with more than 25 passwords the list holds repeats at
    // this point.
    folders[VaultItemType::password] = VaultRepository::normalizeFolderList(folders[VaultItemType::password]);
    VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(paths, keychain, defaults);
    // The collaborators keep a plain pointer to this center, so it is declared before the
    // temporary repository, which is gone by the end of its statement.
    VaultChangeNotificationCenter quiet;
    collaborators.notificationCenter = &quiet;
    collaborators.postExternalChange = {};
    VaultRepository(std::move(collaborators)).rebuildMetadata(passwords, {}, {}, {}, {}, folders);
}

} // namespace kestrow::bench
