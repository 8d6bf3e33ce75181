#include "AuthenticatorData/VaultImportExportService.h"

#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

#include "core/CoreLogger.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrow {

namespace {

using Type = VaultItemType;
using A = VaultRepositoryAccess;

// The wording each kind's log lines use.
QString noun(Type type)
{
    switch (type) {
    case Type::password:
        return QStringLiteral("password");
    case Type::apiKey:
        return QStringLiteral("API key");
    case Type::certificate:
        return QStringLiteral("certificate");
    case Type::secureNote:
        return QStringLiteral("secure note");
    case Type::sshKey:
        return QStringLiteral("SSH key");
    }
    return {};
}

// The field of the all-kinds file that holds a kind.
QString allField(Type type)
{
    switch (type) {
    case Type::password:
        return QStringLiteral("passwords");
    case Type::apiKey:
        return QStringLiteral("apiKeys");
    case Type::certificate:
        return QStringLiteral("certificates");
    case Type::secureNote:
        return QStringLiteral("secureNotes");
    case Type::sshKey:
        return QStringLiteral("sshKeys");
    }
    return {};
}

template <typename Record>
QString nameOf(const Record& record)
{
    if constexpr (requires { record.title; })
        return record.title;
    else
        return record.name;
}

CoreLogger& log() { return CoreLogger::shared(); }

[[noreturn]] void badJson() { throw VaultImportExportError::invalidJSON(); }

QJsonObject parseTopLevel(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        badJson();
    return document.object();
}

std::int64_t integerField(const QJsonObject& object, const QString& key)
{
    try {
        return json::requireInteger(object, key);
    } catch (const JsonDecodingError&) {
        badJson();
    }
}

QString textField(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        badJson();
    return value.toString();
}

// The optional itemType of a header; a text that names no kind does not decode.
std::optional<Type> itemTypeField(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("itemType"));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        badJson();
    const auto type = vaultItemTypeFromRawValue(value.toString());
    if (!type)
        badJson();
    return type;
}

template <Type Kind>
QList<typename VaultKind<Kind>::Item> decodeItems(const QJsonObject& object, const QString& key, bool required)
{
    using Item = typename VaultKind<Kind>::Item;
    const QJsonValue value = object.value(key);
    QList<Item> items;
    if (value.isUndefined() && !required)
        return items;
    if (!value.isArray())
        badJson();
    const QJsonArray array = value.toArray();
    items.reserve(array.size());
    try {
        for (const QJsonValue& element : array) {
            if (!element.isObject())
                badJson();
            items.append(Item::fromJson(element.toObject()));
        }
    } catch (const JsonDecodingError&) {
        // The decoder's error names only the key; the item's values may be secrets.
        badJson();
    }
    return items;
}

// A one-kind file for the selected kind: header checks, then the items.
template <Type Kind>
QList<typename VaultKind<Kind>::Item> decodeContainer(const QByteArray& data)
{
    const QJsonObject object = parseTopLevel(data);
    const QString format = textField(object, QStringLiteral("format"));
    const std::int64_t version = integerField(object, QStringLiteral("version"));
    const std::optional<Type> itemType = itemTypeField(object);
    if (!itemType)
        badJson();
    if (format != VaultImportExportService::kFormat)
        throw VaultImportExportError::unsupportedFormat();
    if (version != VaultImportExportService::kVersion)
        throw VaultImportExportError::unsupportedVersion(version);
    if (*itemType != Kind)
        throw VaultImportExportError::typeMismatch(Kind, *itemType);
    textField(object, QStringLiteral("exportedAt"));
    return decodeItems<Kind>(object, QStringLiteral("items"), true);
}

struct AllItems {
    QList<PasswordItem> passwords;
    QList<APIKeyItem> apiKeys;
    QList<CertificateItem> certificates;
    QList<SecureNoteItem> secureNotes;
    QList<SSHKeyItem> sshKeys;
};

