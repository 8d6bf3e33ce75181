#pragma once

#include "AuthenticatorData/VaultCLIMetadataSnapshotStoring.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SerialWorker.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrow {

// The snapshot through which processes other than the writer see the vault's metadata:
// $XDG_DATA_HOME/Kestrow/CLI/vault_metadata_snapshot.json, in a 0700 directory with mode 0600.
// Every process that changes the vault through the repository rewrites it, and the last writer
// wins; readers (the bridge host, the command-line tool) see the old or the new snapshot, never a
// part of one.
//
// A small vault's snapshot is that one file, whole. From `Options::piecesFrom` records on, the
// file is a manifest naming piece files beside it (vault_metadata_snapshot.piece-<32 hex>.json,
// each 0600 and never changed once written), and a publish writes only the pieces whose records
// changed since this store's last publish, then the manifest; pieces no manifest names any more
// are removed. A piece is named by its bytes' digest, so the name a manifest lists tells what its
// file holds, whichever process wrote it. The store remembers what it last published; after a
// file another process wrote it keeps those of its pieces that file still names, and writes
// afresh only where they went.
class VaultCLIMetadataSnapshotStore final : public VaultCLIMetadataSnapshotStoring {
public:
    static constexpr const char* kDirectoryName = "CLI";
    static constexpr const char* kFileName = "vault_metadata_snapshot.json";
    static constexpr const char* kPiecePrefix = "vault_metadata_snapshot.piece-";
    static constexpr const char* kPieceSuffix = ".json";
    // The largest snapshot file or piece read. A record takes a few hundred bytes, so a vault of
    // 100,000 items stays well inside it; a larger file is none we wrote and is refused unread.
    static constexpr qsizetype kMaxFileSize = qsizetype(64) << 20;

    struct Options {
        // Vaults of at least this many records in all are stored in pieces.
        qsizetype piecesFrom = 1'000;
        // The records of a piece as written afresh; a piece that grows to twice this is split.
        qsizetype pieceRecords = 128;
    };

    // The process-wide store under the user's data directory.
    static std::shared_ptr<VaultCLIMetadataSnapshotStore> shared();

    explicit VaultCLIMetadataSnapshotStore(const Paths& paths);
    VaultCLIMetadataSnapshotStore(const Paths& paths, Options options);
    ~VaultCLIMetadataSnapshotStore() override;

    QString directoryPath() const;
    QString filePath() const;
    // The path of the piece of that name; none for a name no piece of ours can have.
    std::optional<QString> piecePath(const QString& name) const;

    // Creates the directory (0700), writes the snapshot whole and atomically (0600) under its
    // lock file. Throws FileError; a failure to tighten a mode is ignored.
    void save(const VaultCLIMetadataSnapshot& snapshot) override;
    // The same for the snapshot of these lists, in pieces once the vault is large enough.
    void publish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                 const QList<APIKeyMetadata>& apiKeys, const QList<CertificateMetadata>& certificates,
                 const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys,
                 const VaultFolderDictionary& folders) override;
    // The same, returning once the records are cut into pieces: encoding and writing the new ones
    // and replacing the manifest run on a thread of the store's own, under the lock file.
    // finishPublishing() waits until the new manifest stands and throws what failed before; the
    // removal of the pieces it no longer names goes on meanwhile and is waited for by the next
    // call (but a load) or the store's end.
    // With `changes` since this store's last publish, only the records they name are compared
    // with the pieces; every other record is matched to its piece by its id and place alone (a
    // piece another writer let go since counts as changed). A hint counted from any other
    // publish, or that names a record the lists do not hold where it says, leaves every record
    // compared.
    void beginPublish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                      const QList<APIKeyMetadata>& apiKeys, const QList<CertificateMetadata>& certificates,
                      const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys,
                      const VaultFolderDictionary& folders, const VaultSnapshotChanges* changes = nullptr) override;
    void finishPublishing() override;
    std::optional<std::uint64_t> lastPublished() override;

    // The stored file's bytes (the whole snapshot or its manifest), or none when there is no file.
    // Equal bytes always stand for the same snapshot. Throws FileError: unsafeFile for anything
    // but a regular file of ours of at most kMaxFileSize (a symlink or a FIFO in its place is
    // never followed or waited on), readFailed when it cannot be read.
    std::optional<QByteArray> loadBytes() const;

    // A snapshot read from the file's bytes, with the bytes it was read from.
    struct Loaded {
        QByteArray bytes;
        VaultCLIMetadataSnapshot snapshot;
    };
    // The snapshot `bytes` (read by loadBytes) stand for. Should a writer replace the manifest and
    // remove its pieces meanwhile, the file is read again and the newer snapshot returned with its
    // own bytes. Throws as loadBytes does, and JsonDecodingError when it does not decode.
    Loaded decode(QByteArray bytes) const;
    // The stored snapshot, or none when there is no file. Throws as decode does; the file is
    // never touched.
    std::optional<VaultCLIMetadataSnapshot> load() const;

