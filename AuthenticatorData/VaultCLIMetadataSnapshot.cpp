#include "AuthenticatorData/VaultCLIMetadataSnapshot.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/VaultItemType.h"

#include <QJsonArray>
#include <QJsonValue>

namespace kestrow {

namespace {

const QString kEnvironments = QStringLiteral("environments");

// The members every nested record shares, in one place so the five records agree.
template <typename Record>
void writeShared(QJsonObject& object, const Record& record)
{
    object.insert(QStringLiteral("id"), json::uuidText(record.id));
    json::insertOptional(object, QStringLiteral("folderPath"), record.folderPath);
    object.insert(QStringLiteral("createdAt"), json::encodeDate(record.createdAt));
    object.insert(QStringLiteral("modifiedAt"), json::encodeDate(record.modifiedAt));
    object.insert(QStringLiteral("isFavorite"), record.isFavorite);
    object.insert(QStringLiteral("isCliEnabled"), record.isCliEnabled);
    object.insert(QStringLiteral("isScraped"), record.isScraped);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), record.scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), record.scrapeMachineId);
    object.insert(kEnvironments, record.environments.toJson());
}

template <typename Record>
void readShared(const QJsonObject& object, Record& record)
{
    record.id = json::requireUuid(object, QStringLiteral("id"));
    record.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    record.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    record.modifiedAt = json::requireDate(object, QStringLiteral("modifiedAt"));
    record.isFavorite = json::requireBool(object, QStringLiteral("isFavorite"));
    record.isCliEnabled = json::requireBool(object, QStringLiteral("isCliEnabled"));
    record.isScraped = json::requireBool(object, QStringLiteral("isScraped"));
    record.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    record.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    record.environments = decodeEnvironmentTags(object, kEnvironments);
}

template <typename To, typename From>
void copyShared(To& to, const From& from)
{
    to.id = from.id;
    to.folderPath = from.folderPath;
    to.createdAt = from.createdAt;
    to.modifiedAt = from.modifiedAt;
    to.isFavorite = from.isFavorite;
    to.isCliEnabled = from.isCliEnabled;
    to.isScraped = from.isScraped;
    to.scrapeMachineName = from.scrapeMachineName;
    to.scrapeMachineId = from.scrapeMachineId;
    to.environments.setValue(from.environments);
}

template <typename Record, typename Source>
QList<Record> mapAll(const QList<Source>& sources)
{
    QList<Record> records;
    records.reserve(sources.size());
    for (const Source& source : sources)
        records.append(Record::fromMetadata(source));
    return records;
}

template <typename Record>
QJsonArray encodeAll(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return array;
}

template <typename Record>
QList<Record> decodeArray(const QJsonArray& array, const QString& key)
{
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        records.append(Record::fromJson(element.toObject()));
    }
    return records;
}

template <typename Record>
QList<Record> decodeRequired(const QJsonObject& object, const QString& key)
{
    return decodeArray<Record>(json::requireArray(object, key), key);
}

std::optional<QStringList> stringList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

// The written form: pairs of a raw kind value and its paths, a later pair replacing an earlier.
std::optional<VaultFolderDictionary> foldersFromPairs(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() % 2 != 0)
        return std::nullopt;
    VaultFolderDictionary folders;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        if (!array[i].isString())
            return std::nullopt;
        const auto kind = vaultItemTypeFromRawValue(array[i].toString());
        const auto paths = stringList(array[i + 1]);
        if (!kind || !paths)
            return std::nullopt;
        folders.insert(*kind, *paths);
    }
    return folders;
}

// The older object form: members named after a raw kind value count, any other is dropped.
std::optional<VaultFolderDictionary> foldersFromObject(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    VaultFolderDictionary folders;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const auto paths = stringList(member.value());
        if (!paths)
            return std::nullopt;
        if (const auto kind = vaultItemTypeFromRawValue(member.key()))
            folders.insert(*kind, *paths);
    }
    return folders;
}

VaultFolderDictionary decodeFolders(const QJsonObject& object)
{
    const QString key = QStringLiteral("folders");
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        throw JsonDecodingError(JsonDecodingErrorCode::keyNotFound, key);
    if (found->isNull())
        throw JsonDecodingError(JsonDecodingErrorCode::valueNotFound, key);
    if (auto folders = foldersFromPairs(*found))
        return *folders;
    if (auto folders = foldersFromObject(*found))
        return *folders;
    throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
}

