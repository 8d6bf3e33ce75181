#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/BackupManifest.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStoring.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"
#include "AuthenticatorData/VaultImportExportService.h"
#include "AuthenticatorData/VaultKeychainStoring.h"
#include "AuthenticatorData/VaultMetadataMerge.h"
#include "AuthenticatorData/VaultMetadataStoring.h"
#include "AuthenticatorData/VaultSearch.h"

#include "core/APIKeyItem.h"
#include "core/CertificateItem.h"
#include "core/JsonDecoding.h"
#include "core/PasswordItem.h"
#include "core/SSHKeyItem.h"
#include "core/SecureNoteItem.h"
#include "core/Text.h"
#include "core/VaultItemType.h"

#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrow {

class VaultChangeNotificationCenter;
class Logger;
enum class VaultItemMoveDirection : int;

// The counts of the lists a metadata rebuild stored.
struct VaultMetadataRebuildSummary {
    int passwordCount = 0;
    int apiKeyCount = 0;
    int certificateCount = 0;
    int noteCount = 0;
    int sshKeyCount = 0;

    bool operator==(const VaultMetadataRebuildSummary&) const = default;
};

// Every item of the vault with its secrets, taken under one sync setting and merged back under
// the other. Held in memory only, never stored.
struct VaultFullItemSnapshot {
    QList<PasswordItem> passwords{};
    QList<APIKeyItem> apiKeys{};
    QList<CertificateItem> certificates{};
    QList<SecureNoteItem> notes{};
    QList<SSHKeyItem> sshKeys{};

    bool operator==(const VaultFullItemSnapshot&) const = default;
};

// The one door to the vault for the window, the bridge host and the SSH agent. It holds the
// secret-free metadata lists of the five item kinds and the folder lists in memory, reads and
// writes them through the metadata store, reaches secrets through the secret store, and after
// every change publishes the secret-free snapshot file and announces the lists that changed, in
// this process and then, once, to the user's other processes.
//
// Confined to the Qt main thread. Every changing operation runs its whole read-modify-write of
// the stores inside one keychain transaction, so the application, the bridge host and the SSH
// agent changing the vault at once lose nothing; its notices are posted after the transaction
// ends, so a process that reloads on one sees the new state. Failures are those of the stores
// (KeychainError, MetadataLoadError, FileError, JsonDecodingError), passed on unchanged: the
// first failing step ends an operation, nothing done before it is undone, nothing is posted.
class VaultRepository final : public QObject {
    Q_OBJECT

public:
    // Runs `body` with no other writer of the vault's stores in between, in this process or
    // another; a nested call joins the outer one. Throws when it cannot start or be stored.
    using Transaction = std::function<void(const std::function<void()>& body)>;
    // Called on the main thread when an asynchronous operation ends; null on success.
    using Completion = std::function<void(std::exception_ptr error)>;

    struct Collaborators {
        std::shared_ptr<VaultKeychainStoring> keychain;
        std::shared_ptr<VaultMetadataStoring> metadataStore;
        // Where the snapshot file is published; null: no snapshot is ever written.
        std::shared_ptr<VaultCLIMetadataSnapshotStoring> cliMetadataSnapshotStore;
        // Empty: each store call stands alone.
        Transaction transaction;
        // The in-process center; null: the process's default center. Must outlive the repository.
        VaultChangeNotificationCenter* notificationCenter = nullptr;
        // Sends the cross-process notice; empty: none is sent.
        std::function<void()> postExternalChange;
        // The current time; empty: the system clock.
        std::function<QDateTime()> clock;
        // The zone whose calendar days decide expiry; none: the user's local time.
        std::optional<QTimeZone> timeZone;
        // The keychain's change counter (Keychain::changeCounter) over the same store as
        // `transaction`; empty or nullopt: every change reads the stored lists again first.
        std::function<std::optional<std::uint64_t>()> changeCounter;
    };

    // The production stores over `keychain` (the process's keychain, shared with the account
    // store so that their transactions are one), the sync switch in `defaults`, the snapshot file
    // under `paths`, the default center and the session-bus notifier.
    static Collaborators defaultCollaborators(const Paths& paths, std::shared_ptr<Keychain> keychain,
                                              std::shared_ptr<SettingsStore> defaults);
    // The process-wide repository over the production stores of the user's own paths; created
    // on first use, which must be on the main thread.
    static VaultRepository& shared();

