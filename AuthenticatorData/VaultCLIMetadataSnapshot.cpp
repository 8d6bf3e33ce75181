#include "AuthenticatorData/VaultCLIMetadataSnapshot.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/VaultItemType.h"

#include "platform/RpcBuffers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <atomic>

namespace kestrow {

namespace {

const QString kEnvironments = QStringLiteral("environments");

// What one record of a snapshot usually takes in the file, for its first reservation.
constexpr qsizetype kTypicalRecordBytes = 320;

// Where a record's members go: a QJsonObject for toJson(), or straight into the file's bytes for
// encode(). Each record lists its members once, for both.
class ObjectSink {
public:
    void text(const char* key, const QString& value) { m_object.insert(QLatin1String(key), value); }
    void text(const char* key, const std::optional<QString>& value)
    {
        json::insertOptional(m_object, QLatin1String(key), value);
    }
    void date(const char* key, const QDateTime& value) { m_object.insert(QLatin1String(key), json::encodeDate(value)); }
    void date(const char* key, const std::optional<QDateTime>& value)
    {
        json::insertOptional(m_object, QLatin1String(key), value);
    }
    void flag(const char* key, bool value) { m_object.insert(QLatin1String(key), value); }
    void texts(const char* key, const QStringList& values) { m_object.insert(QLatin1String(key), json::toJsonArray(values)); }
    void uuid(const char* key, const QUuid& id) { m_object.insert(QLatin1String(key), json::uuidText(id)); }
    QJsonObject take() { return std::move(m_object); }

private:
    QJsonObject m_object;
};

// Compact JSON written directly: a whole vault's snapshot is rewritten after every change, and
// building it as Qt JSON values first costs many times the write itself. The bytes read back as
// the same document as toJson(); the tests hold the two to that.
class ByteSink {
public:
    explicit ByteSink(QByteArray& out) : m_out(out) {}

    void beginObject()
    {
        m_out.append('{');
        m_first = true;
    }
    void endObject() { m_out.append('}'); }

    void text(const char* key, const QString& value)
    {
        name(key);
        quoted(value);
    }
    void text(const char* key, const std::optional<QString>& value)
    {
        if (value)
            text(key, *value);
    }
    void date(const char* key, const QDateTime& value)
    {
        name(key);
        m_out.append('"');
        appendDate(value);
        m_out.append('"');
    }
    void date(const char* key, const std::optional<QDateTime>& value)
    {
        if (value)
            date(key, *value);
    }
    void flag(const char* key, bool value)
    {
        name(key);
        m_out.append(value ? "true" : "false");
    }
    void texts(const char* key, const QStringList& values)
    {
        name(key);
        stringArray(values);
    }

    void stringArray(const QStringList& values)
    {
        m_out.append('[');
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_out.append(',');
            quoted(values[i]);
        }
        m_out.append(']');
    }

    void name(const char* key)
    {
        if (!m_first)
            m_out.append(',');
        m_first = false;
        m_out.append('"');
        m_out.append(key);
        m_out.append("\":");
    }

