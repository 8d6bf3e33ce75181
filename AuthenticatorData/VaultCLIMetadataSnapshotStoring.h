#pragma once

#include "AuthenticatorData/VaultCLIMetadataSnapshot.h"

#include <QMap>

#include <cstdint>
#include <optional>

namespace kestrow {

// What the lists of a publish changed since an earlier publish of the same store, as far as the
// caller knows it exactly: per kind, the ids of every record added, changed or removed since then
// (none for a kind unchanged); a kind left out may have changed in any way. A store may then
// compare only the named records with what it wrote; one that finds the hint does not fit what
// it published compares every record, as without one.
struct VaultSnapshotChanges {
    std::uint64_t since = 0; // the publish it counts from, as lastPublished() named it
    QMap<VaultItemType, QList<QUuid>> ids;
};

// Where the repository publishes its secret-free snapshot after every change.
class VaultCLIMetadataSnapshotStoring {
public:
    virtual ~VaultCLIMetadataSnapshotStoring() = default;

    // Replaces the stored snapshot; throws the failure of the write.
    virtual void save(const VaultCLIMetadataSnapshot& snapshot) = 0;

    // Replaces the stored snapshot with the one of these lists, in their order; throws the
    // failure of the write. A store that keeps what it last wrote may write only what changed.
    virtual void publish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                         const QList<APIKeyMetadata>& apiKeys, const QList<CertificateMetadata>& certificates,
                         const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys,
                         const VaultFolderDictionary& folders)
    {
        save(
            VaultCLIMetadataSnapshot::fromMetadata(savedAt, passwords, apiKeys, certificates, notes, sshKeys, folders));
    }

    // Begins the same replacement and may return before it stands: a store that can lets the
    // syncs that make it durable and the file's replacement run beside the caller's own commit.
    // Until finishPublishing() returns, readers see the previous snapshot or this one, whole.
    // `changes`, when given, says what changed since an earlier publish.
    virtual void beginPublish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                              const QList<APIKeyMetadata>& apiKeys, const QList<CertificateMetadata>& certificates,
                              const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys,
                              const VaultFolderDictionary& folders, const VaultSnapshotChanges* changes = nullptr)
    {
        (void)changes;
        publish(savedAt, passwords, apiKeys, certificates, notes, sshKeys, folders);
    }
    // Waits for the replacement beginPublish began and throws its failure; nothing when none runs.
    virtual void finishPublishing() {}
    // The publish that stands as this store last wrote it, for a later VaultSnapshotChanges; none
    // when the store keeps nothing of it.
    virtual std::optional<std::uint64_t> lastPublished() { return std::nullopt; }
};

} // namespace kestrow
