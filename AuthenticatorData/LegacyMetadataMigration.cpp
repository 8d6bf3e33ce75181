/*
 * Moves metadata from legacy files into the keychain, one job per file, and deletes each file once
 * its data is there or it proves to hold nothing. makeJobs builds the jobs from a fixed table, run
 * passes them one by one to migrate, and migrate checks the content, decodes it as a trial, saves
 * it inside a keychain transaction and then removes the file. A file that does not decode stops
 * its job before the keychain or the file is touched. Running it again is harmless to data already
 * moved, because keychain content takes precedence over the file.
 */
#include "AuthenticatorData/LegacyMetadataMigration.h"

#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/LegacyMetadataMigrationError.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/AccountBlobJson.h"

#include "core/JsonDecoding.h"
#include "core/VaultItemType.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStandardPaths>

namespace kestrow {

namespace {

using Format = LegacyMetadataMigrationJob::Format;

// One legacy file and the keychain key its data goes to. `isAccount` chooses between the account
// and the vault keychain, and `format` chooses the trial decoder.
struct Row {
    const char* fileName;
    const char* keychainKey;
    bool isAccount;
    Format format;
};

// Tombstones and API keys never had legacy files.
constexpr Row kRows[] = {
    {AccountMetadataStore::kMetadataFileName, AccountMetadataStore::kMetadataKey, true, Format::accountMetadata},
    {AccountMetadataStore::kFoldersFileName, AccountMetadataStore::kFoldersKey, true, Format::accountFolders},
    {VaultMetadataStore::kPasswordsFileName, VaultMetadataStore::kPasswordsKey, false, Format::vaultPasswords},
    {VaultMetadataStore::kCertificatesFileName, VaultMetadataStore::kCertificatesKey, false, Format::vaultCertificates},
    {VaultMetadataStore::kNotesFileName, VaultMetadataStore::kNotesKey, false, Format::vaultNotes},
    {VaultMetadataStore::kSSHKeysFileName, VaultMetadataStore::kSSHKeysKey, false, Format::vaultSSHKeys},
    {VaultMetadataStore::kFoldersFileName, VaultMetadataStore::kFoldersKey, false, Format::vaultFolders},
};

QString describe(Format format)
{
    switch (format) {
    case Format::accountMetadata:
        return QStringLiteral("account metadata");
    case Format::accountFolders:
        return QStringLiteral("account folders");
    case Format::vaultPasswords:
        return QStringLiteral("password metadata");
    case Format::vaultCertificates:
        return QStringLiteral("certificate metadata");
    case Format::vaultNotes:
        return QStringLiteral("note metadata");
    case Format::vaultSSHKeys:
        return QStringLiteral("SSH key metadata");
    case Format::vaultFolders:
        return QStringLiteral("vault folders");
    }
    return QStringLiteral("metadata");
}

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return.
bool isJsonWhitespace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Builds each record only to see whether it decodes and drops the result; a bad record shows
// itself by the exception of fromJson. The same holds for the other decoders here.
template <typename Record>
void decodeRecords(const QByteArray& data)
{
    for (const QJsonValue& value : accountblob::parseArray(data)) {
        if (!value.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QString());
        Record::fromJson(value.toObject());
    }
}

// Throws at the first entry that is not a string, carrying `key` to say where it was; an empty
// array passes.
void decodeStrings(const QJsonArray& array, const QString& key)
{
    for (const QJsonValue& value : array)
        if (!value.isString())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
}

// The vault folder blob as the vault metadata store reads it: an object from a kind's raw value
// to its folder paths (other keys ignored), or a plain array of paths.
void decodeVaultFolders(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString());
    if (document.isArray()) {
        decodeStrings(document.array(), QString());
        return;
    }
    if (!document.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString());
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!vaultItemTypeFromRawValue(it.key()))
            continue;
        if (!it.value().isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, it.key());
        decodeStrings(it.value().toArray(), it.key());
    }
}

void decode(Format format, const QByteArray& data)
{
    switch (format) {
    case Format::accountMetadata:
        AccountMetadata::decodeList(data);
        return;
    case Format::accountFolders:
        decodeStrings(accountblob::parseArray(data), QString());
        return;
    case Format::vaultPasswords:
        decodeRecords<PasswordMetadata>(data);
        return;
    case Format::vaultCertificates:
        decodeRecords<CertificateMetadata>(data);
        return;
    case Format::vaultNotes:
        decodeRecords<SecureNoteMetadata>(data);
        return;
    case Format::vaultSSHKeys:
        decodeRecords<SSHKeyMetadata>(data);
        return;
    case Format::vaultFolders:
        decodeVaultFolders(data);
        return;
    }
}

// A failed removal is an error only if the file is still there afterwards, so a file that
// something else deleted in the meantime counts as removed.
void removeFile(const QString& path)
{
    QFile file(path);
    if (file.remove() || !QFileInfo::exists(path))
        return;
    throw LegacyMetadataMigrationError::removeFailed(path);
}

} // namespace

std::optional<QString> LegacyMetadataMigration::systemDocumentsDirectory()
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty path must not go on to makeJobs, where QDir would take it as the current directory.
    if (directory.isEmpty())
        return std::nullopt;
    return directory;
}