    explicit VaultRepository(Collaborators collaborators, QObject* parent = nullptr);
    ~VaultRepository() override;

    // --- State -----------------------------------------------------------------------------
    const QList<PasswordMetadata>& passwords() const { return m_passwords; }
    const QList<APIKeyMetadata>& apiKeys() const { return m_apiKeys; }
    const QList<CertificateMetadata>& certificates() const { return m_certificates; }
    const QList<SecureNoteMetadata>& notes() const { return m_notes; }
    const QList<SSHKeyMetadata>& sshKeys() const { return m_sshKeys; }
    const VaultFolderDictionary& folders() const { return m_folders; }
    bool hasLoadedVaultState() const { return m_hasLoadedVaultState; }
    // How many times the lists in memory were replaced by what the store holds (a load, a reload
    // that read, a kind read again, a rebuild or merge), never counting a change's read-back of
    // its own write: a reader that follows the lists change by change starts over when it moves.
    std::uint64_t storeReadCount() const { return m_storeReadCount; }
    // The ids of each kind, in kind order, that a catch-up read in: added, changed or removed.
    using ChangedIds = std::array<QList<QUuid>, 5>;
    // Brings the lists up to what is stored, as reload() does, after changes made elsewhere
    // (another process, or this one's other writers), and answers which records they changed.
    // With `elsewhere`, another writer said it changed the vault: the lists are read even where
    // the change counter says nothing moved. None when the store cannot tell record by record,
    // or a record read in has lost its secret: a full load then sorts the lists out, as it does.
    std::optional<ChangedIds> catchUp(bool elsewhere);
    // Where `id` stands in the kind's current list; -1 when it is not there.
    qsizetype position(VaultItemType kind, const QUuid& id) const;
    // Where this repository posts its in-process notices.
    VaultChangeNotificationCenter& notificationCenter() const { return *m_notificationCenter; }
    bool isEmpty() const;
    qsizetype totalItemCount() const;

    // --- Announcing later --------------------------------------------------------------------
    // While held, a change that succeeds returns once committed and leaves the wait for its
    // snapshot and its notices to settleAnnouncements(), so the caller's own work (the commit of
    // an audit record) runs while the snapshot is written. Holds nest; the last settle waits for
    // the snapshot, then posts what every held change announces, in order; a snapshot that
    // failed is thrown there and nothing is announced, as a change that fails its snapshot does.
    // Main thread, outside any change.
    void holdAnnouncements();
    void settleAnnouncements();

    // --- Loading ---------------------------------------------------------------------------
    // The full load as of now, or as of `date` (which decides expiry and dates the tombstones of
    // expired items): drops tombstoned, expired auto-destroy and orphaned records, deletes their
    // secrets, rewrites the lists it changed, publishes the snapshot (a failure is only logged)
    // and announces the lists it rewrote.
    void loadVaultState();
    void loadVaultStateAtDate(const QDateTime& date);
    // Re-reads the five lists and the folders; the full load when none has run yet.
    void reload();
    // Every item with its secrets; records whose secret is gone are dropped and their lists
    // rewritten.
    VaultFullItemSnapshot loadFullItemSnapshot();
    // Writes a full snapshot back through the stores under the sync setting now in force.
    void mergeFullItemSnapshot(const VaultFullItemSnapshot& snapshot);
    // Overwrites the stored lists and folders with the given ones, as given; posts nothing.
    VaultMetadataRebuildSummary rebuildMetadata(const QList<PasswordMetadata>& passwords,
                                                const QList<APIKeyMetadata>& apiKeys,
                                                const QList<CertificateMetadata>& certificates,
                                                const QList<SecureNoteMetadata>& notes,
                                                const QList<SSHKeyMetadata>& sshKeys,
                                                const VaultFolderDictionary& folders);
    // Folds stray backup manifests into the canonical manifest note; true when it was written.
    bool mergeBackupManifests(const QDateTime& date);

    // --- Items -----------------------------------------------------------------------------
    // Add: a re-added id that has a tombstone gets a modification date after it. Update: an id
    // that no record has writes nothing and fails with KeychainError::itemNotFound. Delete: the
    // item is tombstoned, its secrets removed and the list rewritten. Load: the full item with
    // its secrets; nothing is written.
    void addPassword(const PasswordItem& item);
    void updatePassword(const PasswordItem& item);
    void deletePassword(const QUuid& id);
    void deletePasswordAtDate(const QUuid& id, const QDateTime& date);
    PasswordItem loadPassword(const PasswordMetadata& metadata);

