#pragma once

#include "AuthenticatorData/ImportExportService.h"

#include "core/VaultItemType.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrow {

class VaultRepository;

enum class VaultImportExportErrorCode {
    unsupportedVersion,
    typeMismatch,
    fileReadError,
    fileWriteError,
    itemSaveFailed,
    invalidJSON,
    invalidFolderPath,
    unsupportedFormat,
};

class VaultImportExportError final : public CodedError<VaultImportExportErrorCode> {
public:
    // "Unsupported vault export version: <n>"
    static VaultImportExportError unsupportedVersion(std::int64_t version);
    // "Selected type <Plural> does not match file type <Plural>"
    static VaultImportExportError typeMismatch(VaultItemType expected, VaultItemType actual);
    // "Failed to read file: <cause>"
    static VaultImportExportError fileReadError(const QString& cause);
    // "Failed to write file: <cause>"
    static VaultImportExportError fileWriteError(const QString& cause);
    // "Failed to save imported <Plural> item to Keychain: <cause>"
    static VaultImportExportError itemSaveFailed(VaultItemType type, const QString& cause);
    // "Invalid JSON format"
    static VaultImportExportError invalidJSON();
    // "Invalid folder path"
    static VaultImportExportError invalidFolderPath();
    // "Unsupported vault export format"
    static VaultImportExportError unsupportedFormat();

private:
    using CodedError::CodedError;
};

// What an export file holds: the items of one kind, or every kind.
struct VaultImportPayloadKind {
    std::optional<VaultItemType> item; // none: the all-kinds file

    bool isAll() const { return !item; }
    bool operator==(const VaultImportPayloadKind&) const = default;
};

enum class VaultImportConflictPolicy { keepExisting, overwriteExisting };

struct VaultImportPreview {
    qsizetype totalItems = 0;
    qsizetype duplicateCount = 0; // items whose id the vault holds with its secret stored

    bool operator==(const VaultImportPreview&) const = default;
};

// The vault's JSON exchange files, secrets included:
//   one kind   {"exportedAt", "format": "kestrow.vault.export", "itemType", "items": [...], "version": 1}
//   all kinds  {"apiKeys", "certificates", "exportedAt", "format": "kestrow.vault.export.all",
//               "passwords", "secureNotes", "sshKeys", "version": 1}
// Each item is its record's own JSON form (dates ISO 8601 at whole seconds, bytes Base64); files
// are written with two-space indentation and every object's keys sorted; readers take any order
// and ignore unknown keys. An SSH key's passphrase is never exported.
//
// Main thread only, like the repository it works on. Export reloads the vault first; import
// loads it, decodes the whole file before writing anything, and stores each kind in one batch
// (see VaultRepositoryAccess::importBatch), keeping the file's ids.
class VaultImportExportService {
public:
    static inline const QString kFormat = QStringLiteral("kestrow.vault.export");
    static inline const QString kAllFormat = QStringLiteral("kestrow.vault.export.all");
    static constexpr std::int64_t kVersion = 1;

    // --- Export ------------------------------------------------------------------------------
    // An item whose secret cannot be read is left out and logged ("Failed to export password
    // item <ID>: <error>"); its name goes to `omitted`, as does a certificate exported without a
    // private key it has but could not read.
    static QByteArray exportItems(VaultItemType type, VaultRepository& repository, ExportOmissions* omitted = nullptr);
    static QByteArray exportAllItems(VaultRepository& repository, ExportOmissions* omitted = nullptr);
    // The items in the (normalised) folder or below it; invalidFolderPath before anything is
    // loaded when the path normalises to nothing. Without a kind, an all-kinds file.
    static QByteArray exportFolderItems(const QString& folderPath, std::optional<VaultItemType> type,
                                        VaultRepository& repository, ExportOmissions* omitted = nullptr);
    // Written atomically, 0600.
    static void exportItemsToFile(const QString& path, VaultItemType type, VaultRepository& repository,
                                  ExportOmissions* omitted = nullptr);

    // --- Import ------------------------------------------------------------------------------
    static VaultImportPayloadKind detectPayloadKind(const QByteArray& data);
    // Detects the kind first (a failure loads nothing), then imports all or one kind.
    static int importData(const QByteArray& data, VaultRepository& repository, VaultImportConflictPolicy policy,
                          ImportAccess access = ImportAccess::asInFile);
    static int importAllItems(const QByteArray& data, VaultRepository& repository, VaultImportConflictPolicy policy,
                              ImportAccess access = ImportAccess::asInFile);
    static int importItems(VaultItemType type, const QByteArray& data, VaultRepository& repository,
                           VaultImportConflictPolicy policy, ImportAccess access = ImportAccess::asInFile);
    static int importFromFile(const QString& path, VaultItemType type, VaultRepository& repository,
                              VaultImportConflictPolicy policy, ImportAccess access = ImportAccess::asInFile);

    static VaultImportPreview previewImport(const QByteArray& data, VaultRepository& repository);
    static VaultImportPreview previewKindImport(VaultItemType type, const QByteArray& data,
                                                VaultRepository& repository);
    static VaultImportPreview previewImportFromFile(const QString& path, VaultItemType type,
                                                    VaultRepository& repository);

    // The file's whole bytes (fileReadError), at most ImportExportService::kMaxImportFileSize.
    static QByteArray readFile(const QString& path);
    // Two-space indentation of Qt's indented JSON (which sorts keys and indents by four).
    static QByteArray prettyJson(const QJsonObject& object);
};

} // namespace kestrow