private:
    struct Published;
    struct Pending;
    // Writes a new piece file of that name with those bytes; throws as the write fails.
    using PieceWriter = std::function<void(const QString& name, const QByteArray& bytes)>;
    // What a replacement writes last, once every new piece stands: the file's own bytes; and the
    // pieces to remove once it stands, or, with none given, every piece in the directory the
    // new snapshot does not name.
    struct Prepared {
        QByteArray manifest;
        std::shared_ptr<const void> retired; // what the replaced snapshot held, let go once the new one stands
        std::optional<QSet<QString>> dropped;
    };
    using Preparation = std::function<Prepared(const PieceWriter& writePiece)>;
    static Preparation bytesAlone(QByteArray bytes)
    {
        return [bytes = std::move(bytes)](const PieceWriter&) { return Prepared{bytes, {}, std::nullopt}; };
    }

    // Starts, on the store's thread, writing what `prepare` gives: the new pieces, each written
    // through the writer it is handed as soon as it is encoded, then the file replaced with its
    // bytes, under `lock` (taken here when it holds none); the new pieces are removed if that
    // fails, and once it stands the pieces it drops. Called with m_mutex held.
    void begin(Preparation prepare, files::KeptFileLock::Held lock, std::unique_ptr<Published> next = nullptr);
    // Waits for the whole replacement under way, if any; its failure, or none. Called with
    // m_mutex held.
    std::exception_ptr finishLocked();

    // Creates the directory (0700) when missing and narrows it to 0700. Called with m_mutex held.
    void prepareDirectory();
    // The lock file, taken. Called with m_mutex held.
    files::KeptFileLock::Held takeLock();
    // The names of the pieces the file lists, every kind's together; none when there is no
    // file, or it is not a manifest in the form this store writes. Called with the lock file held.
    std::optional<QSet<QByteArray>> standingPieceNames() const;
    void removePieces(const QSet<QString>& names) const;
    void removePiecesBut(const QSet<QString>& keep) const;

    QString m_dataDirectory;
    Options m_options;
    // Joined once: every publish names the file and its directory more than once.
    QString m_directoryPath;
    QString m_filePath;
    std::mutex m_mutex;
    std::unique_ptr<Published> m_published; // what this store last wrote; none: nothing known
    std::unique_ptr<Pending> m_pending;     // the replacement begun and not yet waited for
    std::uint64_t m_publishes = 0;          // publishes begun, numbering each
    bool m_directoryReady = false;          // prepared by this store, and nothing failed since
    std::unique_ptr<files::KeptFileLock> m_lock;
    // When abandoned temporary files beside the file were last swept; none: not yet.
    std::optional<std::chrono::steady_clock::time_point> m_lastSweep;
    // Writes the files; last, so it has ended before anything it uses goes.
    SerialWorker m_worker;
};

} // namespace kestrow
