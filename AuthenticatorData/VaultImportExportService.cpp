/*
 * Writes vault items to JSON export files and reads such files back, for one kind or for all five.
 * An export loads the repository's state, collects each kind as JSON text and joins the parts
 * under a header. An import or a preview first tries the one-pass reader through readFast(); when
 * that declines, Qt parses the file and the decode functions check it and name its error. Both
 * routes end in the same importKind() or previewItems() templates, reached through switches that
 * turn a runtime kind into a template argument. File contents and decoded items are wiped at
 * several steps because they hold secrets.
 */
#include "AuthenticatorData/VaultImportExportService.h"

#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/internal/IndentedJson.h"
#include "AuthenticatorData/internal/VaultExportText.h"
#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

#include "core/CoreLogger.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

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
    // Reached only by a value outside the enum. The switches here have no default case, so a
    // compiler that warns about unhandled enumerators points at each one when a kind is added.
    return {};
}

// The field of the all-kinds file that holds a kind.
QString allField(Type type)
{
    // Used for writing in encodeAllContainer() and for reading in decodeAllContainer(), so
    // changing a name here also changes which files can be read.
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

// Picks the field at compile time: a record that has a title is named by it, and any other must
// have a name or the template does not compile.
template <typename Record>
QString nameOf(const Record& record)
{
    if constexpr (requires { record.title; })
        return record.title;
    else
        return record.name;
}

CoreLogger& log()
{
    return CoreLogger::shared();
}

// Marked noreturn so that callers can use a value right after the check that guards it, without a
// return of their own.
[[noreturn]] void badJson()
{
    throw VaultImportExportError::invalidJSON();
}

// A document that parses but has an array at its top is refused like broken JSON, since everything
// after this reads named members.
QJsonObject parseTopLevel(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        badJson();
    return document.object();
}

// Turns the decoder's error into invalidJSON, so a header with a missing or unusable number fails
// with the same error type as the rest of the import.
std::int64_t integerField(const QJsonObject& object, const QString& key)
{
    try {
        return json::requireInteger(object, key);
    } catch (const JsonDecodingError&) {
        badJson();
    }
}

// A missing key gives an undefined value, which is no string either, so absent and wrongly typed
// fields fail alike.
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
    // Only an absent key counts as no kind. An explicit null is neither undefined nor a string and
    // fails at the next check.
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        badJson();
    const auto type = vaultItemTypeFromRawValue(value.toString());
    if (!type)
        badJson();
    return type;
}