    void quoted(const QString& value)
    {
        static const char hex[] = "0123456789abcdef";
        m_out.append('"');
        const char16_t* text = reinterpret_cast<const char16_t*>(value.constData());
        const qsizetype size = value.size();
        for (qsizetype i = 0; i < size; ++i) {
            // A run of characters written as they stand is copied in one go.
            qsizetype end = i;
            while (end < size && text[end] >= 0x20 && text[end] < 0x80 && text[end] != u'"' && text[end] != u'\\')
                ++end;
            if (end > i) {
                const qsizetype at = m_out.size();
                m_out.resize(at + (end - i));
                char* out = m_out.data() + at;
                for (qsizetype k = i; k < end; ++k)
                    *out++ = char(text[k]);
                i = end - 1;
                continue;
            }
            char32_t c = text[i];
            if (c < 0x80) {
                switch (c) {
                case u'"': m_out.append("\\\""); break;
                case u'\\': m_out.append("\\\\"); break;
                case u'\b': m_out.append("\\b"); break;
                case u'\f': m_out.append("\\f"); break;
                case u'\n': m_out.append("\\n"); break;
                case u'\r': m_out.append("\\r"); break;
                case u'\t': m_out.append("\\t"); break;
                default:
                    if (c < 0x20) {
                        const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                        m_out.append(escape, sizeof escape);
                    } else {
                        m_out.append(char(c));
                    }
                }
                continue;
            }
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A lone surrogate has no UTF-8 form; escaped, as Qt's writer does, it reads back.
                const char escape[] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf]};
                m_out.append(escape, sizeof escape);
                continue;
            }
            appendUtf8(c);
        }
        m_out.append('"');
    }

    // The id's upper-case 8-4-4-4-12 text, as json::uuidText gives it.
    void uuid(const char* key, const QUuid& id)
    {
        static const char hex[] = "0123456789ABCDEF";
        name(key);
        const QByteArray bytes = id.toRfc4122();
        char text[38];
        int at = 0;
        text[at++] = '"';
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text[at++] = '-';
            const auto byte = static_cast<unsigned char>(bytes[i]);
            text[at++] = hex[byte >> 4];
            text[at++] = hex[byte & 0xf];
        }
        text[at++] = '"';
        m_out.append(text, at);
    }

private:
    void appendUtf8(char32_t c)
    {
        if (c < 0x800) {
            m_out.append(char(0xC0 | (c >> 6)));
            m_out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            m_out.append(char(0xE0 | (c >> 12)));
            m_out.append(char(0x80 | ((c >> 6) & 0x3F)));
            m_out.append(char(0x80 | (c & 0x3F)));
        } else {
            m_out.append(char(0xF0 | (c >> 18)));
            m_out.append(char(0x80 | ((c >> 12) & 0x3F)));
            m_out.append(char(0x80 | ((c >> 6) & 0x3F)));
            m_out.append(char(0x80 | (c & 0x3F)));
        }
    }

    // Dates in the one form every record uses: UTC, whole seconds, "YYYY-MM-DDTHH:MM:SSZ".
    void appendDate(const QDateTime& value)
    {
        if (value.isValid())
            m_out.append(json::encodeDate(value).toUtf8());
    }

    QByteArray& m_out;
    bool m_first = true;
};

// The members every nested record shares, in one place so the five records agree.
template <typename Sink, typename Record>
void writeShared(Sink& sink, const Record& record)
{
    sink.uuid("id", record.id);
    sink.text("folderPath", record.folderPath);
    sink.date("createdAt", record.createdAt);
    sink.date("modifiedAt", record.modifiedAt);
    sink.flag("isFavorite", record.isFavorite);
    sink.flag("isCliEnabled", record.isCliEnabled);
    sink.flag("isScraped", record.isScraped);
    sink.text("scrapeMachineName", record.scrapeMachineName);
    sink.text("scrapeMachineId", record.scrapeMachineId);
    sink.texts("environments", record.environments.value());
}

template <typename Sink>
void writeFields(Sink& sink, const VaultCLIMetadataSnapshot::Password& record)
{
    writeShared(sink, record);
    sink.text("name", record.name);
    sink.text("username", record.username);
    sink.text("website", record.website);
    sink.date("expiresAt", record.expiresAt);
}

template <typename Sink>
void writeFields(Sink& sink, const VaultCLIMetadataSnapshot::APIKey& record)
{
    writeShared(sink, record);
    sink.text("name", record.name);
    sink.text("website", record.website);
    sink.date("expiresAt", record.expiresAt);
}

template <typename Sink>
void writeFields(Sink& sink, const VaultCLIMetadataSnapshot::Certificate& record)
{
    writeShared(sink, record);
    sink.text("name", record.name);
    sink.text("issuer", record.issuer);
    sink.text("subject", record.subject);
    sink.date("expirationDate", record.expirationDate);
}

template <typename Sink>
void writeFields(Sink& sink, const VaultCLIMetadataSnapshot::Note& record)
{
    writeShared(sink, record);
    sink.text("title", record.title);
}