QJsonArray encodeFolders(const VaultFolderDictionary& folders)
{
    QMap<VaultItemType, QJsonValue> values;
    for (auto entry = folders.constBegin(); entry != folders.constEnd(); ++entry)
        values.insert(entry.key(), json::toJsonArray(entry.value()));
    return encodeVaultItemTypeMap(values);
}

} // namespace

// --- Password ----------------------------------------------------------------------------------

VaultCLIMetadataSnapshot::Password VaultCLIMetadataSnapshot::Password::fromMetadata(const PasswordMetadata& metadata)
{
    Password record;
    copyShared(record, metadata);
    record.name = metadata.name;
    record.username = metadata.username;
    record.website = metadata.website;
    record.expiresAt = metadata.expiresAt;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::Password::toJson() const
{
    QJsonObject object;
    writeShared(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("username"), username);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("expiresAt"), expiresAt);
    return object;
}

VaultCLIMetadataSnapshot::Password VaultCLIMetadataSnapshot::Password::fromJson(const QJsonObject& object)
{
    Password record;
    readShared(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.username = json::requireString(object, QStringLiteral("username"));
    record.website = json::optionalString(object, QStringLiteral("website"));
    record.expiresAt = json::optionalDate(object, QStringLiteral("expiresAt"));
    return record;
}

// --- API key -----------------------------------------------------------------------------------

VaultCLIMetadataSnapshot::APIKey VaultCLIMetadataSnapshot::APIKey::fromMetadata(const APIKeyMetadata& metadata)
{
    APIKey record;
    copyShared(record, metadata);
    record.name = metadata.name;
    record.website = metadata.website;
    record.expiresAt = metadata.expiresAt;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::APIKey::toJson() const
{
    QJsonObject object;
    writeShared(object, *this);
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("expiresAt"), expiresAt);
    return object;
}

VaultCLIMetadataSnapshot::APIKey VaultCLIMetadataSnapshot::APIKey::fromJson(const QJsonObject& object)
{
    APIKey record;
    readShared(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.website = json::optionalString(object, QStringLiteral("website"));
    record.expiresAt = json::optionalDate(object, QStringLiteral("expiresAt"));
    return record;
}

// --- Certificate -------------------------------------------------------------------------------

VaultCLIMetadataSnapshot::Certificate
VaultCLIMetadataSnapshot::Certificate::fromMetadata(const CertificateMetadata& metadata)
{
    Certificate record;
    copyShared(record, metadata);
    record.name = metadata.name;
    record.issuer = metadata.issuer;
    record.subject = metadata.subject;
    record.expirationDate = metadata.expirationDate;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::Certificate::toJson() const
{
    QJsonObject object;
    writeShared(object, *this);
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("issuer"), issuer);
    json::insertOptional(object, QStringLiteral("subject"), subject);
    json::insertOptional(object, QStringLiteral("expirationDate"), expirationDate);
    return object;
}

VaultCLIMetadataSnapshot::Certificate VaultCLIMetadataSnapshot::Certificate::fromJson(const QJsonObject& object)
{
    Certificate record;
    readShared(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.issuer = json::optionalString(object, QStringLiteral("issuer"));
    record.subject = json::optionalString(object, QStringLiteral("subject"));
    record.expirationDate = json::optionalDate(object, QStringLiteral("expirationDate"));
    return record;
}

// --- Note --------------------------------------------------------------------------------------

VaultCLIMetadataSnapshot::Note VaultCLIMetadataSnapshot::Note::fromMetadata(const SecureNoteMetadata& metadata)
{
    Note record;
    copyShared(record, metadata);
    record.title = metadata.title;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::Note::toJson() const
{
    QJsonObject object;
    writeShared(object, *this);
    object.insert(QStringLiteral("title"), title);
    return object;
}

VaultCLIMetadataSnapshot::Note VaultCLIMetadataSnapshot::Note::fromJson(const QJsonObject& object)
{
    Note record;
    readShared(object, record);
    record.title = json::requireString(object, QStringLiteral("title"));
    return record;
}

// --- SSH key -----------------------------------------------------------------------------------

VaultCLIMetadataSnapshot::SSHKey VaultCLIMetadataSnapshot::SSHKey::fromMetadata(const SSHKeyMetadata& metadata)
{
    SSHKey record;
    copyShared(record, metadata);
    record.name = metadata.name;
    record.publicKey = metadata.publicKey;
    record.comment = metadata.comment;
    record.fingerprint = metadata.fingerprint;
    record.keyType = metadata.keyType;
    record.approvalPolicy = metadata.approvalPolicy;
    record.boundHosts = metadata.boundHosts;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::SSHKey::toJson() const
{
    QJsonObject object;
    writeShared(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("publicKey"), publicKey);
    object.insert(QStringLiteral("comment"), comment);
    object.insert(QStringLiteral("fingerprint"), fingerprint);
    object.insert(QStringLiteral("keyType"), rawValue(keyType));
    object.insert(QStringLiteral("approvalPolicy"), rawValue(approvalPolicy));
    object.insert(QStringLiteral("boundHosts"), json::toJsonArray(boundHosts));
    return object;
}

VaultCLIMetadataSnapshot::SSHKey VaultCLIMetadataSnapshot::SSHKey::fromJson(const QJsonObject& object)
{
    SSHKey record;
    readShared(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.publicKey = json::requireString(object, QStringLiteral("publicKey"));
    record.comment = json::requireString(object, QStringLiteral("comment"));
    record.fingerprint = json::requireString(object, QStringLiteral("fingerprint"));
    record.keyType = json::requireRawValue(object, QStringLiteral("keyType"),
                                           [](const QString& raw) { return sshKeyTypeFromRawValue(raw); });
    record.approvalPolicy =
        json::requireRawValue(object, QStringLiteral("approvalPolicy"),
                              [](const QString& raw) { return sshKeyApprovalPolicyFromRawValue(raw); });
    record.boundHosts = json::requireStringList(object, QStringLiteral("boundHosts"));
    return record;
}

// --- Snapshot ----------------------------------------------------------------------------------

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::fromMetadata(const QDateTime& savedAt,
                                                                const QList<PasswordMetadata>& passwords,
                                                                const QList<APIKeyMetadata>& apiKeys,
                                                                const QList<CertificateMetadata>& certificates,
                                                                const QList<SecureNoteMetadata>& notes,
                                                                const QList<SSHKeyMetadata>& sshKeys,
                                                                const VaultFolderDictionary& folders)
{
    VaultCLIMetadataSnapshot snapshot;
    snapshot.savedAt = savedAt;
    snapshot.passwords = mapAll<Password>(passwords);
    snapshot.apiKeys = mapAll<APIKey>(apiKeys);
    snapshot.certificates = mapAll<Certificate>(certificates);
    snapshot.notes = mapAll<Note>(notes);
    snapshot.sshKeys = mapAll<SSHKey>(sshKeys);
    snapshot.folders = folders;
    return snapshot;
}

QJsonObject VaultCLIMetadataSnapshot::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("savedAt"), json::encodeDate(savedAt));
    object.insert(QStringLiteral("passwords"), encodeAll(passwords));
    object.insert(QStringLiteral("apiKeys"), encodeAll(apiKeys));
    object.insert(QStringLiteral("certificates"), encodeAll(certificates));
    object.insert(QStringLiteral("notes"), encodeAll(notes));
    object.insert(QStringLiteral("sshKeys"), encodeAll(sshKeys));
    object.insert(QStringLiteral("folders"), encodeFolders(folders));
    return object;
}

QByteArray VaultCLIMetadataSnapshot::encode() const { return json::toCompactJson(toJson()); }

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::fromJson(const QJsonObject& object)
{
    VaultCLIMetadataSnapshot snapshot;
    snapshot.savedAt = json::requireDate(object, QStringLiteral("savedAt"));
    snapshot.passwords = decodeRequired<Password>(object, QStringLiteral("passwords"));
    // Files of earlier versions were written before API keys existed.
    const QString apiKeysKey = QStringLiteral("apiKeys");
    const QJsonValue apiKeys = object.value(apiKeysKey);
    if (!apiKeys.isUndefined() && !apiKeys.isNull()) {
        if (!apiKeys.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, apiKeysKey);
        snapshot.apiKeys = decodeArray<APIKey>(apiKeys.toArray(), apiKeysKey);
    }
    snapshot.certificates = decodeRequired<Certificate>(object, QStringLiteral("certificates"));
    snapshot.notes = decodeRequired<Note>(object, QStringLiteral("notes"));
    snapshot.sshKeys = decodeRequired<SSHKey>(object, QStringLiteral("sshKeys"));
    snapshot.folders = decodeFolders(object);
    return snapshot;
}

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

} // namespace kestrow
