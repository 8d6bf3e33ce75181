#pragma once

#include "AuthenticatorData/KeychainDataCandidate.h"
#include "AuthenticatorData/VaultMetadataKeychainStoring.h"
#include "AuthenticatorData/VaultMetadataStoring.h"

#include "platform/Log.h"

#include <QJsonArray>

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kestrow {

// One stored record that did not decode. It is kept in its blob exactly as stored, and every
// other record of the list stays readable.
struct MetadataRecordProblem {
    QString key;     // the blob
    qsizetype index; // the record's position in its copy
    QString reason;  // names the field at fault, never a value
};
using MetadataProblemReporter = std::function<void(const MetadataRecordProblem&)>;

// The vault's metadata: five lists of item records, five lists of deletion tombstones, the folder
// lists and the folder states, each one JSON blob in the metadata blob store. Loading a blob
// merges its two copies, drops tombstoned items and, for lists and tombstones, repairs a copy that
// fell behind; saving a list merges it into what is stored unless the caller overwrites.
//
// Every read-modify-write (merge-saves, repairs, overwrites that keep unreadable records) runs
// inside one keychain transaction, so two processes saving at once lose neither change.
//
// Where the blob store keeps rows, the five item lists are kept a row per record, and a save
// writes only the records that changed, the rows that leave and the copy's manifest; a list
// still stored as one blob (by an earlier version) is read as before and replaced by rows at the
// first save of its copy. Each copy's rows are remembered by its manifest, which every write
// changes, so a load whose manifest is unchanged reads one row.
class VaultMetadataStore final : public VaultMetadataStoring {
public:
    static constexpr const char* kPasswordsKey = "vault_passwords_metadata";
    static constexpr const char* kAPIKeysKey = "vault_api_keys_metadata";
    static constexpr const char* kCertificatesKey = "vault_certificates_metadata";
    static constexpr const char* kNotesKey = "vault_notes_metadata";
    static constexpr const char* kSSHKeysKey = "vault_sshkeys_metadata";
    static constexpr const char* kPasswordTombstonesKey = "vault_password_deletion_tombstones";
    static constexpr const char* kAPIKeyTombstonesKey = "vault_api_key_deletion_tombstones";
    static constexpr const char* kCertificateTombstonesKey = "vault_certificate_deletion_tombstones";
    static constexpr const char* kNoteTombstonesKey = "vault_note_deletion_tombstones";
    static constexpr const char* kSSHKeyTombstonesKey = "vault_ssh_key_deletion_tombstones";
    static constexpr const char* kFoldersKey = "vault_folders";
    static constexpr const char* kFolderStatesKey = "vault_folder_states";
    static constexpr const char* kItemOrderKey = "vault_item_order";

    // The JSON files of earlier versions, for the legacy migration.
    static constexpr const char* kPasswordsFileName = "vault_passwords_metadata.json";
    static constexpr const char* kCertificatesFileName = "vault_certificates_metadata.json";
    static constexpr const char* kNotesFileName = "vault_notes_metadata.json";
    static constexpr const char* kSSHKeysFileName = "vault_sshkeys_metadata.json";
    static constexpr const char* kFoldersFileName = "vault_folders.json";

    // Without a reporter, unreadable records are logged.
    explicit VaultMetadataStore(std::shared_ptr<VaultMetadataKeychainStoring> keychain,
                                MetadataProblemReporter reporter = {});

    QList<PasswordMetadata> loadPasswords(QList<PasswordMetadata>* held = nullptr) override;
    void savePasswords(const QList<PasswordMetadata>& records) override;
    void writePasswords(const QList<PasswordMetadata>& records) override;
    QList<PasswordDeletionTombstone> loadPasswordTombstones() override;
    void savePasswordTombstones(const QList<PasswordDeletionTombstone>& tombstones) override;

    QList<APIKeyMetadata> loadAPIKeys(QList<APIKeyMetadata>* held = nullptr) override;
    void saveAPIKeys(const QList<APIKeyMetadata>& records) override;
    void writeAPIKeys(const QList<APIKeyMetadata>& records) override;
    QList<APIKeyDeletionTombstone> loadAPIKeyTombstones() override;
    void saveAPIKeyTombstones(const QList<APIKeyDeletionTombstone>& tombstones) override;

    QList<CertificateMetadata> loadCertificates(QList<CertificateMetadata>* held = nullptr) override;
    void saveCertificates(const QList<CertificateMetadata>& records) override;
    void writeCertificates(const QList<CertificateMetadata>& records) override;
    QList<CertificateDeletionTombstone> loadCertificateTombstones() override;
    void saveCertificateTombstones(const QList<CertificateDeletionTombstone>& tombstones) override;

    QList<SecureNoteMetadata> loadNotes(QList<SecureNoteMetadata>* held = nullptr) override;
    void saveNotes(const QList<SecureNoteMetadata>& records) override;
    void writeNotes(const QList<SecureNoteMetadata>& records) override;
    QList<NoteDeletionTombstone> loadNoteTombstones() override;
    void saveNoteTombstones(const QList<NoteDeletionTombstone>& tombstones) override;

    QList<SSHKeyMetadata> loadSSHKeys(QList<SSHKeyMetadata>* held = nullptr) override;
    void saveSSHKeys(const QList<SSHKeyMetadata>& records) override;
    void writeSSHKeys(const QList<SSHKeyMetadata>& records) override;
    QList<SSHKeyDeletionTombstone> loadSSHKeyTombstones() override;
    void saveSSHKeyTombstones(const QList<SSHKeyDeletionTombstone>& tombstones) override;

    VaultFolderDictionary loadFolders() override;
    void saveFolders(const VaultFolderDictionary& folders) override;
    void mergeAndSaveFolders(const VaultFolderDictionary& folders) override;
    QList<VaultFolderState> loadFolderStates() override;
    void saveFolderStates(const QList<VaultFolderState>& states) override;
    // {"<kind>": ["<id>", ...]}; a blob that does not read as one is no order.
    QMap<VaultItemType, QList<QUuid>> loadItemOrder() override;
    void saveItemOrder(const QMap<VaultItemType, QList<QUuid>>& order) override;

    QHash<QUuid, QDateTime> removeRecords(VaultItemType kind, const QSet<QUuid>& ids) override;

    // A list read from or written to one copy's rows is marked while the store remembers that
    // copy; each save of a few records in place notes their ids under a new mark, so the changes
    // between two marks are known across the last kChangesKept saves. A copy read afresh or
    // written whole starts a new run of marks that knows nothing before it.
    static constexpr std::size_t kChangesKept = 32;
    std::optional<std::uint64_t> listMark(const QList<PasswordMetadata>& records) override;
    std::optional<std::uint64_t> listMark(const QList<APIKeyMetadata>& records) override;
    std::optional<std::uint64_t> listMark(const QList<CertificateMetadata>& records) override;
    std::optional<std::uint64_t> listMark(const QList<SecureNoteMetadata>& records) override;
    std::optional<std::uint64_t> listMark(const QList<SSHKeyMetadata>& records) override;
    qsizetype positionOf(const QList<PasswordMetadata>& records, const QUuid& id) override;
    qsizetype positionOf(const QList<APIKeyMetadata>& records, const QUuid& id) override;
    qsizetype positionOf(const QList<CertificateMetadata>& records, const QUuid& id) override;
    qsizetype positionOf(const QList<SecureNoteMetadata>& records, const QUuid& id) override;
    qsizetype positionOf(const QList<SSHKeyMetadata>& records, const QUuid& id) override;
    std::optional<QList<QUuid>> changedBetween(VaultItemType kind, std::uint64_t from, std::uint64_t to) override;

    // A loaded list together with the stored elements that did not decode.
    template <typename Record>
    struct LoadedList {
        QList<Record> records;
        QJsonArray unreadable;
        QList<MetadataRecordProblem> problems;
    };

private:
    QList<KeychainDataCandidate> readCandidates(const QString& key) const;
    QList<KeychainRowsCopy> readManifests(const QString& key) const;

    // Where a loaded list came from: `rowsCopy` when it is exactly that copy's rows less the
    // `hidden` ids its tombstones hide; the copies that still hold a blob.
    struct ListOrigin {
        std::optional<bool> rowsCopy;
        QList<QUuid> hidden;
        QList<bool> blobCopies;
    };
    // One copy's rows as last read or written.
    template <typename Record>
    struct RowsCopy;
    template <typename Record>
    struct RowsDelta;
    template <typename Record>
    std::shared_ptr<RowsCopy<Record>> rowsCopy(const QString& key, const KeychainRowsCopy& manifest,
                                               QList<Record>* held = nullptr);
    template <typename Record>
    std::shared_ptr<RowsCopy<Record>> rememberedRows(const QString& key, bool synchronizable);
    // Brings a remembered copy up to the stored `manifest` by reading only the rows it says
    // changed since; false, leaving the copy as it was, when it cannot tell them. `held`, the
    // caller's copy of the list, is let go while the list changes, when it is the copy's, so the
    // list changes in place, and is the changed list after.
    template <typename Record>
    bool catchUp(const QString& key, bool synchronizable, const QByteArray& manifest, RowsCopy<Record>& copy,
                 QList<Record>* held);
    void forgetRows(const QString& key, std::optional<bool> synchronizable = std::nullopt);
    template <typename Record>
    LoadedList<Record> loadRowsList(const QString& key, ListOrigin* origin, QList<Record>* held = nullptr);
    template <typename Record>
    std::optional<std::uint64_t> markOf(const QString& key, const QList<Record>& records);
    template <typename Record>
    qsizetype positionIn(const QString& key, const QList<Record>& records, const QUuid& id);
    template <typename Record>
    std::optional<QList<QUuid>> changesOf(const QString& key, std::uint64_t from, std::uint64_t to);
    // Writes `records` (in name order, one per id) and `unreadable` into the copies
    // `writesCopy` picks (all write targets when empty). The list is remembered as written: one
    // passed by move is kept without a copy.
    template <typename Record>
    void storeRows(const QString& key, QList<Record> records, const QJsonArray& unreadable,
                   const RowsDelta<Record>* delta, const QList<bool>& blobCopies,
                   const std::function<bool(bool)>& writesCopy = {});
    template <typename Record, typename Tombstone>
    QHash<QUuid, QDateTime> removeFromKind(const QSet<QUuid>& ids, const QString& listKey, const QString& tombstoneKey);
    // Re-reads and repairs under a transaction; `compute` gives the bytes to write, if any.
    void repair(const QString& key, const std::function<std::optional<QByteArray>()>& compute);
    void report(const QList<MetadataRecordProblem>& problems) const;

    // One stored copy decoded, or the decoding of the identical bytes seen last time. The cache is
    // keyed by the exact bytes just read, so a copy another process changed is always decoded
    // afresh; only an unchanged copy skips the parse.
    template <typename Record>
    LoadedList<Record> decodedCopy(const QByteArray& data, const QString& key);
    // A list's first copy as the merge leaves it (in order, one record per id), kept beside its
    // decoding: loading a blob with one copy then copies no record.
    template <typename Record>
    LoadedList<Record> foldedCopy(const QByteArray& data, const QString& key);

    template <typename Record>
    LoadedList<Record> loadMergedMetadataArray(const QString& key);
    template <typename Tombstone>
    LoadedList<Tombstone> loadMergedTombstones(const QString& key);
    template <typename Record, typename Tombstone>
    LoadedList<Record> loadKind(const QString& listKey, const QString& tombstoneKey, ListOrigin* origin = nullptr,
                                QList<Record>* held = nullptr);
    template <typename Record, typename Tombstone>
    void mergeSaveKind(const QList<Record>& records, const QString& listKey, const QString& tombstoneKey);
    template <typename Record>
    void overwriteKind(const QList<Record>& records, const QString& listKey);
    template <typename Tombstone>
    void mergeSaveTombstones(const QList<Tombstone>& tombstones, const QString& key);
    LoadedList<VaultFolderState> loadStates();

    std::shared_ptr<VaultMetadataKeychainStoring> m_keychain;
    MetadataProblemReporter m_reporter;
    std::shared_ptr<Logger> m_log;

    struct DecodedCopy {
        QByteArray bytes;
        std::type_index type;
        std::shared_ptr<const void> copy;   // a LoadedList of `type`
        std::shared_ptr<const void> folded; // the same folded by foldedCopy, once asked for
    };
    std::mutex m_decodedMutex;
    // Per blob, the copies decoded most recently (a blob has at most a few copies).
    std::unordered_map<QString, std::vector<DecodedCopy>> m_decoded;
    // Called with m_decodedMutex held.
    void rememberDecoded(const QString& key, DecodedCopy entry);

    // A list's bytes written from each record's own JSON text, remembered per record: a save of a
    // list that changed in a few records encodes only those. A record's text is reused only for a
    // record equal to it in every member, exactly, so it is always the text the record writes.
    template <typename Record>
    struct EncodedRecord;
    // What a copy remembers of one of its rows, without the row's text or a copy of its record.
    template <typename Record>
    struct RowEntry;
    // What the copy's row for `id` holds, as last read or written; none without a row or copy.
    template <typename Record>
    std::optional<RowEntry<Record>> writtenEntry(const std::shared_ptr<RowsCopy<Record>>& copy, const QUuid& id);
    template <typename Record>
    struct EncodedList;
    template <typename Record>
    EncodedList<Record> encode(const QList<Record>& records, const QJsonArray& unreadable, const QString& key);
    // Saves the bytes; once stored, their decoding is known and the next load of the blob skips
    // it. A failed save forgets everything remembered of the blob.
    template <typename Record>
    void store(const EncodedList<Record>& list, const QString& key);
    void forget(const QString& key);

    struct EncodedRecords {
        std::type_index type;
        std::shared_ptr<const void> records; // a QHash<QUuid, shared_ptr<const EncodedRecord>> of `type`
    };
    // Per blob, the texts of the records its last save wrote.
    std::unordered_map<QString, EncodedRecords> m_encoded;

    struct RememberedRows {
        QString key;
        bool synchronizable = false;
        std::type_index type;
        std::shared_ptr<void> copy; // a RowsCopy of `type`
    };
    // Per list and copy, its rows as last read or written; guarded by m_decodedMutex, changed
    // only inside a keychain transaction. One per copy of a kind's list, so a handful, looked up
    // many times in every change: walking them comparing the key as given costs less than
    // building a text of the key and copy and hashing it.
    std::vector<RememberedRows> m_rows;
    std::vector<RememberedRows>::iterator rowsAt(const QString& key, bool synchronizable);
    void putRows(const QString& key, bool synchronizable, std::type_index type, std::shared_ptr<void> copy);
    std::uint64_t m_marks = 0; // the last mark given; guarded by m_decodedMutex

    // Per tombstone list, the copies last merged, exactly as read, and what their merge gave:
    // every load of a kind merges its tombstones, which grow with every delete, and copies read
    // the same as last time merge the same. Guarded by m_decodedMutex.
    struct MergedTombstones {
        QList<KeychainDataCandidate> candidates;
        std::type_index type;
        std::shared_ptr<const void> merged; // a LoadedList of `type`
        bool repairs = false;               // whether a copy the setting writes differs or is empty
    };
    std::unordered_map<QString, MergedTombstones> m_mergedTombstones;
};

} // namespace kestrow
