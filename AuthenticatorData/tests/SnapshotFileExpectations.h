/*
 * Reads a snapshot file as plain JSON and compares it with the lists and folders a vault holds in
 * memory. expectFileHolds() drives it: for each list it compares the sizes, finds each item's
 * record by id, then checks the fields of that kind and those shared by all five kinds. Expected
 * values pass through small converters that turn an empty optional into an undefined JSON value,
 * which stands for a key that must be missing. Both sides are compared as printed text. The order
 * of records within a list is not checked, but the order of the folders is.
 */
#pragma once

// Checks of the snapshot file's own bytes against a vault's metadata lists, with the file's keys
// and the mapping of each field written out here, so a key renamed or a field dropped on both the
// writing and the reading side still fails.

#include "AuthenticatorData/VaultRepository.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace kestrow::testing::snapshotfile {

// Undefined is also what QJsonObject::value() returns for a missing key, so expecting this value
// means expecting no key; a JSON null does not match it.
inline const QJsonValue kAbsent{QJsonValue::Undefined};

// Only an empty optional means absent. An optional that holds an empty string expects the key to
// be there with "".
inline QJsonValue text(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : kAbsent;
}

inline QJsonValue date(const QDateTime& value)
{
    // Converted to UTC first, so 11:00 at +01:00 is expected as 10:00:00Z. Qt::ISODate writes
    // whole seconds, so milliseconds play no part in the comparison.
    return QJsonValue(value.toUTC().toString(Qt::ISODate));
}

inline QJsonValue date(const std::optional<QDateTime>& value)
{
    return value ? date(*value) : kAbsent;
}

