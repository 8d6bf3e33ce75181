#pragma once

#include "AuthenticatorData/LegacyMetadataMigrationJob.h"
#include "AuthenticatorData/LegacyMetadataMigrationKeychain.h"
#include "AuthenticatorData/LegacyMetadataMigrationOutcome.h"
#include "AuthenticatorData/LegacyMetadataMigrationReport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// Moves the account and vault metadata files of earlier versions, kept in the user's documents
// folder, into the keychain blobs that replaced them, once, and deletes them. A keychain blob
// that already holds data is never overwritten. A file is read and decoded as the records of its
// blob before anything happens to it: one that does not decode stays where it is and is
// reported, and is never copied into the keychain.
class LegacyMetadataMigration final {
public:
    LegacyMetadataMigration() = delete;

    using DirectoryProvider = std::function<std::optional<QString>()>;

    // The user's documents folder (QStandardPaths::DocumentsLocation); none when there is none.
    static std::optional<QString> systemDocumentsDirectory();

    // One job per legacy file, in this order: accounts_metadata.json, accounts_folders.json
    // (account blobs), then vault_passwords_metadata.json, vault_certificates_metadata.json,
    // vault_notes_metadata.json, vault_sshkeys_metadata.json and vault_folders.json (vault
    // blobs), each inside `baseDirectory`, or the documents folder when none is given. No folder
    // at all gives no jobs.
    static QList<LegacyMetadataMigrationJob> makeJobs(
        const std::optional<QString>& baseDirectory, std::shared_ptr<LegacyMetadataMigrationKeychain> accountKeychain,
        std::shared_ptr<LegacyMetadataMigrationKeychain> vaultKeychain,
        const DirectoryProvider& documentsDirectory = systemDocumentsDirectory);

    // One report per job, in order; a failing job does not stop the later ones. Never throws.
    static QList<LegacyMetadataMigrationReport> run(const QList<LegacyMetadataMigrationJob>& jobs);

    // Throws the failure of the step that failed (FileError, KeychainError,
    // LegacyMetadataMigrationError); the file then stays unless it was already deleted.
    static LegacyMetadataMigrationOutcome migrate(const LegacyMetadataMigrationJob& job);

    // Whether data counts as holding something: not for no data, only white space, or an empty
    // JSON array or object; yes for any other JSON array or object and for anything that is not
    // such JSON.
    static bool hasContent(const std::optional<QByteArray>& data);

    // Throws LegacyMetadataMigrationError::undecodable unless `data` decodes as `format`.
    static void checkDecodes(LegacyMetadataMigrationJob::Format format, const QByteArray& data);
};

} // namespace kestrow
