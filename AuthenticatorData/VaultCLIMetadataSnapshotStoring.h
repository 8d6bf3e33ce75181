#pragma once

#include "AuthenticatorData/VaultCLIMetadataSnapshot.h"

namespace kestrow {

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
        save(VaultCLIMetadataSnapshot::fromMetadata(savedAt, passwords, apiKeys, certificates, notes, sshKeys,
                                                    folders));
    }

    // Begins the same replacement and may return before it stands: a store that can lets the
    // syncs that make it durable and the file's replacement run beside the caller's own commit.
    // Until finishPublishing() returns, readers see the previous snapshot or this one, whole.
    virtual void beginPublish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                              const QList<APIKeyMetadata>& apiKeys, const QList<CertificateMetadata>& certificates,
                              const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys,
                              const VaultFolderDictionary& folders)
    {
        publish(savedAt, passwords, apiKeys, certificates, notes, sshKeys, folders);
    }
    // Waits for the replacement beginPublish began and throws its failure; nothing when none runs.
    virtual void finishPublishing() {}
};

} // namespace kestrow