    void addAPIKey(const APIKeyItem& item);
    void updateAPIKey(const APIKeyItem& item);
    void deleteAPIKey(const QUuid& id);
    void deleteAPIKeyAtDate(const QUuid& id, const QDateTime& date);
    APIKeyItem loadAPIKey(const APIKeyMetadata& metadata);
    // Replaces a password by a new API key with a new id; none when no password has the id.
    std::optional<APIKeyItem> convertPasswordToAPIKey(QUuid passwordId, const QDateTime& date);

    void addCertificate(const CertificateItem& item);
    void updateCertificate(const CertificateItem& item);
    void deleteCertificate(const QUuid& id);
    void deleteCertificateAtDate(const QUuid& id, const QDateTime& date);
    CertificateItem loadCertificate(const CertificateMetadata& metadata);
    // Removes the stored private key only; never fails.
    void deleteCertificatePrivateKey(const QUuid& id);

    void addNote(const SecureNoteItem& item);
    void updateNote(const SecureNoteItem& item);
    void deleteNote(const QUuid& id);
    void deleteNoteAtDate(const QUuid& id, const QDateTime& date);
    SecureNoteItem loadNote(const SecureNoteMetadata& metadata);

    void addSSHKey(const SSHKeyItem& item);
    void updateSSHKey(const SSHKeyItem& item);
    void deleteSSHKey(const QUuid& id);
    void deleteSSHKeyAtDate(const QUuid& id, const QDateTime& date);
    SSHKeyItem loadSSHKey(const SSHKeyMetadata& metadata);

    // The edit of a form: `build` makes the item to store from the record stored for `id` at that
    // moment, read and written in one transaction, so what another writer stored meanwhile in
    // the fields the edit does not own is kept. Fails like the update when no record has `id`.
    template <typename Item, typename Record>
    using ItemFromRecord = std::function<Item(const Record& stored)>;
    void updatePasswordFrom(const QUuid& id, const ItemFromRecord<PasswordItem, PasswordMetadata>& build);
    void updateAPIKeyFrom(const QUuid& id, const ItemFromRecord<APIKeyItem, APIKeyMetadata>& build);
    void updateCertificateFrom(const QUuid& id, const ItemFromRecord<CertificateItem, CertificateMetadata>& build);
    void updateNoteFrom(const QUuid& id, const ItemFromRecord<SecureNoteItem, SecureNoteMetadata>& build);
    void updateSSHKeyFrom(const QUuid& id, const ItemFromRecord<SSHKeyItem, SSHKeyMetadata>& build);

    // A copy of any item with a new id and its own secrets in the (normalised) folder; the id of
    // the copy, or none when no item has `id`.
    std::optional<QUuid> copyItemToFolder(QUuid id, const std::optional<QString>& folderPath);

    // --- Arranging -------------------------------------------------------------------------
    // Each re-reads the stored lists inside its transaction and changes only what it owns, so
    // what another process stored meanwhile is kept.
    // Moves an item among its siblings in its kind's stored manual order (VaultItemOrder.h) and
    // stores that order, leaving the records as they are; true when it moved.
    bool moveItemAmongSiblings(const QUuid& id, VaultItemMoveDirection direction);
    // Per kind, its items in the manual order last stored (ids; none: name order), read now.
    QMap<VaultItemType, QList<QUuid>> manualOrder();
    // Files an item of any kind in the (normalised) folder, none leaving every folder; true when
    // its folder changed.
    bool moveItemToFolder(const QUuid& id, const std::optional<QString>& folderPath);
    // Moves a folder of one kind, its subfolders and the items in them to `to`; nothing when a
    // path is empty or `to` is the folder itself or inside it. When the folders cannot be stored
    // the items are put back, so the move happens entirely or not at all.
    void moveFolder(const QString& from, const QString& to, VaultItemType type);

