#pragma once

#include "AuthenticatorData/AccountDeletionTombstone.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/AccountMetadataKeychainStoring.h"

#include "core/CoreLogger.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

namespace kestrow {

// The account list, the account folder list and the account deletion tombstones, each one JSON
// blob in the account keychain store with a synchronizable and a device-only copy. Loads read
// both copies, merge them, drop accounts a tombstone deleted and write a merged result back when
// a copy that should hold the blob lacks it (or, for tombstones, differs from the merge). Saves
// of the account list and of the tombstones merge into what is stored; a folder save replaces.
//
// Every read-modify-write (the merge-saves and the repairs) runs inside one keychain transaction
// and reads what it merges inside it, so two processes saving at once lose neither change.
//
// Loads throw MetadataLoadError; saves throw MetadataLoadError (their load failed, nothing was
// written), KeychainError or AccountEncodingError. Holds no state; any thread.
class AccountMetadataStore final {
public:
    static constexpr const char* kMetadataKey = "account_metadata";
    static constexpr const char* kFoldersKey = "account_folders";
    static constexpr const char* kTombstonesKey = "account_deletion_tombstones";

    // The files earlier versions kept in the user's documents folder, for the legacy migration.
    static constexpr const char* kMetadataFileName = "accounts_metadata.json";
    static constexpr const char* kFoldersFileName = "accounts_folders.json";

    // Without a logger, the process's CoreLogger::shared().
    explicit AccountMetadataStore(std::shared_ptr<AccountMetadataKeychainStoring> keychain,
                                  CoreLogger* logger = nullptr);

    // At most one record per id, the first copy in read order winning; no record whose id has a
    // tombstone dated at or after its lastUsed.
    QList<AccountMetadata> loadMetadata();
    // Merges `records` into the stored list by id (a given record takes its stored namesake's
    // place; new ids are appended; nothing stored is removed) and drops tombstoned records.
    void saveMetadata(const QList<AccountMetadata>& records);
    // Rewrites the stored list in `order`: the listed ids first, in that order, then every stored
    // record the order leaves out, in stored order. Records are kept as stored; an id that is not
    // stored is skipped. No record is added or dropped.
    void saveMetadataOrder(const QList<QUuid>& order);

    // The tombstones of both copies, the later date kept per id, earliest first.
    QList<AccountDeletionTombstone> loadTombstones();
    void saveTombstones(const QList<AccountDeletionTombstone>& tombstones);

    // Normalised and sorted; a missing item is the empty list.
    QStringList loadFolders();
    // Writes normalizeFolderPaths(folders), replacing the stored list.
    void saveFolders(const QStringList& folders);

    // The records, in order, without those whose id has a tombstone dated at or after lastUsed.
    QList<AccountMetadata> removeTombstoned(const QList<AccountMetadata>& records);

    // Runs `body` inside one keychain transaction (see AccountMetadataKeychainStoring).
    void transaction(const std::function<void()>& body);

    // `incoming` folded into `existing` by id: an existing tombstone stays only when strictly
    // later. Ordered by deletedAt, earliest first.
    static QList<AccountDeletionTombstone> mergeAccountTombstones(const QList<AccountDeletionTombstone>& incoming,
                                                                  const QList<AccountDeletionTombstone>& existing);

private:
    struct MetadataState {
        QList<AccountMetadata> records;
        bool needsRepair = false;
    };
    struct TombstoneState {
        QList<AccountDeletionTombstone> tombstones;
        bool needsRepair = false;
    };

    MetadataState readMetadata();
    TombstoneState readTombstones();
    QList<AccountMetadata> loadMetadataUnmapped();
    QList<AccountDeletionTombstone> loadTombstonesUnmapped();
    // Runs `repair` in a transaction; its failures never fail the load that asked for it.
    void repairQuietly(const std::function<void()>& repair);

    std::shared_ptr<AccountMetadataKeychainStoring> m_keychain;
    CoreLogger* m_logger;
};

} // namespace kestrow