AllItems decodeAllContainer(const QByteArray& data)
{
    const QJsonObject object = parseTopLevel(data);
    const QString format = textField(object, QStringLiteral("format"));
    const std::int64_t version = integerField(object, QStringLiteral("version"));
    textField(object, QStringLiteral("exportedAt"));
    AllItems all;
    all.passwords = decodeItems<Type::password>(object, allField(Type::password), true);
    all.apiKeys = decodeItems<Type::apiKey>(object, allField(Type::apiKey), false);
    all.certificates = decodeItems<Type::certificate>(object, allField(Type::certificate), true);
    all.secureNotes = decodeItems<Type::secureNote>(object, allField(Type::secureNote), true);
    all.sshKeys = decodeItems<Type::sshKey>(object, allField(Type::sshKey), true);
    if (format != VaultImportExportService::kAllFormat)
        throw VaultImportExportError::unsupportedFormat();
    if (version != VaultImportExportService::kVersion)
        throw VaultImportExportError::unsupportedVersion(version);
    return all;
}

template <Type Kind>
int importKind(VaultRepository& repository, QList<typename VaultKind<Kind>::Item> items,
               VaultImportConflictPolicy policy, ImportAccess access)
{
    using Item = typename VaultKind<Kind>::Item;
    A::ImportBatch<Kind> batch;
    batch.overwriteExisting = policy == VaultImportConflictPolicy::overwriteExisting;
    if (access == ImportAccess::lowered) {
        // A file from outside never widens what reaches the vault's items: the command-line
        // switch comes in off, and an SSH key asks every time, on every host.
        batch.adjust = [](Item& item) {
            item.isCliEnabled = false;
            if constexpr (Kind == Type::sshKey) {
                item.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
                item.boundHosts.clear();
            }
        };
    }
    batch.failed = [](const Item& item, bool overwrite, const Error& error) {
        log().error((overwrite ? QStringLiteral("Failed to overwrite ") : QStringLiteral("Failed to import ")) + noun(Kind) +
                    QStringLiteral(" item ") + json::uuidText(item.id) + QStringLiteral(": ") + error.message());
        return std::make_exception_ptr(VaultImportExportError::itemSaveFailed(Kind, error.message()));
    };
    return A::importBatch<Kind>(repository, std::move(items), batch);
}

int importOneKind(Type type, const QByteArray& data, VaultRepository& repository, VaultImportConflictPolicy policy,
                  ImportAccess access)
{
    switch (type) {
    case Type::password:
        return importKind<Type::password>(repository, decodeContainer<Type::password>(data), policy, access);
    case Type::apiKey:
        return importKind<Type::apiKey>(repository, decodeContainer<Type::apiKey>(data), policy, access);
    case Type::certificate:
        return importKind<Type::certificate>(repository, decodeContainer<Type::certificate>(data), policy, access);
    case Type::secureNote:
        return importKind<Type::secureNote>(repository, decodeContainer<Type::secureNote>(data), policy, access);
    case Type::sshKey:
        return importKind<Type::sshKey>(repository, decodeContainer<Type::sshKey>(data), policy, access);
    }
    return 0;
}

template <Type Kind>
VaultImportPreview previewItems(VaultRepository& repository, const QList<typename VaultKind<Kind>::Item>& items)
{
    const QSet<QUuid> stored = A::idsWithStoredSecrets<Kind>(repository);
    VaultImportPreview preview;
    preview.totalItems = items.size();
    for (const auto& item : items)
        if (stored.contains(item.id))
            ++preview.duplicateCount;
    return preview;
}

VaultImportPreview previewOneKind(Type type, const QByteArray& data, VaultRepository& repository)
{
    switch (type) {
    case Type::password:
        return previewItems<Type::password>(repository, decodeContainer<Type::password>(data));
    case Type::apiKey:
        return previewItems<Type::apiKey>(repository, decodeContainer<Type::apiKey>(data));
    case Type::certificate:
        return previewItems<Type::certificate>(repository, decodeContainer<Type::certificate>(data));
    case Type::secureNote:
        return previewItems<Type::secureNote>(repository, decodeContainer<Type::secureNote>(data));
    case Type::sshKey:
        return previewItems<Type::sshKey>(repository, decodeContainer<Type::sshKey>(data));
    }
    return {};
}