    // --- Flags -----------------------------------------------------------------------------
    // Each returns how many items changed; lists without a change are neither saved nor posted.
    int enableCLIAccess(const QSet<QUuid>& ids);
    int disableCLIAccess(const QSet<QUuid>& ids);
    int enableCLIAccessInFolder(const QString& folderPath, std::optional<VaultItemType> type = std::nullopt);
    int disableCLIAccessInFolder(const QString& folderPath, std::optional<VaultItemType> type = std::nullopt);
    // Saves the lists whose count is above zero, publishes and posts them; the total, or 0.
    int saveChangedLists(int passwords, int apiKeys, int certificates, int notes, int sshKeys);

    // An id no record of the kind has is a silent no-op.
    void togglePasswordFavorite(const QUuid& id);
    void toggleAPIKeyFavorite(const QUuid& id);
    void toggleCertificateFavorite(const QUuid& id);
    void toggleNoteFavorite(const QUuid& id);
    void toggleSSHKeyFavorite(const QUuid& id);
    // Tombstones every item, deletes its secrets and writes every list and the folders empty.
    void deleteAllItems();

    // --- Folders ---------------------------------------------------------------------------
    // Split at "/", each piece trimmed of white space and newlines, empty pieces dropped, joined
    // with "/"; none when nothing is left. Letter case is kept.
    static std::optional<QString> normalizeFolderPath(const std::optional<QString>& path);
    // Normalised, exact duplicates removed, sorted by the localized case-insensitive order.
    static QStringList normalizeFolderList(const QStringList& paths);
    // Whether an item's folder is `folder` (normalised) or lies below it.
    static bool isInFolder(const std::optional<QString>& itemFolder, const QString& folder);

    void saveFolders(const VaultFolderDictionary& folders);
    void createFolder(const QString& path, VaultItemType type);
    VaultFolderDictionary reloadFolders();
    // The quiet form used when an item is saved: no snapshot, no notice.
    void ensureFolder(const std::optional<QString>& path, VaultItemType type);
    // The same for many items' folders at once, with one save of the states and lists.
    void ensureFolders(const QStringList& paths, VaultItemType type);
    // Adds each item's own folder (never its ancestors) to its kind's list; never fails.
    void syncFoldersFromItems();
    // Deletes a folder of one kind with every item in it or below it. The secrets are deleted
    // on a worker thread; `completion` runs on the main thread when all is done. Only the items
    // collected when the call starts are removed, so one added meanwhile is kept.
    void deleteFolder(const QString& path, VaultItemType type, Completion completion);

    // --- Export and import (VaultImportExportService over this repository) ------------------
    QByteArray exportItems(VaultItemType type, ExportOmissions* omitted = nullptr);
    QByteArray exportAllItems(ExportOmissions* omitted = nullptr);
    QByteArray exportFolderItems(const QString& folderPath, std::optional<VaultItemType> type,
                                 ExportOmissions* omitted = nullptr);
    void exportItemsToFile(const QString& path, VaultItemType type, ExportOmissions* omitted = nullptr);
    int importAllItems(const QByteArray& data, VaultImportConflictPolicy policy,
                       ImportAccess access = ImportAccess::asInFile);
    VaultImportPayloadKind detectImportPayloadKind(const QByteArray& data) const;
    int importData(const QByteArray& data, VaultImportConflictPolicy policy,
                   ImportAccess access = ImportAccess::asInFile);
    // Loads the whole vault first, then decodes the file as the chosen kind's.
    int importItemsOfKind(VaultItemType type, const QByteArray& data, VaultImportConflictPolicy policy,
                          ImportAccess access = ImportAccess::asInFile);
    int importFromFile(const QString& path, VaultItemType type, VaultImportConflictPolicy policy,
                       ImportAccess access = ImportAccess::asInFile);
    VaultImportPreview previewImport(const QByteArray& data);
    VaultImportPreview previewKindImport(VaultItemType type, const QByteArray& data);
    VaultImportPreview previewImportFromFile(const QString& path, VaultItemType type);

    // --- Search ----------------------------------------------------------------------------
    VaultSearchResult searchItems(const QString& query) const;

    // --- Tombstones and purges -------------------------------------------------------------
    // Tombstones for `ids` at `date`, each later than its record's last modification; the
    // source records are the in-memory list unless given. An empty set writes nothing.
    void recordPasswordTombstones(const QSet<QUuid>& ids, const QDateTime& date,
                                  const std::optional<QList<PasswordMetadata>>& records = std::nullopt);
    void recordAPIKeyTombstones(const QSet<QUuid>& ids, const QDateTime& date,
                                const std::optional<QList<APIKeyMetadata>>& records = std::nullopt);
    void recordCertificateTombstones(const QSet<QUuid>& ids, const QDateTime& date);
    void recordNoteTombstones(const QSet<QUuid>& ids, const QDateTime& date);
    void recordSSHKeyTombstones(const QSet<QUuid>& ids, const QDateTime& date);
    // The modification time plus one second when that is not earlier than `date`, else `date`.
    static QDateTime tombstoneDeletionDate(const QDateTime& date, const std::optional<QDateTime>& modifiedAt);