// Decodes a whole list or throws: a single element that is no object or does not decode fails the
// file, so callers never hold part of a list.
template <Type Kind>
QList<typename VaultKind<Kind>::Item> decodeItems(const QJsonObject& object, const QString& key, bool required)
{
    using Item = typename VaultKind<Kind>::Item;
    const QJsonValue value = object.value(key);
    QList<Item> items;
    // Leniency covers an absent optional list alone; one that is present but not an array still
    // fails below.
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
QList<typename VaultKind<Kind>::Item> decodeContainer(const QJsonObject& object)
{
    // The fields are read before their values are judged, so a damaged header is reported as such
    // first. A file with a foreign format and no itemType gives invalidJSON, not
    // unsupportedFormat.
    const QString format = textField(object, QStringLiteral("format"));
    const std::int64_t version = integerField(object, QStringLiteral("version"));
    const std::optional<Type> itemType = itemTypeField(object);
    if (!itemType)
        badJson();
    if (format != VaultImportExportService::kFormat)
        throw VaultImportExportError::unsupportedFormat();
    if (version != VaultImportExportService::kVersion)
        throw VaultImportExportError::unsupportedVersion(version);
    // The file is sound but of another kind than the one chosen, and the error names both so that
    // the user can pick the right one.
    if (*itemType != Kind)
        throw VaultImportExportError::typeMismatch(Kind, *itemType);
    // The date only has to be present as text. Its value is neither parsed nor used, so an odd
    // date does not stop an import.
    textField(object, QStringLiteral("exportedAt"));
    return decodeItems<Kind>(object, QStringLiteral("items"), true);
}

using AllItems = vaultexport::Items;

// Decodes every list before it judges format and version, so a damaged or missing list is reported
// ahead of a foreign format or version. An itemType in the file is not looked at.
AllItems decodeAllContainer(const QJsonObject& object)
{
    const QString format = textField(object, QStringLiteral("format"));
    const std::int64_t version = integerField(object, QStringLiteral("version"));
    textField(object, QStringLiteral("exportedAt"));
    AllItems all;
    all.passwords = decodeItems<Type::password>(object, allField(Type::password), true);
    // The one list that may be absent; a file without it imports as one with no API keys.
    // readFast() makes the same exception, and the two have to agree.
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

// The point where both reading routes and all kinds meet: it turns the policy and the access level
// into batch settings and lets the repository store the items. Returns the count the batch gives.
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
    // Logs the failure under the item's id, not its name or contents, and hands back the typed
    // error as an exception pointer instead of throwing from inside the callback.
    batch.failed = [](const Item& item, bool overwrite, const Error& error) {
        log().error((overwrite ? QStringLiteral("Failed to overwrite ") : QStringLiteral("Failed to import ")) +
                    noun(Kind) + QStringLiteral(" item ") + json::uuidText(item.id) + QStringLiteral(": ") +
                    error.message());
        return std::make_exception_ptr(VaultImportExportError::itemSaveFailed(Kind, error.message()));
    };
    return A::importBatch<Kind>(repository, std::move(items), batch);
}

int importAll(AllItems all, VaultRepository& repository, VaultImportConflictPolicy policy, ImportAccess access)
{
    // The five kinds are stored in one transaction: the file's secrets reach the disk in one
    // commit rather than five. A kind that fails still ends the import there, with what was
    // stored before it kept and announced.
    int count = 0;
    A::writing(repository, [&] {
        // The order shows when a kind fails: an exception from certificates skips the secure notes
        // and SSH keys below it, and the sum built so far is not returned.
        count += importKind<Type::password>(repository, std::move(all.passwords), policy, access);
        count += importKind<Type::apiKey>(repository, std::move(all.apiKeys), policy, access);
        count += importKind<Type::certificate>(repository, std::move(all.certificates), policy, access);
        count += importKind<Type::secureNote>(repository, std::move(all.secureNotes), policy, access);
        count += importKind<Type::sshKey>(repository, std::move(all.sshKeys), policy, access);
    });
    return count;
}

// What a parsed file holds, judged from its header alone.
VaultImportPayloadKind detectKind(const QJsonObject& object)
{
    const QString format = textField(object, QStringLiteral("format"));
    const std::int64_t version = integerField(object, QStringLiteral("version"));
    const std::optional<Type> itemType = itemTypeField(object);
    // Here the version is judged before the format, the reverse of decodeContainer(). A file with
    // both foreign is therefore reported as an unsupported version when its kind is being
    // detected.
    if (version != VaultImportExportService::kVersion)
        throw VaultImportExportError::unsupportedVersion(version);
    // The empty payload kind stands for all five. An itemType in such a header has to be well
    // formed, as it was read above, but plays no further part.
    if (format == VaultImportExportService::kAllFormat)
        return {};
    if (format == VaultImportExportService::kFormat) {
        // The kind is optional in a header as such but not in a one-kind file, where nothing else
        // says how to decode the items.
        if (!itemType)
            badJson();
        return {itemType};
    }
    throw VaultImportExportError::unsupportedFormat();
}

// Decoding is an argument of importKind(), so it has finished before the import begins: a file
// with a bad header or a bad item throws with none of its items stored.
int importOneKind(Type type, const QJsonObject& data, VaultRepository& repository, VaultImportConflictPolicy policy,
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

// What the Qt reading of a file is asked to decode.
enum class Expected { eitherForm, allKinds, oneKind };

// A file the one-pass reader took, in a form the Qt reading would import as it stands: an
// all-kinds file (no kind) or a one-kind file, with its items.
struct FastFile {
    // None means that all five lists of items count; otherwise only the list of this kind is used.
    std::optional<Type> kind;
    AllItems items;
};

// The file read in one pass when the Qt reading would accept it as `expected` (a one-kind file of
// `kind` for oneKind) and decode the same items; nullopt leaves it to the Qt reading, which gives
// the same items or the file's error.
std::optional<FastFile> readFast(const QByteArray& data, Expected expected, Type kind = Type::password)
{
    // Declining is not an error. Every failed test below ends in nullopt, and the slower reading
    // then accepts the file or finds the error to report.
    std::optional<vaultexport::Contents> contents = vaultexport::read(data);
    if (!contents)
        return std::nullopt;
    // All three header fields must be present and the version current. Which of them was wrong is
    // not recorded, because the Qt reading works that out again.
    const bool header =
        contents->format && contents->version == VaultImportExportService::kVersion && contents->hasExportedAt;
    // Index 1 is left out of the test on purpose: it belongs to the API keys, the list
    // decodeAllContainer() lets a file omit. The other four are required there as well.
    const bool allKinds = header && *contents->format == VaultImportExportService::kAllFormat.toUtf8() &&
                          contents->hasKind[0] && contents->hasKind[2] && contents->hasKind[3] && contents->hasKind[4];
    const bool oneKind = header && *contents->format == VaultImportExportService::kFormat.toUtf8() &&
                         contents->itemType && contents->hasItems;
    std::optional<FastFile> file;
    if (allKinds && expected != Expected::oneKind) {
        file = FastFile{std::nullopt, std::move(contents->kinds)};
        // The reader fills two sets of lists, one for the members of an all-kinds file and one for
        // a plain items member. The set not handed on is wiped here, since it can hold decoded
        // secrets too.
        vaultexport::wipe(contents->items);
    } else if (oneKind && expected != Expected::allKinds &&
               (expected != Expected::oneKind || *contents->itemType == kind)) {
        // With oneKind expected, the file's kind has to be the chosen one. A certificate file
        // offered as passwords falls to the branch below and is later refused by decodeContainer()
        // as a type mismatch.
        file = FastFile{contents->itemType, std::move(contents->items)};
        vaultexport::wipe(contents->kinds);
    } else {
        // Nothing is handed on, so both sets are wiped before the file is read a second time.
        vaultexport::wipe(contents->kinds);
        vaultexport::wipe(contents->items);
    }
    return file;
}

// Skips the header checks of the Qt route, because readFast() returns a file only after making
// them. Takes the file by value so that its lists can be moved on into the import.
int importFast(FastFile file, VaultRepository& repository, VaultImportConflictPolicy policy, ImportAccess access)
{
    if (!file.kind)
        return importAll(std::move(file.items), repository, policy, access);
    AllItems& items = file.items;
    switch (*file.kind) {
    case Type::password:
        return importKind<Type::password>(repository, std::move(items.passwords), policy, access);
    case Type::apiKey:
        return importKind<Type::apiKey>(repository, std::move(items.apiKeys), policy, access);
    case Type::certificate:
        return importKind<Type::certificate>(repository, std::move(items.certificates), policy, access);
    case Type::secureNote:
        return importKind<Type::secureNote>(repository, std::move(items.secureNotes), policy, access);
    case Type::sshKey:
        return importKind<Type::sshKey>(repository, std::move(items.sshKeys), policy, access);
    }
    return 0;
}

// Counts the items whose id already has stored secrets. For five items of which two are stored,
// the result is 5 in total and 2 duplicates. Two items sharing one stored id count twice, while an
// id repeated only within the file counts as no duplicate.
template <Type Kind>
VaultImportPreview previewItems(VaultRepository& repository, const QList<typename VaultKind<Kind>::Item>& items)
{
    // Fetched once as a set, so each item costs one lookup instead of a query to the repository.
    const QSet<QUuid> stored = A::idsWithStoredSecrets<Kind>(repository);
    VaultImportPreview preview;
    preview.totalItems = items.size();
    for (const auto& item : items)
        if (stored.contains(item.id))
            ++preview.duplicateCount;
    return preview;
}

// Goes through the same decodeContainer() as importOneKind(), so a file whose header or items
// would stop the import stops the preview with the same error.
VaultImportPreview previewOneKind(Type type, const QJsonObject& data, VaultRepository& repository)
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

VaultImportPreview previewAll(VaultRepository& repository, const AllItems& all)
{
    const VaultImportPreview parts[] = {
        previewItems<Type::password>(repository, all.passwords),
        previewItems<Type::apiKey>(repository, all.apiKeys),
        previewItems<Type::certificate>(repository, all.certificates),
        previewItems<Type::secureNote>(repository, all.secureNotes),
        previewItems<Type::sshKey>(repository, all.sshKeys),
    };
    VaultImportPreview preview;
    // Kinds are compared only with their own stored ids and then added up: 3 of 10 passwords and 1
    // of 4 notes give 4 duplicates among 14 items.
    for (const VaultImportPreview& part : parts) {
        preview.totalItems += part.totalItems;
        preview.duplicateCount += part.duplicateCount;
    }
    return preview;
}

// The preview of a file the one-pass reader took; its secrets are wiped once counted.
VaultImportPreview previewFast(FastFile file, VaultRepository& repository)
{
    AllItems& items = file.items;
    VaultImportPreview preview;
    if (!file.kind) {
        preview = previewAll(repository, items);
    } else {
        switch (*file.kind) {
        case Type::password:
            preview = previewItems<Type::password>(repository, items.passwords);
            break;
        case Type::apiKey:
            preview = previewItems<Type::apiKey>(repository, items.apiKeys);
            break;
        case Type::certificate:
            preview = previewItems<Type::certificate>(repository, items.certificates);
            break;
        case Type::secureNote:
            preview = previewItems<Type::secureNote>(repository, items.secureNotes);
            break;
        case Type::sshKey:
            preview = previewItems<Type::sshKey>(repository, items.sshKeys);
            break;
        }
    }
    // The wipe comes after the counting because previewItems() reads the ids from these very
    // records.
    vaultexport::wipe(items);
    return preview;
}

// What one record of each kind usually takes in an export file, for the first reservation.
constexpr qsizetype kTypicalItemBytes = 700;

// The kind's items as the JSON array of a file's top-level member (its items at level 2),
// written as each is read, so the file is never held as Qt JSON values whole.
template <Type Kind>
QByteArray collectJson(VaultRepository& repository, const std::optional<QString>& folder, ExportOmissions* omitted)
{
    using Metadata = typename VaultKind<Kind>::Metadata;
    // Both callbacks fill the caller's list of omissions. A record reported with an error is
    // logged and listed by its plain name; the other callback adds a suffix, which tells a
    // left-out private key from a failed item. The list may be null, and then the first case still
    // reaches the log.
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
    QByteArray out;
    // An estimate and no limit: 100 items reserve 70,016 bytes, and longer text makes the array
    // grow.
    out.reserve(16 + items.size() * kTypicalItemBytes);
    indentedjson::Writer writer(out);
    out.append("[\n");
    // With no items the loop does not run, and the result is still a valid array: an opening
    // bracket, a line break and the closing bracket.
    for (qsizetype i = 0; i < items.size(); ++i) {
        writer.indent(2);
        // Written member by member: building each record's QJsonObject first took a quarter of
        // the export.
        indentedjson::ObjectWriter object(out, 2);
        items[i].writeJson(object);
        object.finish();
        // The comma goes after each item but the last, as JSON allows no trailing one: with three
        // items, the first two get it.
        out.append(i + 1 == items.size() ? "\n" : ",\n");
        // The item's text is in the output by now, so the record is cleared at once instead of
        // staying in memory until the whole list is written.
        VaultKind<Kind>::wipe(items[i]);
    }
    writer.indent(1);
    out.append(']');
    return out;
}

// Turns the runtime kind into the template argument collectJson() needs. The folder and the list
// of omissions are passed through unchanged, and no folder means the whole vault.
QByteArray collectKind(Type type, VaultRepository& repository, const std::optional<QString>& folder,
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

// A file's top level: the members in sorted key order, each value already JSON text at level 1.
// The item arrays hold secrets, so each is wiped once copied.
QByteArray writeTopLevel(std::map<QString, QByteArray> members)
{
    // Room for the braces and line break, and for each member 8 bytes beyond key and value: two
    // quotes, colon and space, comma and line break, and two for the indent. The keys are plain
    // ASCII, so their length in characters is their length in bytes.
    qsizetype size = 4;
    for (const auto& [key, value] : members)
        size += key.size() + value.size() + 8;
    QByteArray out;
    out.reserve(size);
    indentedjson::Writer writer(out);
    out.append("{\n");
    for (auto it = members.begin(); it != members.end();) {
        writer.indent(1);
        writer.string(it->first);
        out.append(": ");
        out.append(it->second);
        crypto::secureWipe(it->second);
        // Moves the iterator on while testing for the end, as the loop header has no increment.
        // This has to stay the last use of the iterator in the body.
        out.append(++it == members.end() ? "\n" : ",\n");
    }
    out.append('}');
    return out;
}

// Gives header values the form writeTopLevel() expects, which copies each value as it stands and
// neither quotes nor escapes it.
QByteArray quotedText(const QString& text)
{
    QByteArray out;
    indentedjson::Writer(out).string(text);
    return out;
}

// The order of the calls below does not shape the file, because the map sorts by key: exportedAt,
// format, itemType, items, version. The items arrive as finished JSON and are moved in, so
// writeTopLevel() wipes that buffer and not a copy.
QByteArray encodeItemContainer(Type type, QByteArray items, const QDateTime& now)
{
    std::map<QString, QByteArray> members;
    members.emplace(QStringLiteral("format"), quotedText(VaultImportExportService::kFormat));
    members.emplace(QStringLiteral("version"), QByteArray::number(VaultImportExportService::kVersion));
    members.emplace(QStringLiteral("itemType"), quotedText(rawValue(type)));
    members.emplace(QStringLiteral("exportedAt"), quotedText(json::encodeDate(now)));
    members.emplace(QStringLiteral("items"), std::move(items));
    return writeTopLevel(std::move(members));
}

QByteArray encodeAllContainer(VaultRepository& repository, const std::optional<QString>& folder,
                              ExportOmissions* omitted)
{
    std::map<QString, QByteArray> members;
    // Every kind is written even when it has no items, so the file always has the lists
    // decodeAllContainer() requires.
    for (const Type type : kAllVaultItemTypes)
        members.emplace(allField(type), collectKind(type, repository, folder, omitted));
    members.emplace(QStringLiteral("format"), quotedText(VaultImportExportService::kAllFormat));
    members.emplace(QStringLiteral("version"), QByteArray::number(VaultImportExportService::kVersion));
    members.emplace(QStringLiteral("exportedAt"), quotedText(json::encodeDate(A::now(repository))));
    return writeTopLevel(std::move(members));
}

} // namespace

// Each factory pairs an error code with its message, so callers can branch on the code while the
// text is free to carry details such as the version found.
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
    return VaultImportExportError(VaultImportExportErrorCode::fileReadError,
                                  QStringLiteral("Failed to read file: ") + cause);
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
    return indentedjson::document(object);
}

// The shared reader reports failure by returning a cause and success by returning none; here that
// becomes an exception, so callers get the bytes or nothing.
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
    // The exports, imports and previews here all load the vault's state as of now before they
    // touch its items. It has to be a statement of its own, since the order in which the arguments
    // below are evaluated is not fixed.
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
    // Checked before anything is loaded, so a path with no normalised form fails without work in
    // the repository.
    const std::optional<QString> folder = VaultRepository::normalizeFolderPath(folderPath);
    if (!folder)
        throw VaultImportExportError::invalidFolderPath();
    repository.loadVaultStateAtDate(A::now(repository));
    // With a kind given, the result is a one-kind file that importItems() accepts for that kind;
    // without one it is an all-kinds file holding only this folder's items.
    if (type)
        return encodeItemContainer(*type, collectKind(*type, repository, folder, omitted), A::now(repository));
    return encodeAllContainer(repository, folder, omitted);
}