QList<LegacyMetadataMigrationJob> LegacyMetadataMigration::makeJobs(
    const std::optional<QString>& baseDirectory, std::shared_ptr<LegacyMetadataMigrationKeychain> accountKeychain,
    std::shared_ptr<LegacyMetadataMigrationKeychain> vaultKeychain, const DirectoryProvider& documentsDirectory)
{
    // A given base directory wins and the provider is then not called. With neither a directory
    // nor a provider there is no base, and the job list stays empty.
    const std::optional<QString> base =
        baseDirectory ? baseDirectory : (documentsDirectory ? documentsDirectory() : std::nullopt);
    QList<LegacyMetadataMigrationJob> jobs;
    if (!base)
        return jobs;
    const QDir directory(*base);
    for (const Row& row : kRows)
        jobs.append(LegacyMetadataMigrationJob{directory.filePath(QString::fromLatin1(row.fileName)),
                                               QString::fromLatin1(row.keychainKey),
                                               row.isAccount ? accountKeychain : vaultKeychain, row.format});
    return jobs;
}

// Tells whether there is anything worth keeping. No data, white space alone, "[]" and "{}" count
// as empty; "[1]" has content, and so has text that does not parse. For " [] " the trimming leaves
// "[]", which parses to an empty array and gives false.
bool LegacyMetadataMigration::hasContent(const std::optional<QByteArray>& data)
{
    if (!data)
        return false;
    qsizetype begin = 0;
    qsizetype end = data->size();
    while (begin < end && isJsonWhitespace(data->at(begin)))
        ++begin;
    while (end > begin && isJsonWhitespace(data->at(end - 1)))
        --end;
    if (begin == end)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data->mid(begin, end - begin), &error);
    // Data that is not such JSON counts as content, so it is never thrown away as empty.
    if (error.error != QJsonParseError::NoError)
        return true;
    if (document.isArray())
        return !document.array().isEmpty();
    if (document.isObject())
        return !document.object().isEmpty();
    return true;
}

// Runs the decoder of the format and rewords a JsonDecodingError as a migration error that names
// the kind of data; other exceptions pass through unchanged.
void LegacyMetadataMigration::checkDecodes(Format format, const QByteArray& data)
{
    try {
        decode(format, data);
    } catch (const JsonDecodingError& error) {
        // Vault folders may be an object or an array, so their invalidJson gets a text naming both
        // forms. A type mismatch inside them is still described by accountblob::describe.
        const bool objectForm = format == Format::vaultFolders && error.code() == JsonDecodingErrorCode::invalidJson;
        throw LegacyMetadataMigrationError::undecodable(
            describe(format),
            objectForm ? QStringLiteral("The data is not a valid JSON object or array") : accountblob::describe(error));
    }
}

// Handles one file. With content in the file and none in the keychain it saves and answers
// migrated; with content in the keychain it answers alreadyMigrated and leaves that value as it
// is; with neither it answers nothingToDo. In all three cases the file is then deleted, so a file
// holding just "[]" disappears without a save. An exception on the way leaves the file in place.
LegacyMetadataMigrationOutcome LegacyMetadataMigration::migrate(const LegacyMetadataMigrationJob& job)
{
    if (!QFileInfo::exists(job.fileURL))
        return LegacyMetadataMigrationOutcome::nothingToDo;
    const std::optional<QByteArray> data = files::readFileIfExists(job.fileURL);
    // Covers a file that vanished after the check above; there is nothing to save or delete then.
    if (!data)
        return LegacyMetadataMigrationOutcome::nothingToDo;
    const bool fileHasContent = hasContent(data);
    // Read and decoded before anything else, so a file we cannot understand is neither copied
    // into the keychain nor deleted.
    if (fileHasContent)
        checkDecodes(job.format, *data);

    LegacyMetadataMigrationOutcome outcome = LegacyMetadataMigrationOutcome::nothingToDo;
    // The load and the save share one transaction, so the decision to write rests on the value
    // read inside it. A return in the body leaves only the lambda, and the file removal below
    // still follows.
    job.keychain->transaction([&] {
        if (hasContent(job.keychain->load(job.keychainKey))) {
            outcome = LegacyMetadataMigrationOutcome::alreadyMigrated;
            return;
        }
        if (!fileHasContent)
            return;
        // Saves the bytes as read, white space included; the trial decoding changed nothing in
        // them.
        job.keychain->save(*data, job.keychainKey);
        outcome = LegacyMetadataMigrationOutcome::migrated;
    });
    // A failed deletion after a save leaves the data in the keychain; the next run finds it there
    // and deletes the file as already migrated.
    removeFile(job.fileURL);
    return outcome;
}

// Gives one report per job, in job order. A failing job is recorded and the loop goes on, so one
// unreadable file does not hold up the others.
QList<LegacyMetadataMigrationReport> LegacyMetadataMigration::run(const QList<LegacyMetadataMigrationJob>& jobs)
{
    QList<LegacyMetadataMigrationReport> reports;
    reports.reserve(jobs.size());
    for (const LegacyMetadataMigrationJob& job : jobs) {
        LegacyMetadataMigrationReport report{job.fileURL, job.keychainKey, std::nullopt, std::nullopt};
        try {
            // The outcome is set only when migrate returns, so a report has either an outcome or
            // an error text. If the save worked but the deletion failed, it shows the error, and
            // the next run reports alreadyMigrated once the deletion succeeds.
            report.outcome = migrate(job);
        } catch (const Error& error) {
            report.errorDescription = error.message();
        } catch (const std::exception& error) {
            report.errorDescription = QString::fromLocal8Bit(error.what());
        }
        reports.append(std::move(report));
    }
    return reports;
}

} // namespace kestrow
