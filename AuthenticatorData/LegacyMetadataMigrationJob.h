#pragma once

#include "AuthenticatorData/LegacyMetadataMigrationKeychain.h"

#include <QString>

#include <memory>

namespace kestrow {

// One legacy file to move into its keychain blob.
struct LegacyMetadataMigrationJob {
    // What the file must decode as before it is moved: the record type of its blob.
    enum class Format {
        accountMetadata,   // JSON array of AccountMetadata
        accountFolders,    // JSON array of folder path texts
        vaultPasswords,    // JSON array of PasswordMetadata
        vaultCertificates, // JSON array of CertificateMetadata
        vaultNotes,        // JSON array of SecureNoteMetadata
        vaultSSHKeys,      // JSON array of SSHKeyMetadata
        vaultFolders,      // the vault folder object (kind raw value to folder paths)
    };

    QString fileURL; // the legacy file's path
    QString keychainKey;
    std::shared_ptr<LegacyMetadataMigrationKeychain> keychain;
    Format format = Format::accountMetadata;
};

} // namespace kestrow