void VaultImportExportService::exportItemsToFile(const QString& path, VaultItemType type, VaultRepository& repository,
                                                 ExportOmissions* omitted)
{
    QByteArray data = exportItems(type, repository, omitted);
    try {
        // Atomic, so a failed write leaves no half-written export at the path, and with the
        // private file mode, since the file holds the secrets in plain text.
        files::writeFileAtomically(path, data, files::kPrivateFileMode);
    } catch (const FileError& error) {
        // The throw below leaves the function before the wipe at its end, so the export is cleared
        // here as well.
        crypto::secureWipe(data);
        throw VaultImportExportError::fileWriteError(error.message());
    }
    crypto::secureWipe(data);
    log().info(QStringLiteral("Exported ") + rawValue(type) + QStringLiteral(" items to ") + path);
}

// Judges the header alone. A file whose kind is reported can still fail to import, because its
// items and its export date have not been looked at.
VaultImportPayloadKind VaultImportExportService::detectPayloadKind(const QByteArray& data)
{
    return detectKind(parseTopLevel(data));
}

int VaultImportExportService::importData(const QByteArray& data, VaultRepository& repository,
                                         VaultImportConflictPolicy policy, ImportAccess access)
{
    // Read in one pass straight into the records where it can be; otherwise the file is parsed
    // once by Qt for its header and its items.
    if (std::optional<FastFile> file = readFast(data, Expected::eitherForm)) {
        repository.loadVaultStateAtDate(A::now(repository));
        return importFast(*std::move(file), repository, policy, access);
    }
    // The header is judged before the repository is loaded, so a file that is no export at all is
    // refused without touching the vault. The items are decoded after the load.
    const QJsonObject object = parseTopLevel(data);
    const VaultImportPayloadKind kind = detectKind(object);
    repository.loadVaultStateAtDate(A::now(repository));
    if (kind.isAll())
        return importAll(decodeAllContainer(object), repository, policy, access);
    // The kind is set at this point: detectKind() leaves it empty only for an all-kinds file,
    // which the branch above has taken.
    return importOneKind(*kind.item, object, repository, policy, access);
}