template <Type Kind>
QJsonArray collectJson(VaultRepository& repository, const std::optional<QString>& folder, ExportOmissions* omitted)
{
    using Metadata = typename VaultKind<Kind>::Metadata;
    QList<typename VaultKind<Kind>::Item> items = A::collect<Kind>(
        repository, folder,
        [&](const Metadata& record, const Error& error) {
            log().error(QStringLiteral("Failed to export ") + noun(Kind) + QStringLiteral(" item ") +
                        json::uuidText(record.id) + QStringLiteral(": ") + error.message());
            if (omitted)
                omitted->names.append(nameOf(record));
        },
        [&](const Metadata& record) {
            if (omitted)
                omitted->names.append(nameOf(record) + QStringLiteral(" (private key)"));
        });
    QJsonArray array;
    for (auto& item : items) {
        array.append(item.toJson());
        VaultKind<Kind>::wipe(item);
    }
    return array;
}

QJsonArray collectKind(Type type, VaultRepository& repository, const std::optional<QString>& folder,
                       ExportOmissions* omitted)
{
    switch (type) {
    case Type::password:
        return collectJson<Type::password>(repository, folder, omitted);
    case Type::apiKey:
        return collectJson<Type::apiKey>(repository, folder, omitted);
    case Type::certificate:
        return collectJson<Type::certificate>(repository, folder, omitted);
    case Type::secureNote:
        return collectJson<Type::secureNote>(repository, folder, omitted);
    case Type::sshKey:
        return collectJson<Type::sshKey>(repository, folder, omitted);
    }
    return {};
}

QByteArray encodeItemContainer(Type type, QJsonArray items, const QDateTime& now)
{
    QJsonObject container{
        {QStringLiteral("format"), VaultImportExportService::kFormat},
        {QStringLiteral("version"), qint64(VaultImportExportService::kVersion)},
        {QStringLiteral("itemType"), rawValue(type)},
        {QStringLiteral("exportedAt"), json::encodeDate(now)},
        {QStringLiteral("items"), std::move(items)},
    };
    return VaultImportExportService::prettyJson(container);
}

QByteArray encodeAllContainer(VaultRepository& repository, const std::optional<QString>& folder,
                              ExportOmissions* omitted)
{
    QJsonObject container;
    for (const Type type : kAllVaultItemTypes)
        container.insert(allField(type), collectKind(type, repository, folder, omitted));
    container.insert(QStringLiteral("format"), VaultImportExportService::kAllFormat);
    container.insert(QStringLiteral("version"), qint64(VaultImportExportService::kVersion));
    container.insert(QStringLiteral("exportedAt"), json::encodeDate(A::now(repository)));
    return VaultImportExportService::prettyJson(container);
}

} // namespace

VaultImportExportError VaultImportExportError::unsupportedVersion(std::int64_t version)
{
    return VaultImportExportError(VaultImportExportErrorCode::unsupportedVersion,
                                  QStringLiteral("Unsupported vault export version: %1").arg(version));
}

VaultImportExportError VaultImportExportError::typeMismatch(VaultItemType expected, VaultItemType actual)
{
    return VaultImportExportError(VaultImportExportErrorCode::typeMismatch,
                                  QStringLiteral("Selected type ") + displayName(expected) +
                                      QStringLiteral(" does not match file type ") + displayName(actual));
}

VaultImportExportError VaultImportExportError::fileReadError(const QString& cause)
{
    return VaultImportExportError(VaultImportExportErrorCode::fileReadError, QStringLiteral("Failed to read file: ") + cause);
}

VaultImportExportError VaultImportExportError::fileWriteError(const QString& cause)
{
    return VaultImportExportError(VaultImportExportErrorCode::fileWriteError,
                                  QStringLiteral("Failed to write file: ") + cause);
}

