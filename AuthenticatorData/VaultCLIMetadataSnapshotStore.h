#pragma once

#include "AuthenticatorData/VaultCLIMetadataSnapshotStoring.h"

#include "platform/Paths.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrow {

// The one snapshot file through which processes other than the writer see the vault's metadata:
// $XDG_DATA_HOME/Kestrow/CLI/vault_metadata_snapshot.json, in a 0700 directory with mode 0600.
// Every process that changes the vault through the repository rewrites it, and the last writer
// wins; readers (the bridge host, the command-line tool) see the old or the new file, never a
// part of one. The store keeps no state of its own; places are derived anew on every call.
class VaultCLIMetadataSnapshotStore final : public VaultCLIMetadataSnapshotStoring {
public:
    static constexpr const char* kDirectoryName = "CLI";
    static constexpr const char* kFileName = "vault_metadata_snapshot.json";
    // The largest snapshot read. A record takes a few hundred bytes, so a vault of 100,000 items
    // stays well inside it; a larger file is none we wrote and is refused unread.
    static constexpr qsizetype kMaxFileSize = qsizetype(64) << 20;

    // The process-wide store under the user's data directory.
    static std::shared_ptr<VaultCLIMetadataSnapshotStore> shared();

    explicit VaultCLIMetadataSnapshotStore(const Paths& paths);

    QString directoryPath() const;
    QString filePath() const;

    // Creates the directory (0700), writes the file atomically (0600) under its lock file.
    // Throws FileError; a failure to tighten a mode is ignored.
    void save(const VaultCLIMetadataSnapshot& snapshot) override;

    // The stored file's bytes, or none when there is no file. Throws FileError: unsafeFile for
    // anything but a regular file of ours of at most kMaxFileSize (a symlink or a FIFO in its
    // place is never followed or waited on), readFailed when it cannot be read.
    std::optional<QByteArray> loadBytes() const;
    // The stored snapshot, or none when there is no file. Throws FileError as loadBytes does and
    // JsonDecodingError when it does not decode; the file is never touched.
    std::optional<VaultCLIMetadataSnapshot> load() const;

private:
    QString m_dataDirectory;
};

} // namespace kestrow