template <typename Sink>
void writeFields(Sink& sink, const VaultCLIMetadataSnapshot::SSHKey& record)
{
    writeShared(sink, record);
    sink.text("name", record.name);
    sink.text("publicKey", record.publicKey);
    sink.text("comment", record.comment);
    sink.text("fingerprint", record.fingerprint);
    sink.text("keyType", rawValue(record.keyType));
    sink.text("approvalPolicy", rawValue(record.approvalPolicy));
    sink.texts("boundHosts", record.boundHosts);
}

template <typename Record>
QJsonObject objectOf(const Record& record)
{
    ObjectSink sink;
    writeFields(sink, record);
    return sink.take();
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
void writeAll(QByteArray& out, const char* key, const QList<Record>& records, bool first = false)
{
    if (!first)
        out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":[");
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.append(',');
        ByteSink sink(out);
        sink.beginObject();
        writeFields(sink, records[i]);
        sink.endObject();
    }
    out.append(']');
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

QJsonObject VaultCLIMetadataSnapshot::Password::toJson() const { return objectOf(*this); }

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

QJsonObject VaultCLIMetadataSnapshot::APIKey::toJson() const { return objectOf(*this); }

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

QJsonObject VaultCLIMetadataSnapshot::Certificate::toJson() const { return objectOf(*this); }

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

QJsonObject VaultCLIMetadataSnapshot::Note::toJson() const { return objectOf(*this); }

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

QJsonObject VaultCLIMetadataSnapshot::SSHKey::toJson() const { return objectOf(*this); }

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

namespace {

// The folders member and the object's closing brace: pairs of a raw kind value and its paths.
void writeFolders(QByteArray& out, const VaultFolderDictionary& folders)
{
    out.append(",\"folders\":[");
    ByteSink sink(out);
    bool first = true;
    for (auto entry = folders.constBegin(); entry != folders.constEnd(); ++entry) {
        if (!first)
            out.append(',');
        first = false;
        sink.quoted(rawValue(entry.key()));
        out.append(',');
        sink.stringArray(entry.value());
    }
    out.append("]}");
}

} // namespace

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

QByteArray VaultCLIMetadataSnapshot::encode() const
{
    // The file is written into one buffer reserved once and mapped up front: a multi-megabyte
    // buffer that grows midway is copied, and pages never touched before are faulted in one by
    // one. Records vary little in size from one save to the next, so the last save's bytes per
    // record (with room to spare) size the reservation, and a typical record's size does for the
    // first.
    static std::atomic<qsizetype> lastBytesPerRecord{kTypicalRecordBytes};
    const qsizetype records = passwords.size() + apiKeys.size() + certificates.size() + notes.size() + sshKeys.size();
    const qsizetype perRecord = lastBytesPerRecord.load(std::memory_order_relaxed);
    QByteArray out;
    RpcBuffers::reserveResident(out, (perRecord + perRecord / 16) * records + 1024);
    out.append("{\"savedAt\":\"");
    out.append(json::encodeDate(savedAt).toUtf8());
    out.append('"');
    writeAll(out, "passwords", passwords);
    writeAll(out, "apiKeys", apiKeys);
    writeAll(out, "certificates", certificates);
    writeAll(out, "notes", notes);
    writeAll(out, "sshKeys", sshKeys);
    writeFolders(out, folders);
    if (records > 0)
        lastBytesPerRecord.store(std::max(kTypicalRecordBytes / 2, out.size() / records + 1), std::memory_order_relaxed);
    return out;
}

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

// --- Pieces ------------------------------------------------------------------------------------

namespace {

const QString kPiecesKey = QStringLiteral("pieces");

template <typename Record, typename Source>
QByteArray encodeEntries(const QList<Source>& sources)
{
    QByteArray out;
    out.reserve(sources.size() * kTypicalRecordBytes + 2);
    out.append('[');
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (i > 0)
            out.append(',');
        ByteSink sink(out);
        sink.beginObject();
        writeFields(sink, Record::fromMetadata(sources[i]));
        sink.endObject();
    }
    out.append(']');
    return out;
}