// Accepts the all-kinds form only. A one-kind file is declined by readFast() and then fails in
// decodeAllContainer() for want of its passwords list, so it is reported as invalid JSON and not
// as an unsupported format.
int VaultImportExportService::importAllItems(const QByteArray& data, VaultRepository& repository,
                                             VaultImportConflictPolicy policy, ImportAccess access)
{
    if (std::optional<FastFile> file = readFast(data, Expected::allKinds)) {
        repository.loadVaultStateAtDate(A::now(repository));
        return importFast(*std::move(file), repository, policy, access);
    }
    repository.loadVaultStateAtDate(A::now(repository));
    return importAll(decodeAllContainer(parseTopLevel(data)), repository, policy, access);
}

// The caller chooses the kind and the file has to agree: an all-kinds file or one of another kind
// is declined by readFast() and then refused by decodeContainer().
int VaultImportExportService::importItems(VaultItemType type, const QByteArray& data, VaultRepository& repository,
                                          VaultImportConflictPolicy policy, ImportAccess access)
{
    if (std::optional<FastFile> file = readFast(data, Expected::oneKind, type)) {
        repository.loadVaultStateAtDate(A::now(repository));
        return importFast(*std::move(file), repository, policy, access);
    }
    repository.loadVaultStateAtDate(A::now(repository));
    return importOneKind(type, parseTopLevel(data), repository, policy, access);
}