VaultImportExportError VaultImportExportError::itemSaveFailed(VaultItemType type, const QString& cause)
{
    return VaultImportExportError(VaultImportExportErrorCode::itemSaveFailed,
                                  QStringLiteral("Failed to save imported ") + displayName(type) +
                                      QStringLiteral(" item to Keychain: ") + cause);
}

VaultImportExportError VaultImportExportError::invalidJSON()
{
    return VaultImportExportError(VaultImportExportErrorCode::invalidJSON, QStringLiteral("Invalid JSON format"));
}

VaultImportExportError VaultImportExportError::invalidFolderPath()
{
    return VaultImportExportError(VaultImportExportErrorCode::invalidFolderPath, QStringLiteral("Invalid folder path"));
}

VaultImportExportError VaultImportExportError::unsupportedFormat()
{
    return VaultImportExportError(VaultImportExportErrorCode::unsupportedFormat,
                                  QStringLiteral("Unsupported vault export format"));
}

QByteArray VaultImportExportService::prettyJson(const QJsonObject& object)
{
    const QByteArray indented = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QByteArray out;
    out.reserve(indented.size());
    // A JSON string never holds a raw line break, so every line starts with structure alone.
    qsizetype start = 0;
    while (start < indented.size()) {
        qsizetype end = indented.indexOf('\n', start);
        if (end < 0)
            end = indented.size();
        qsizetype spaces = 0;
        while (start + spaces < end && indented[start + spaces] == ' ')
            ++spaces;
        out.append(QByteArray(spaces / 2, ' '));
        out.append(QByteArrayView(indented).sliced(start + spaces, end - start - spaces));
        if (end < indented.size())
            out.append('\n');
        start = end + 1;
    }
    while (out.endsWith('\n'))
        out.chop(1);
    return out;
}

QByteArray VaultImportExportService::readFile(const QString& path)
{
    QByteArray bytes;
    if (const std::optional<QString> cause = ImportExportService::readExportFile(path, bytes))
        throw VaultImportExportError::fileReadError(*cause);
    return bytes;
}

QByteArray VaultImportExportService::exportItems(VaultItemType type, VaultRepository& repository,
                                                 ExportOmissions* omitted)
{
    repository.loadVaultStateAtDate(A::now(repository));
    return encodeItemContainer(type, collectKind(type, repository, std::nullopt, omitted), A::now(repository));
}

QByteArray VaultImportExportService::exportAllItems(VaultRepository& repository, ExportOmissions* omitted)
{
    repository.loadVaultStateAtDate(A::now(repository));
    return encodeAllContainer(repository, std::nullopt, omitted);
}

QByteArray VaultImportExportService::exportFolderItems(const QString& folderPath, std::optional<VaultItemType> type,
                                                       VaultRepository& repository, ExportOmissions* omitted)
{
    const std::optional<QString> folder = VaultRepository::normalizeFolderPath(folderPath);
    if (!folder)
        throw VaultImportExportError::invalidFolderPath();
    repository.loadVaultStateAtDate(A::now(repository));
    if (type)
        return encodeItemContainer(*type, collectKind(*type, repository, folder, omitted), A::now(repository));
    return encodeAllContainer(repository, folder, omitted);
}

void VaultImportExportService::exportItemsToFile(const QString& path, VaultItemType type, VaultRepository& repository,
                                                 ExportOmissions* omitted)
{
    QByteArray data = exportItems(type, repository, omitted);
    try {
        files::writeFileAtomically(path, data, files::kPrivateFileMode);
    } catch (const FileError& error) {
        crypto::secureWipe(data);
        throw VaultImportExportError::fileWriteError(error.message());
    }
    crypto::secureWipe(data);
    log().info(QStringLiteral("Exported ") + rawValue(type) + QStringLiteral(" items to ") + path);
}