void writeNames(QByteArray& out, const char* key, const QStringList& names, bool first = false)
{
    if (!first)
        out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":[");
    ByteSink sink(out);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            out.append(',');
        sink.quoted(names[i]);
    }
    out.append(']');
}

QStringList namesOf(const QJsonObject& pieces, const QString& key)
{
    const QJsonArray array = json::requireArray(pieces, key);
    QStringList names;
    names.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        names.append(element.toString());
    }
    return names;
}

template <typename Record>
QList<Record> joinPieces(const QStringList& names, const QString& key,
                         const std::function<QByteArray(const QString&)>& readPiece)
{
    QList<Record> records;
    for (const QString& name : names) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(readPiece(name), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        records.append(decodeArray<Record>(document.array(), key));
    }
    return records;
}

} // namespace

QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<PasswordMetadata>& records)
{
    return encodeEntries<Password>(records);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<APIKeyMetadata>& records)
{
    return encodeEntries<APIKey>(records);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<CertificateMetadata>& records)
{
    return encodeEntries<Certificate>(records);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<SecureNoteMetadata>& records)
{
    return encodeEntries<Note>(records);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<SSHKeyMetadata>& records)
{
    return encodeEntries<SSHKey>(records);
}

QByteArray VaultCLIMetadataSnapshot::encodeManifest(const QDateTime& savedAt, const PieceNames& pieces,
                                                    const VaultFolderDictionary& folders)
{
    QByteArray out;
    out.append("{\"savedAt\":\"");
    out.append(json::encodeDate(savedAt).toUtf8());
    out.append("\",\"pieces\":{");
    writeNames(out, "passwords", pieces.passwords, true);
    writeNames(out, "apiKeys", pieces.apiKeys);
    writeNames(out, "certificates", pieces.certificates);
    writeNames(out, "notes", pieces.notes);
    writeNames(out, "sshKeys", pieces.sshKeys);
    out.append('}');
    writeFolders(out, folders);
    return out;
}

bool VaultCLIMetadataSnapshot::isManifest(const QJsonObject& object) { return object.contains(kPiecesKey); }

VaultCLIMetadataSnapshot::PieceNames VaultCLIMetadataSnapshot::pieceNames(const QJsonObject& manifest)
{
    const QJsonValue value = manifest.value(kPiecesKey);
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, kPiecesKey);
    const QJsonObject pieces = value.toObject();
    return PieceNames{namesOf(pieces, QStringLiteral("passwords")), namesOf(pieces, QStringLiteral("apiKeys")),
                      namesOf(pieces, QStringLiteral("certificates")), namesOf(pieces, QStringLiteral("notes")),
                      namesOf(pieces, QStringLiteral("sshKeys"))};
}

VaultCLIMetadataSnapshot
VaultCLIMetadataSnapshot::fromManifest(const QJsonObject& manifest,
                                       const std::function<QByteArray(const QString&)>& readPiece)
{
    const PieceNames names = pieceNames(manifest);
    VaultCLIMetadataSnapshot snapshot;
    snapshot.savedAt = json::requireDate(manifest, QStringLiteral("savedAt"));
    snapshot.passwords = joinPieces<Password>(names.passwords, QStringLiteral("passwords"), readPiece);
    snapshot.apiKeys = joinPieces<APIKey>(names.apiKeys, QStringLiteral("apiKeys"), readPiece);
    snapshot.certificates = joinPieces<Certificate>(names.certificates, QStringLiteral("certificates"), readPiece);
    snapshot.notes = joinPieces<Note>(names.notes, QStringLiteral("notes"), readPiece);
    snapshot.sshKeys = joinPieces<SSHKey>(names.sshKeys, QStringLiteral("sshKeys"), readPiece);
    snapshot.folders = decodeFolders(manifest);
    return snapshot;
}

} // namespace kestrow