int VaultImportExportService::importFromFile(const QString& path, VaultItemType type, VaultRepository& repository,
                                             VaultImportConflictPolicy policy, ImportAccess access)
{
    // Read outside the try block, because a failed read leaves no contents to wipe.
    QByteArray data = readFile(path);
    log().info(QStringLiteral("Importing ") + rawValue(type) + QStringLiteral(" items from ") + path);
    try {
        const int count = importItems(type, data, repository, policy, access);
        crypto::secureWipe(data);
        return count;
    } catch (...) {
        // Catches everything, so the file's contents are cleared whatever went wrong; the bare
        // throw then passes the original error on with its type unchanged.
        crypto::secureWipe(data);
        throw;
    }
}

// Takes the same steps as importData() but ends in counting, so it accepts the same two forms and
// none of the file's items is imported.
VaultImportPreview VaultImportExportService::previewImport(const QByteArray& data, VaultRepository& repository)
{
    if (std::optional<FastFile> file = readFast(data, Expected::eitherForm)) {
        repository.loadVaultStateAtDate(A::now(repository));
        return previewFast(*std::move(file), repository);
    }
    const QJsonObject object = parseTopLevel(data);
    const VaultImportPayloadKind kind = detectKind(object);
    repository.loadVaultStateAtDate(A::now(repository));
    if (!kind.isAll())
        return previewOneKind(*kind.item, object, repository);
    return previewAll(repository, decodeAllContainer(object));
}

// The counterpart of importItems(): a file of another kind fails here with the same mismatch,
// before the user is asked how to treat duplicates.
VaultImportPreview VaultImportExportService::previewKindImport(VaultItemType type, const QByteArray& data,
                                                               VaultRepository& repository)
{
    if (std::optional<FastFile> file = readFast(data, Expected::oneKind, type)) {
        repository.loadVaultStateAtDate(A::now(repository));
        return previewFast(*std::move(file), repository);
    }
    repository.loadVaultStateAtDate(A::now(repository));
    return previewOneKind(type, parseTopLevel(data), repository);
}

VaultImportPreview VaultImportExportService::previewImportFromFile(const QString& path, VaultItemType type,
                                                                   VaultRepository& repository)
{
    QByteArray data = readFile(path);
    try {
        // The preview holds only counts, so it can outlive the file's contents, which are wiped
        // before it is returned.
        const VaultImportPreview preview = previewKindImport(type, data, repository);
        crypto::secureWipe(data);
        return preview;
    } catch (...) {
        crypto::secureWipe(data);
        throw;
    }
}

} // namespace kestrow