VaultImportPayloadKind VaultImportExportService::detectPayloadKind(const QByteArray& data)
{
    const QJsonObject object = parseTopLevel(data);
    const QString format = textField(object, QStringLiteral("format"));
    const std::int64_t version = integerField(object, QStringLiteral("version"));
    const std::optional<Type> itemType = itemTypeField(object);
    if (version != kVersion)
        throw VaultImportExportError::unsupportedVersion(version);
    if (format == kAllFormat)
        return {};
    if (format == kFormat) {
        if (!itemType)
            badJson();
        return {itemType};
    }
    throw VaultImportExportError::unsupportedFormat();
}

int VaultImportExportService::importData(const QByteArray& data, VaultRepository& repository,
                                         VaultImportConflictPolicy policy, ImportAccess access)
{
    const VaultImportPayloadKind kind = detectPayloadKind(data);
    if (kind.isAll())
        return importAllItems(data, repository, policy, access);
    return importItems(*kind.item, data, repository, policy, access);
}

int VaultImportExportService::importAllItems(const QByteArray& data, VaultRepository& repository,
                                             VaultImportConflictPolicy policy, ImportAccess access)
{
    repository.loadVaultStateAtDate(A::now(repository));
    AllItems all = decodeAllContainer(data);
    int count = importKind<Type::password>(repository, std::move(all.passwords), policy, access);
    count += importKind<Type::apiKey>(repository, std::move(all.apiKeys), policy, access);
    count += importKind<Type::certificate>(repository, std::move(all.certificates), policy, access);
    count += importKind<Type::secureNote>(repository, std::move(all.secureNotes), policy, access);
    count += importKind<Type::sshKey>(repository, std::move(all.sshKeys), policy, access);
    return count;
}

int VaultImportExportService::importItems(VaultItemType type, const QByteArray& data, VaultRepository& repository,
                                          VaultImportConflictPolicy policy, ImportAccess access)
{
    repository.loadVaultStateAtDate(A::now(repository));
    return importOneKind(type, data, repository, policy, access);
}

int VaultImportExportService::importFromFile(const QString& path, VaultItemType type, VaultRepository& repository,
                                             VaultImportConflictPolicy policy, ImportAccess access)
{
    QByteArray data = readFile(path);
    log().info(QStringLiteral("Importing ") + rawValue(type) + QStringLiteral(" items from ") + path);
    try {
        const int count = importItems(type, data, repository, policy, access);
        crypto::secureWipe(data);
        return count;
    } catch (...) {
        crypto::secureWipe(data);
        throw;
    }
}

VaultImportPreview VaultImportExportService::previewImport(const QByteArray& data, VaultRepository& repository)
{
    const VaultImportPayloadKind kind = detectPayloadKind(data);
    if (!kind.isAll())
        return previewKindImport(*kind.item, data, repository);
    repository.loadVaultStateAtDate(A::now(repository));
    const AllItems all = decodeAllContainer(data);
    const VaultImportPreview parts[] = {
        previewItems<Type::password>(repository, all.passwords),
        previewItems<Type::apiKey>(repository, all.apiKeys),
        previewItems<Type::certificate>(repository, all.certificates),
        previewItems<Type::secureNote>(repository, all.secureNotes),
        previewItems<Type::sshKey>(repository, all.sshKeys),
    };
    VaultImportPreview preview;
    for (const VaultImportPreview& part : parts) {
        preview.totalItems += part.totalItems;
        preview.duplicateCount += part.duplicateCount;
    }
    return preview;
}

VaultImportPreview VaultImportExportService::previewKindImport(VaultItemType type, const QByteArray& data,
                                                               VaultRepository& repository)
{
    repository.loadVaultStateAtDate(A::now(repository));
    return previewOneKind(type, data, repository);
}

VaultImportPreview VaultImportExportService::previewImportFromFile(const QString& path, VaultItemType type,
                                                                   VaultRepository& repository)
{
    QByteArray data = readFile(path);
    try {
        const VaultImportPreview preview = previewKindImport(type, data, repository);
        crypto::secureWipe(data);
        return preview;
    } catch (...) {
        crypto::secureWipe(data);
        throw;
    }
}

} // namespace kestrow