// A value as JSON text, so a mismatch reads plainly.
inline std::string shown(const QJsonValue& value)
{
    // Needed before the array is built: QJsonArray stores an undefined value as null, and an
    // absent key would then print the same as a null one.
    if (value.isUndefined())
        return "<absent>";
    // A JSON document holds an array or an object at its top, so the value is wrapped in an array:
    // true prints as [true].
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

inline QJsonValue texts(const QStringList& values)
{
    return QJsonArray::fromStringList(values);
}

// The record of the array with the given id text, or an empty object.
inline QJsonObject recordWithId(const QJsonArray& records, const QUuid& id)
{
    // QUuid prints lower-case hex digits, while the file's ids are expected in upper case. The
    // comparison is case-sensitive, so an id written in lower case is not found.
    const QString wanted = id.toString(QUuid::WithoutBraces).toUpper();
    for (const QJsonValue& record : records)
        if (record.toObject().value(QStringLiteral("id")).toString() == wanted)
            return record.toObject();
    return {};
}

// Each listed key of `record` is `value`; an undefined expected value means the key is absent.
inline void expectFields(const QJsonObject& record, const std::vector<std::pair<const char*, QJsonValue>>& fields)
{
    for (const auto& [key, value] : fields) {
        SCOPED_TRACE(key);
        // A mismatch does not stop the loop, so one run reports every wrong key, each under its
        // own trace.
        EXPECT_EQ(shown(record.value(QLatin1String(key))), shown(value));
    }
}

// A template because the metadata types are used here only through members of the same names.
template <typename Metadata>
void expectCommonFields(const QJsonObject& record, const Metadata& item)
{
    // The flags and environments are expected even when false or empty; an item without
    // environments must have [] in the file.
    expectFields(record, {{"folderPath", text(item.folderPath)},
                          {"createdAt", date(item.createdAt)},
                          {"modifiedAt", date(item.modifiedAt)},
                          {"isFavorite", item.isFavorite},
                          {"isCliEnabled", item.isCliEnabled},
                          {"isScraped", item.isScraped},
                          {"scrapeMachineName", text(item.scrapeMachineName)},
                          {"scrapeMachineId", text(item.scrapeMachineId)},
                          {"environments", texts(item.environments)},
                          // Free-text notes never reach the file.
                          {"notes", kAbsent}});
}

// The file at `path` holds exactly the vault's five lists and its folders.
inline void expectFileHolds(const QString& path, const VaultRepository& vault)
{
    QFile file(path);
    // An ASSERT that fails returns from this function only; the calling test goes on unless it
    // checks for the failure itself.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // Bytes that do not parse, or whose top level is not an object, give an empty object, which
    // the next check catches.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    ASSERT_FALSE(root.isEmpty());
    // Only the type is checked, as the time of saving is not taken from the vault.
    EXPECT_TRUE(root.value(QStringLiteral("savedAt")).isString());

    const QJsonArray passwords = root.value(QStringLiteral("passwords")).toArray();
    // With distinct ids, equal sizes and a record found for every item also rule out extra records
    // in the file.
    ASSERT_EQ(passwords.size(), vault.passwords().size());
    for (const PasswordMetadata& item : vault.passwords()) {
        SCOPED_TRACE(item.name.toStdString());
        const QJsonObject record = recordWithId(passwords, item.id);
        ASSERT_FALSE(record.isEmpty());
        // The name and username are passed without text(), so their keys must be present even when
        // the strings are empty.
        expectFields(record, {{"name", item.name},
                              {"username", item.username},
                              {"website", text(item.website)},
                              {"expiresAt", date(item.expiresAt)}});
        expectCommonFields(record, item);
    }
    const QJsonArray apiKeys = root.value(QStringLiteral("apiKeys")).toArray();
    ASSERT_EQ(apiKeys.size(), vault.apiKeys().size());
    for (const APIKeyMetadata& item : vault.apiKeys()) {
        SCOPED_TRACE(item.name.toStdString());
        const QJsonObject record = recordWithId(apiKeys, item.id);
        ASSERT_FALSE(record.isEmpty());
        expectFields(record,
                     {{"name", item.name}, {"website", text(item.website)}, {"expiresAt", date(item.expiresAt)}});
        expectCommonFields(record, item);
    }
    const QJsonArray certificates = root.value(QStringLiteral("certificates")).toArray();
    ASSERT_EQ(certificates.size(), vault.certificates().size());
    for (const CertificateMetadata& item : vault.certificates()) {
        SCOPED_TRACE(item.name.toStdString());
        const QJsonObject record = recordWithId(certificates, item.id);
        ASSERT_FALSE(record.isEmpty());
        expectFields(record, {{"name", item.name},
                              {"issuer", text(item.issuer)},
                              {"subject", text(item.subject)},
                              {"expirationDate", date(item.expirationDate)}});
        expectCommonFields(record, item);
    }
    const QJsonArray notes = root.value(QStringLiteral("notes")).toArray();
    ASSERT_EQ(notes.size(), vault.notes().size());
    for (const SecureNoteMetadata& item : vault.notes()) {
        SCOPED_TRACE(item.title.toStdString());
        const QJsonObject record = recordWithId(notes, item.id);
        ASSERT_FALSE(record.isEmpty());
        // Secure notes have a title in place of a name. The root's "notes" key is this list, while
        // a "notes" key inside a record must be absent.
        expectFields(record, {{"title", item.title}});
        expectCommonFields(record, item);
    }
    const QJsonArray sshKeys = root.value(QStringLiteral("sshKeys")).toArray();
    ASSERT_EQ(sshKeys.size(), vault.sshKeys().size());
    for (const SSHKeyMetadata& item : vault.sshKeys()) {
        SCOPED_TRACE(item.name.toStdString());
        const QJsonObject record = recordWithId(sshKeys, item.id);
        ASSERT_FALSE(record.isEmpty());
        expectFields(record, {{"name", item.name},
                              {"publicKey", item.publicKey},
                              {"comment", item.comment},
                              {"fingerprint", item.fingerprint},
                              {"boundHosts", texts(item.boundHosts)}});
        expectCommonFields(record, item);
    }

    // Folders: the kind's raw text, then its paths, for every kind that has folders.
    static const std::pair<VaultItemType, const char*> kKinds[] = {{VaultItemType::password, "password"},
                                                                   {VaultItemType::apiKey, "apiKey"},
                                                                   {VaultItemType::certificate, "certificate"},
                                                                   {VaultItemType::secureNote, "secureNote"},
                                                                   {VaultItemType::sshKey, "sshKey"}};
    // A flat array in which names and path lists alternate: a vault with the one password folder
    // Team gives ["password",["Team"]].
    QJsonArray expectedFolders;
    for (const auto& [kind, raw] : kKinds) {
        const auto paths = vault.folders().constFind(kind);
        // A kind with no entry adds nothing, whereas one whose entry is an empty list still adds
        // its name and [].
        if (paths == vault.folders().cend())
            continue;
        expectedFolders.append(QString::fromLatin1(raw));
        expectedFolders.append(texts(*paths));
    }
    // Array equality depends on order, so the file must list the kinds in the order of kKinds and
    // the paths in the vault's order.
    EXPECT_EQ(root.value(QStringLiteral("folders")).toArray(), expectedFolders);
}

} // namespace kestrow::testing::snapshotfile