    // The records whose secret under `prefix` + id is not missing (present or unavailable are
    // kept), in order, and whether any was dropped.
    template <typename Record>
    std::pair<QList<Record>, bool> keepingRecordsWithSecrets(const QList<Record>& records, const char* prefix);
    // Whether every record of `records` whose id is in `ids` has its secret, as a full load asks.
    template <typename Record>
    bool changedRecordsKeepSecrets(const QList<Record>& records, const QList<QUuid>& ids, const char* prefix);
    // An SSH key is dropped when neither check is unavailable and either half is missing.
    std::pair<QList<SSHKeyMetadata>, bool> keepingSSHKeysWithSecrets(const QList<SSHKeyMetadata>& records);
    // Deletes the secrets of expired passwords, then of expired API keys; the first failure ends it.
    void deleteExpiredItemSecrets(const QSet<QUuid>& passwordIds, const QSet<QUuid>& apiKeyIds);

    // The records in order, except those whose id has a tombstone at or after their last
    // modification (the latest tombstone of an id counts).
    template <typename Record, typename Tombstone>
    static QList<Record> filterByTombstones(const QList<Record>& records, const QList<Tombstone>& tombstones);

    // --- Backups manifest ------------------------------------------------------------------
    // The manifest stored as a note's content, entries without a folder given the normalised
    // fallback folder.
    BackupManifest loadBackupManifest(const QUuid& noteId, const std::optional<QString>& fallbackFolder);
    // The note holding an entry's backup: its valid, existing backupNoteId, else by title within
    // its folder, else the only note with that title.
    std::optional<QUuid> findBackupNote(const BackupManifestEntry& entry,
                                        const std::optional<QString>& fallbackFolder) const;
    static QByteArray encodeBackupManifest(const BackupManifest& manifest);

    // --- Publishing ------------------------------------------------------------------------
    // Writes the snapshot file from the current lists; nothing without a snapshot store. With
    // `besideCommit`, inside a change, its syncs run beside the change's commit, and the change
    // waits for them once committed.
    void publishCLIMetadataSnapshot(bool besideCommit = true);
    // Waits for a publish begun beside the commit, throwing its failure.
    void finishPublishing();
    // Posts each name in order on the in-process center, then the cross-process notice once;
    // an empty list posts nothing at all. Inside a running change the posts wait for its end.
    void postChangeNotifications(const QStringList& names);

    // --- Ordering helpers ------------------------------------------------------------------
    // Stable, ascending by name (title for notes) under the localized case-insensitive order.
    template <typename Record>
    static void sortMetadataByName(QList<Record>& records)
    {
        // A list in order already (an import of an export, which is written in this order) is
        // checked in one pass rather than merged level by level, a collation at each step.
        if (!std::is_sorted(records.cbegin(), records.cend(), nameOrder<Record>))
            std::stable_sort(records.begin(), records.end(), nameOrder<Record>);
    }
    static void sortFolderPaths(QStringList& paths);
    template <typename Tombstone, typename Maker>
    static QList<Tombstone> makeDeletionTombstones(const QSet<QUuid>& ids, Maker maker)
    {
        QList<Tombstone> tombstones;
        tombstones.reserve(ids.size());
        for (const QUuid& id : ids)
            tombstones.append(maker(id));
        return tombstones;
    }

private:
    friend struct VaultRepositoryAccess;

    // Runs `body` in a transaction of its own inside the change's, so a failure undoes all it
    // wrote before the failure is passed on.
    void atomically(const std::function<void()>& body);
    // Runs a change inside the transaction and posts what it queued once the transaction is over.
    void writing(const std::function<void()>& body);
    void postNow(const QStringList& names);
    void assertMainThread(const char* operation) const;
    QDateTime now() const;
    bool hasExpired(const std::optional<QDateTime>& expiresAt, bool autoDestroy, const QDateTime& date) const;
    void fullLoad(const QDateTime& date);

