#pragma once

#include "AuthenticatorData/AccountKeychainStoring.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

class AccountRepository;
class CoreLogger;

enum class ImportExportErrorCode {
    invalidUUID,
    fileReadError,
    fileWriteError,
    invalidSecret,
    invalidJSON, // the export could not be encoded, or the file does not decode
    invalidPeriod,
    invalidDigits,
};

class ImportExportError final : public CodedError<ImportExportErrorCode> {
public:
    // "Invalid UUID format: <text>"
    static ImportExportError invalidUUID(const QString& text);
    // "Failed to read file: <cause>"
    static ImportExportError fileReadError(const QString& cause);
    // "Failed to write file: <cause>"
    static ImportExportError fileWriteError(const QString& cause);
    // "Invalid Base64 encoded secret"
    static ImportExportError invalidSecret();
    // "Invalid JSON format"
    static ImportExportError invalidJSON();
    // "Invalid period: a whole number of seconds above zero is needed"
    static ImportExportError invalidPeriod();
    // "Invalid digits: from 1 to 10 are allowed"
    static ImportExportError invalidDigits();

private:
    using CodedError::CodedError;
};

// What an import does with an account whose id is already stored.
enum class AccountImportConflictPolicy { keepExisting, overwriteExisting };

// Whether imported accounts keep the access the file implies (the command-line switch on, as for
// an account added by hand) or come in with it off, for a file that arrived from outside.
enum class ImportAccess { asInFile, lowered };

struct AccountImportPreview {
    qsizetype totalItems = 0;
    qsizetype duplicateIDCount = 0;

    qsizetype newItemCount() const { return totalItems > duplicateIDCount ? totalItems - duplicateIDCount : 0; }
    bool operator==(const AccountImportPreview&) const = default;
};

// One item of a file that could not be imported: its place in the file (from 0), what it names
// and why. The message never quotes the secret.
struct ImportItemFailure {
    qsizetype index = 0;
    QString name;
    QString message;

    bool operator==(const ImportItemFailure&) const = default;
};

struct AccountImportResult {
    qsizetype imported = 0;
    qsizetype skipped = 0;
    QList<ImportItemFailure> failures;

    bool operator==(const AccountImportResult&) const = default;
};

// An export that could not include everything: the names of what was left out, in order.
struct ExportOmissions {
    QStringList names;
    bool isEmpty() const { return names.isEmpty(); }
};

// The account export: one JSON file holding every authenticator account with its secret, as
// {"items": [...]}, keys sorted, two-space indentation, no format name, version or date. Its
// readers (an import, another tool) depend on the keys and value forms, not on the white space.
//
// An account is written with:
//   primary   the id as an upper-case UUID text
//   account   the label; issuer; icon and folderPath only when present
//   secret    the raw secret bytes as Base64 (standard alphabet, padded, one line)
//   period    whole seconds, any fraction dropped
//   added     the creation time, e.g. "2026-03-01T09:30:00.000Z"
//   algorithm "sha1", "sha256" or "sha512"; digits always
//   type      "totp", or "hotp" with its counter
//   favorite, isExcludedFromWatch only when true; hosts only when not empty
// The last-used time, the CLI flag, the scraped flag and the colour are not exported.
class ImportExportService {
public:
    // The export of `accounts` in their order, each secret read from `secrets` under the
    // account's upper-case id. An account whose secret cannot be read is left out and logged
    // ("Failed to export account <ID>: <error>"), never failing the export; with none left the
    // file holds an empty list. A value JSON cannot carry (a period that is not finite or out of
    // range) fails with invalidJSON. The bytes hold secrets: the caller wipes them after use.
    // `omitted`, when given, receives "issuer - label" of each account left out.
    static QByteArray exportAccounts(const QList<AccountMetadata>& accounts, AccountKeychainStoring& secrets,
                                     CoreLogger* logger = nullptr, ExportOmissions* omitted = nullptr);

    // The repository's accounts as held (not reloaded first), with their secrets.
    static QByteArray exportAccounts(AccountRepository& repository, ExportOmissions* omitted = nullptr);

    // Imports an account export. The repository's state is loaded first (its failure ends the
    // import before anything is read); a file that does not decode as a whole, or in which a
    // required key is missing or has the wrong type, fails with invalidJSON and imports nothing.
    // Each item then:
    //   - fails alone, reported by index, for a bad id, secret, period or digits count;
    //   - with a stored id: is overwritten (overwriteExisting) or skipped (keepExisting);
    //   - with a new id but the issuer and label (letter case ignored) or the secret of a stored
    //     account: is skipped under either policy;
    //   - is otherwise added, all new ones in one batch.
    // `algorithm` and `type` are read regardless of letter case; an absent or unknown text is
    // SHA-1 and TOTP. A failed overwrite is logged and counted as a failure; a failed batch add
    // throws the repository's error (overwrites already done stay). After the summary line the
    // accounts-changed notice is posted once when anything was imported.
    static AccountImportResult importAccounts(const QByteArray& data, AccountRepository& repository,
                                              AccountImportConflictPolicy policy,
                                              ImportAccess access = ImportAccess::asInFile);
    // The items of the file and how many carry the id of an account as held; nothing else is
    // checked. invalidJSON as for the import.
    static AccountImportPreview previewImport(const QByteArray& data, const AccountRepository& repository);

    // The same through a file: written atomically 0600 (fileWriteError), read whole
    // (fileReadError).
    static void exportAccountsToFile(const QString& path, AccountRepository& repository,
                                     ExportOmissions* omitted = nullptr);
    static AccountImportResult importAccountsFromFile(const QString& path, AccountRepository& repository,
                                                      AccountImportConflictPolicy policy,
                                                      ImportAccess access = ImportAccess::asInFile);
    static AccountImportPreview previewImportFromFile(const QString& path, const AccountRepository& repository);

    // The largest file an import reads: far above any real vault, small enough to hold in memory.
    static constexpr qint64 kMaxImportFileSize = 256LL * 1024 * 1024;

    // Reads an export file whole into `bytes`; the cause of the failure when it cannot (a
    // missing file, one larger than kMaxImportFileSize, a read error), which the callers' own
    // "Failed to read file: " errors carry.
    static std::optional<QString> readExportFile(const QString& path, QByteArray& bytes);
};

} // namespace kestrow