    std::shared_ptr<VaultKeychainStoring> m_keychain;
    std::shared_ptr<VaultMetadataStoring> m_metadataStore;
    std::shared_ptr<VaultCLIMetadataSnapshotStoring> m_cliMetadataSnapshotStore;
    Transaction m_transaction;
    VaultChangeNotificationCenter* m_notificationCenter;
    std::function<void()> m_postExternalChange;
    std::function<QDateTime()> m_clock;
    std::optional<QTimeZone> m_timeZone;
    std::unique_ptr<Logger> m_log;

    QList<PasswordMetadata> m_passwords;
    QList<APIKeyMetadata> m_apiKeys;
    QList<CertificateMetadata> m_certificates;
    QList<SecureNoteMetadata> m_notes;
    QList<SSHKeyMetadata> m_sshKeys;
    VaultFolderDictionary m_folders;
    bool m_hasLoadedVaultState = false;
    std::uint64_t m_storeReadCount = 0;

    int m_writeDepth = 0;
    bool m_publishPending = false; // a snapshot publish began in this change and was not waited for
    int m_announcementHolds = 0;

    // The metadata store's marks of the five lists, in kind order, as a publish hands them over.
    using ListMarks = std::array<std::optional<std::uint64_t>, 5>;
    ListMarks listMarks() const;
    // The snapshot store's last publish that stands and the marks of the lists it was made of:
    // the next publish names what changed since, so only that is compared. None when unknown.
    struct PublishedLists {
        std::uint64_t serial = 0;
        ListMarks marks;
    };
    std::optional<PublishedLists> m_publishedLists;
    ListMarks m_publishingMarks; // the marks of the publish under way
    std::optional<VaultSnapshotChanges> changesSincePublished(const ListMarks& marks) const;
    QList<QStringList> m_deferredPosts;

    // The change counter when the lists in memory were last known to be what is stored; a reload
    // while the counter still says so reads nothing. Set by loads and by the writes that mark
    // themselves with listsMatchStore(); every other write clears it.
    std::function<std::optional<std::uint64_t>()> m_changeCounter;
    std::optional<std::uint64_t> m_syncedChangeCount;
    bool m_writeKeepsSync = false;
    std::optional<std::uint64_t> changeCount() const;
    // Called by a write whose lists in memory are, once it is done, exactly what a reload would give.
    void listsMatchStore() { m_writeKeepsSync = true; }
};

template <typename Record>
std::pair<QList<Record>, bool> VaultRepository::keepingRecordsWithSecrets(const QList<Record>& records,
                                                                          const char* prefix)
{
    QStringList accounts;
    accounts.reserve(records.size());
    for (const Record& record : records)
        accounts.append(QString::fromLatin1(prefix) + json::uuidText(record.id));
    const QList<SecretExistence> existence = m_keychain->secretExistences(accounts);
    // The kept list is made only at the first record dropped, from the records before it: most
    // loads drop none, and then the store's own list stays shared, so the next change knows what
    // it changed, and no record of a large vault is copied only to be thrown away.
    std::optional<QList<Record>> kept;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const bool missing = existence.value(i, SecretExistence::unavailable) == SecretExistence::missing;
        if (missing && !kept) {
            kept.emplace(records.cbegin(), records.cbegin() + i);
            kept->reserve(records.size() - 1);
        } else if (!missing && kept) {
            kept->append(records[i]);
        }
    }
    if (!kept)
        return {records, false};
    return {*std::move(kept), true};
}

template <typename Record, typename Tombstone>
QList<Record> VaultRepository::filterByTombstones(const QList<Record>& records, const QList<Tombstone>& tombstones)
{
    if (tombstones.isEmpty())
        return records;
    QHash<QUuid, QDateTime> latest;
    for (const Tombstone& tombstone : tombstones) {
        const auto found = latest.find(tombstone.id);
        if (found == latest.end())
            latest.insert(tombstone.id, tombstone.deletedAt);
        else if (tombstone.deletedAt > *found)
            *found = tombstone.deletedAt;
    }
    QList<Record> kept;
    kept.reserve(records.size());
    for (const Record& record : records) {
        const auto found = latest.constFind(record.id);
        if (found == latest.constEnd() || record.modifiedAt > *found)
            kept.append(record);
    }
    return kept;
}

} // namespace kestrow
