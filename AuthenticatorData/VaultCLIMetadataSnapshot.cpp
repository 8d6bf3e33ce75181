/*
 * Turns vault item metadata into a JSON snapshot and back, either as one whole document or as a
 * manifest that names separately stored pieces. Metadata is first copied into a record; a
 * writeFields overload then lists that record's members once to a sink, which builds a QJsonObject
 * for toJson() or appends bytes for encode() and encodePiece(). Reading starts from a parsed
 * QJsonObject, except for pieceNameRuns(), which scans a manifest's bytes in the exact layout
 * encodeManifest() writes. Member names and their types must therefore agree between writeFields
 * and each fromJson(). The only changing state kept between calls here is encode()'s estimate of
 * bytes per record.
 */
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
#include <cstring>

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
    void texts(const char* key, const QStringList& values)
    {
        m_object.insert(QLatin1String(key), json::toJsonArray(values));
    }
    void uuid(const char* key, const QUuid& id) { m_object.insert(QLatin1String(key), json::uuidText(id)); }
    // Moves the object out, so it is the last call made on a sink; objectOf() uses it that way.
    QJsonObject take() { return std::move(m_object); }

private:
    QJsonObject m_object;
};

// Compact JSON written directly: a whole vault's snapshot is rewritten after every change, and
// building it as Qt JSON values first costs many times the write itself. The bytes read back as
// the same document as toJson(); the tests hold the two to that.
class ByteSink {
public:
    // Writes after the bytes `out` holds; they are its bytes again once the sink is gone. Room
    // is made in large steps and the bytes copied in place, so a record costs a few copies
    // rather than a call into QByteArray for every piece of punctuation.
    explicit ByteSink(QByteArray& out) : m_out(out), m_used(out.size()) { m_data = out.data(); }
    // While a sink lives, the buffer's size is its working room and m_used is the real length. The
    // destructor cuts the buffer back to m_used, so the caller must not read, append to or measure
    // the buffer before the sink has gone out of scope.
    ~ByteSink() { m_out.resize(m_used); }
    // Two sinks on one buffer would each cut it to their own length when destroyed, losing or
    // exposing bytes.
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void beginObject()
    {
        put('{');
        // The next name() then leaves out its comma; each later member gets one.
        m_first = true;
    }
    void endObject() { put('}'); }

    void text(const char* key, const QString& value)
    {
        name(key);
        quoted(value);
    }
    void text(const char* key, const std::optional<QString>& value)
    {
        // An absent value writes nothing at all. The test comes before name(), because a key
        // already written could not be taken back.
        if (value)
            text(key, *value);
    }
    void date(const char* key, const QDateTime& value)
    {
        name(key);
        // The fixed form fills exactly 20 characters with no terminating zero, so its length comes
        // from sizeof and the reservation is 20 plus two quotes.
        char text[20];
        if (json::encodeDateAscii(value, text)) {
            reserve(22);
            putUnchecked('"');
            putUnchecked(text, sizeof text);
            putUnchecked('"');
            return;
        }
        // Dates that do not fit the fixed form take the slower general encoding. An invalid date
        // becomes an empty string rather than a missing member, so the key written above still has
        // a value. The text is not escaped, which relies on encoded dates holding no quotes or
        // backslashes.
        put('"');
        if (value.isValid()) {
            const QByteArray other = json::encodeDate(value).toUtf8();
            put(other.constData(), other.size());
        }
        put('"');
    }
    void date(const char* key, const std::optional<QDateTime>& value)
    {
        if (value)
            date(key, *value);
    }
    void flag(const char* key, bool value)
    {
        name(key);
        if (value)
            put("true", 4);
        else
            put("false", 5);
    }
    void texts(const char* key, const QStringList& values)
    {
        name(key);
        stringArray(values);
    }

    void stringArray(const QStringList& values)
    {
        put('[');
        // An empty list gives [], and the commas come from the index because m_first serves object
        // members only.
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                put(',');
            quoted(values[i]);
        }
        put(']');
    }

    void name(const char* key)
    {
        const std::size_t length = std::strlen(key);
        // The four extra bytes are the comma, two quotes and the colon: "id" reserves 6 bytes and
        // writes at most ,"id": in full. The key is copied unescaped, so it must be plain ASCII
        // without quotes, backslashes or control characters.
        reserve(qsizetype(length) + 4);
        if (!m_first)
            putUnchecked(',');
        m_first = false;
        putUnchecked('"');
        putUnchecked(key, qsizetype(length));
        putUnchecked("\":", 2);
    }

    // Bytes written as they stand, between the sink's own.
    void raw(char c) { put(c); }
    void raw(const char* text) { put(text, qsizetype(std::strlen(text))); }

    void quoted(const QString& value)
    {
        static const char hex[] = "0123456789abcdef";
        const char16_t* text = reinterpret_cast<const char16_t*>(value.constData());
        const qsizetype size = value.size();
        // Room for a byte per code unit and the quotes; a unit written longer (six bytes at most,
        // an escape) makes room for itself and the rest.
        reserve(size + 2);
        putUnchecked('"');
        for (qsizetype i = 0; i < size; ++i) {
            // A run written as it stands, through a local cursor the compiler keeps in a register.
            char* out = m_data + m_used;
            // On entry there is room for every remaining code unit plus the closing quote, which
            // is why this loop can write without checks. The cursor is taken afresh on each outer
            // pass, since the reserve() below may have moved the buffer.
            while (i < size) {
                const char16_t unit = text[i];
                if (unit < 0x20 || unit >= 0x80 || unit == u'"' || unit == u'\\')
                    break;
                *out++ = char(unit);
                ++i;
            }
            m_used = out - m_data;
            if (i == size)
                break;
            char32_t c = text[i];
            // Restores the room the fast loop counts on: up to 6 bytes for this unit, one for each
            // unit after it, and the closing quote. Without the last two parts a later plain run
            // could write past the buffer.
            reserve(6 + (size - i) + 1);
            if (c < 0x80) {
                switch (c) {
                case u'"':
                    putUnchecked("\\\"", 2);
                    break;
                case u'\\':
                    putUnchecked("\\\\", 2);
                    break;
                case u'\b':
                    putUnchecked("\\b", 2);
                    break;
                case u'\f':
                    putUnchecked("\\f", 2);
                    break;
                case u'\n':
                    putUnchecked("\\n", 2);
                    break;
                case u'\r':
                    putUnchecked("\\r", 2);
                    break;
                case u'\t':
                    putUnchecked("\\t", 2);
                    break;
                default: {
                    const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                    putUnchecked(escape, sizeof escape);
                }
                }
                continue;
            }
            // A high surrogate followed by a low one makes a single code point. D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The i + 1 < size test keeps a high
            // surrogate at the end of the string from reading past it; that one falls to the lone
            // surrogate case.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
                // Steps over the low half; the loop's own increment steps over the high half.
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A lone surrogate has no UTF-8 form; escaped, as Qt's writer does, it reads back.
                const char escape[] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf]};
                putUnchecked(escape, sizeof escape);
                continue;
            }
            appendUtf8(c);
        }
        putUnchecked('"');
    }

    // The id's upper-case 8-4-4-4-12 text, as json::uuidText gives it.
    void uuid(const char* key, const QUuid& id)
    {
        static const char hex[] = "0123456789ABCDEF";
        name(key);
        unsigned char bytes[16];
        // Shifting takes the bytes from the highest down whatever the machine's byte order: data1
        // 0x12345678 gives 12 34 56 78. data2 and data3 go the same way, while data4 is already a
        // byte array in text order.
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(id.data1 >> (24 - 8 * i));
        bytes[4] = static_cast<unsigned char>(id.data2 >> 8);
        bytes[5] = static_cast<unsigned char>(id.data2);
        bytes[6] = static_cast<unsigned char>(id.data3 >> 8);
        bytes[7] = static_cast<unsigned char>(id.data3);
        for (int i = 0; i < 8; ++i)
            bytes[8 + i] = id.data4[i];
        // 32 digits, 4 hyphens and 2 quotes make 38 characters, written to the buffer in one copy.
        char text[38];
        int at = 0;
        text[at++] = '"';
        for (int i = 0; i < 16; ++i) {
            // Hyphens before bytes 4, 6, 8 and 10 split the digits into groups of 8, 4, 4, 4 and
            // 12.
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text[at++] = '-';
            text[at++] = hex[bytes[i] >> 4];
            text[at++] = hex[bytes[i] & 0xf];
        }
        text[at++] = '"';
        put(text, at);
    }

private:
    // Room for `count` more bytes: the buffer's whole capacity first, then twice that.
    void reserve(qsizetype count)
    {
        // The comparison is against the buffer's size, not its capacity, because the
        // putUnchecked() calls write only inside the current size.
        const qsizetype needed = m_used + count;
        if (needed <= m_out.size())
            return;
        const qsizetype capacity = m_out.capacity();
        // The first growth only claims capacity the buffer already has, so a good reservation by
        // the caller means no reallocation. After that the room at least doubles: a full buffer of
        // 1000 bytes that needs 1001 goes to 2000. Doubling keeps the total copying in proportion
        // to the output.
        m_out.resize(needed <= capacity ? capacity : std::max(needed, 2 * capacity));
        // resize() may have moved the bytes, so the cached pointer must be fetched again.
        m_data = m_out.data();
    }
    // The putUnchecked() calls need room reserved beforehand; put() is the form that reserves for
    // itself.
    void putUnchecked(char c) { m_data[m_used++] = c; }
    void putUnchecked(const char* bytes, qsizetype count)
    {
        std::memcpy(m_data + m_used, bytes, std::size_t(count));
        m_used += count;
    }
    void put(char c)
    {
        reserve(1);
        putUnchecked(c);
    }
    void put(const char* bytes, qsizetype count)
    {
        reserve(count);
        putUnchecked(bytes, count);
    }

    // Expects a code point of 0x80 or more that is not a surrogate, with up to 4 bytes already
    // reserved by quoted(). The leading byte carries the top bits and each following byte six
    // more: U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
    void appendUtf8(char32_t c)
    {
        if (c < 0x800) {
            putUnchecked(char(0xC0 | (c >> 6)));
            putUnchecked(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            putUnchecked(char(0xE0 | (c >> 12)));
            putUnchecked(char(0x80 | ((c >> 6) & 0x3F)));
            putUnchecked(char(0x80 | (c & 0x3F)));
        } else {
            putUnchecked(char(0xF0 | (c >> 18)));
            putUnchecked(char(0x80 | ((c >> 12) & 0x3F)));
            putUnchecked(char(0x80 | ((c >> 6) & 0x3F)));
            putUnchecked(char(0x80 | (c & 0x3F)));
        }
    }

    QByteArray& m_out;
    // Points into m_out and holds good only until the next resize, so reserve() is the one place
    // that both resizes during writing and refreshes it.
    char* m_data = nullptr;
    // Count of bytes really written, including those the buffer held before the sink was made. It
    // never exceeds m_out.size() during writing.
    qsizetype m_used = 0;
    bool m_first = true;
};

// The members every nested record shares, in one place so the five records agree.
template <typename Sink, typename Record>
void writeShared(Sink& sink, const Record& record)
{
    // Call order is the member order in the written bytes. A QJsonObject keeps its keys sorted, so
    // the two outputs can differ in order while holding the same members.
    sink.uuid("id", record.id);
    sink.text("folderPath", record.folderPath);
    sink.date("createdAt", record.createdAt);
    sink.date("modifiedAt", record.modifiedAt);
    sink.flag("isFavorite", record.isFavorite);
    sink.flag("isCliEnabled", record.isCliEnabled);
    sink.flag("isScraped", record.isScraped);
    sink.text("scrapeMachineName", record.scrapeMachineName);
    sink.text("scrapeMachineId", record.scrapeMachineId);
    // Written even when the list is empty, as [], unlike the optional texts above, which a
    // ByteSink leaves out when absent.
    sink.texts("environments", record.environments.value());
}

// One overload per record type, picked by the record argument, so writeAll() and objectOf() need
// no knowledge of the type. A member added here also needs a line in that type's fromMetadata()
// and fromJson(), or it is written with a default value or lost on reading.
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
    // Enum values go out as their raw text, which SSHKey::fromJson() maps back through the
    // matching FromRawValue functions.
    sink.text("keyType", rawValue(record.keyType));
    sink.text("approvalPolicy", rawValue(record.approvalPolicy));
    sink.texts("boundHosts", record.boundHosts);
}

// The one route from a record to a QJsonObject; each record's toJson() goes through it, so it uses
// the same member list as the byte writer.
template <typename Record>
QJsonObject objectOf(const Record& record)
{
    ObjectSink sink;
    writeFields(sink, record);
    return sink.take();
}

// The reading half of writeShared(): the keys must match it one for one. Members that the writer
// can leave out are read with the optional helpers, and the rest with the require ones.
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
    // Tags have their own decoder instead of a plain string list, and it is given the key to look
    // up, which must be the text writeShared() writes.
    record.environments = decodeEnvironmentTags(object, kEnvironments);
}

// Works on any metadata type that has members with these names; a source lacking one fails to
// compile rather than being skipped.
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
    // The record's tags are held in a wrapper, so they go in through setValue(), and writeShared()
    // reads them back with value().
    to.environments.setValue(from.environments);
}

// Gives one record per source in the same order; Record::fromMetadata() decides what is carried
// over.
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
void writeAll(QByteArray& out, const char* key, const QList<Record>& records, bool first = false)
{
    // The comma belongs before the member, so a list that opens an object must pass first = true.
    // encode() never does, as savedAt comes before its lists.
    if (!first)
        out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":[");
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.append(',');
        // The sink is made anew for each record, inside the loop body, so that it is destroyed
        // before the next append. The appends outside it work on the buffer's size, which is the
        // true length only once the sink has cut it back.
        ByteSink sink(out);
        sink.beginObject();
        writeFields(sink, records[i]);
        sink.endObject();
    }
    out.append(']');
}

// One element that is not a string rejects the whole list. An empty array is a valid, empty list,
// which callers must tell apart from nullopt.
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
    // The array alternates kind and paths, as in [kind, ["Work", "Home"], kind, []], so an odd
    // count means a kind without its paths.
    if (array.size() % 2 != 0)
        return std::nullopt;
    VaultFolderDictionary folders;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        if (!array[i].isString())
            return std::nullopt;
        const auto kind = vaultItemTypeFromRawValue(array[i].toString());
        const auto paths = stringList(array[i + 1]);
        // An unknown kind rejects the whole value here, while the object form below merely skips
        // it.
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
        // The paths are checked before the name, so a malformed list fails the decoding even under
        // a name that would have been dropped.
        if (!paths)
            return std::nullopt;
        if (const auto kind = vaultItemTypeFromRawValue(member.key()))
            folders.insert(*kind, *paths);
    }
    return folders;
}

// Tries the pair form, then the object form. The two cannot be confused, since one needs an array
// and the other an object; a malformed array therefore ends in typeMismatch too. A missing member
// and a null one get error codes of their own.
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

// Builds for toJson() the same alternating array that writeFolders() writes as bytes; a change of
// form must be made in both and in foldersFromPairs().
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
    // The snapshot holds just what is copied here and in copyShared(); anything else in the
    // metadata stays out of the file until it is named here and in writeFields.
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
    return objectOf(*this);
}

VaultCLIMetadataSnapshot::Password VaultCLIMetadataSnapshot::Password::fromJson(const QJsonObject& object)
{
    // The name and username are required, while website and expiresAt may be missing, because the
    // byte writer leaves them out when they have no value.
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
    // Same shape as Password but without a username.
    APIKey record;
    copyShared(record, metadata);
    record.name = metadata.name;
    record.website = metadata.website;
    record.expiresAt = metadata.expiresAt;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::APIKey::toJson() const
{
    return objectOf(*this);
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

VaultCLIMetadataSnapshot::Certificate VaultCLIMetadataSnapshot::Certificate::fromMetadata(
    const CertificateMetadata& metadata)
{
    // Certificates keep their end date as expirationDate, both in the record and in the file,
    // where passwords and API keys use expiresAt.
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
    return objectOf(*this);
}

VaultCLIMetadataSnapshot::Certificate VaultCLIMetadataSnapshot::Certificate::fromJson(const QJsonObject& object)
{
    Certificate record;
    readShared(object, record);
    // Only the name is required of the certificate's own members; issuer, subject and
    // expirationDate may be absent.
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
    // The title is the only member of its own that a note carries into the snapshot; there is no
    // name member as in the other records.
    record.title = metadata.title;
    return record;
}

QJsonObject VaultCLIMetadataSnapshot::Note::toJson() const
{
    return objectOf(*this);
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
    // Carries the public key and its descriptive members, together with the approval policy and
    // bound hosts.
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
    return objectOf(*this);
}

VaultCLIMetadataSnapshot::SSHKey VaultCLIMetadataSnapshot::SSHKey::fromJson(const QJsonObject& object)
{
    SSHKey record;
    readShared(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.publicKey = json::requireString(object, QStringLiteral("publicKey"));
    record.comment = json::requireString(object, QStringLiteral("comment"));
    record.fingerprint = json::requireString(object, QStringLiteral("fingerprint"));
    // The lambda turns the raw text into the enum and gives requireRawValue() its result to judge,
    // so the set of accepted texts is decided by sshKeyTypeFromRawValue().
    record.keyType = json::requireRawValue(object, QStringLiteral("keyType"),
                                           [](const QString& raw) { return sshKeyTypeFromRawValue(raw); });
    record.approvalPolicy = json::requireRawValue(object, QStringLiteral("approvalPolicy"), [](const QString& raw) {
        return sshKeyApprovalPolicyFromRawValue(raw);
    });
    // Read as required because the writer puts the list out even when it is empty.
    record.boundHosts = json::requireStringList(object, QStringLiteral("boundHosts"));
    return record;
}

namespace {

// The folders member and the object's closing brace: pairs of a raw kind value and its paths.
void writeFolders(QByteArray& out, const VaultFolderDictionary& folders)
{
    // One sink serves the whole function, so the buffer has its true length again only on return.
    ByteSink sink(out);
    // The leading comma means some member must already be in the object. raw() is used because
    // name() would take this for the first member and leave the comma out.
    sink.raw(",\"folders\":[");
    bool first = true;
    for (auto entry = folders.constBegin(); entry != folders.constEnd(); ++entry) {
        if (!first)
            sink.raw(',');
        // Separate from the sink's own first-member flag, which only name() looks at. Two kinds
        // come out as ["k1",["a","b"],"k2",[]].
        first = false;
        sink.quoted(rawValue(entry.key()));
        sink.raw(',');
        sink.stringArray(entry.value());
    }
    // Closes the folders array and the outer object, whose opening brace the caller wrote; nothing
    // may be appended after this.
    sink.raw("]}");
}

} // namespace

// --- Snapshot ----------------------------------------------------------------------------------

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::fromMetadata(
    const QDateTime& savedAt, const QList<PasswordMetadata>& passwords, const QList<APIKeyMetadata>& apiKeys,
    const QList<CertificateMetadata>& certificates, const QList<SecureNoteMetadata>& notes,
    const QList<SSHKeyMetadata>& sshKeys, const VaultFolderDictionary& folders)
{
    // Each list keeps the order of its source, and the folders are taken over unchanged.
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
    // Members and forms here must match encode(), which writes the same document by hand.
    object.insert(QStringLiteral("savedAt"), json::encodeDate(savedAt));
    object.insert(QStringLiteral("passwords"), json::toJsonArray(passwords));
    object.insert(QStringLiteral("apiKeys"), json::toJsonArray(apiKeys));
    object.insert(QStringLiteral("certificates"), json::toJsonArray(certificates));
    object.insert(QStringLiteral("notes"), json::toJsonArray(notes));
    object.insert(QStringLiteral("sshKeys"), json::toJsonArray(sshKeys));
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
    // Relaxed order is enough: the value is only a size hint, and a stale one costs an oversized
    // reservation or a later growth, not a wrong result. Being atomic, it can be shared by calls
    // on different threads.
    const qsizetype perRecord = lastBytesPerRecord.load(std::memory_order_relaxed);
    QByteArray out;
    // Adds a sixteenth per record and 1024 bytes for savedAt, member names and folders. At the
    // starting 320 bytes, 100 records reserve (320 + 20) * 100 + 1024 = 35024 bytes.
    RpcBuffers::reserveResident(out, (perRecord + perRecord / 16) * records + 1024);
    // The opening brace written here is closed by writeFolders(), which has to come last.
    out.append("{\"savedAt\":\"");
    out.append(json::encodeDate(savedAt).toUtf8());
    out.append('"');
    writeAll(out, "passwords", passwords);
    writeAll(out, "apiKeys", apiKeys);
    writeAll(out, "certificates", certificates);
    writeAll(out, "notes", notes);
    writeAll(out, "sshKeys", sshKeys);
    writeFolders(out, folders);
    // An empty snapshot has no average and would divide by zero, so the earlier estimate stays.
    // Otherwise the division is rounded up by one and held to at least 160: 45050 bytes over 100
    // records store 451. The total includes the folders, so many folders raise the average as
    // well.
    if (records > 0)
        lastBytesPerRecord.store(std::max(kTypicalRecordBytes / 2, out.size() / records + 1),
                                 std::memory_order_relaxed);
    return out;
}

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::fromJson(const QJsonObject& object)
{
    VaultCLIMetadataSnapshot snapshot;
    snapshot.savedAt = json::requireDate(object, QStringLiteral("savedAt"));
    snapshot.passwords = json::requireRecordList<Password>(object, QStringLiteral("passwords"));
    // Files of earlier versions were written before API keys existed.
    const QString apiKeysKey = QStringLiteral("apiKeys");
    const QJsonValue apiKeys = object.value(apiKeysKey);
    // A missing or null list leaves apiKeys empty; a value of another type is still an error.
    if (!apiKeys.isUndefined() && !apiKeys.isNull()) {
        if (!apiKeys.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, apiKeysKey);
        snapshot.apiKeys = json::recordList<APIKey>(apiKeys.toArray(), apiKeysKey);
    }
    snapshot.certificates = json::requireRecordList<Certificate>(object, QStringLiteral("certificates"));
    snapshot.notes = json::requireRecordList<Note>(object, QStringLiteral("notes"));
    snapshot.sshKeys = json::requireRecordList<SSHKey>(object, QStringLiteral("sshKeys"));
    snapshot.folders = decodeFolders(object);
    return snapshot;
}

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::decode(const QByteArray& bytes)
{
    // Takes the whole-document form only. A manifest keeps piece names under "pieces" in place of
    // the lists, and is read through isManifest() and fromManifest().
    return fromJson(json::parseObject(bytes));
}

// --- Pieces ------------------------------------------------------------------------------------

namespace {

// Its presence is what tells a manifest from a whole snapshot. encodeManifest() and
// pieceNameRuns() spell the same key inside their literals, so the three must change together.
const QString kPiecesKey = QStringLiteral("pieces");

// Writes one piece, a JSON array of records in source order, taking an entry's earlier bytes where
// the caller offers them and encoding it otherwise. joinPieces() reads this form back.
template <typename Record, typename Source>
QByteArray encodeEntries(const QList<Source>& sources, const VaultCLIMetadataSnapshot::PieceEntries& entries)
{
    QByteArray out;
    out.reserve(sources.size() * kTypicalRecordBytes + 2);
    out.append('[');
    if (entries.ends) {
        // Positions left from an earlier piece are dropped, so afterwards the list has one entry
        // per source, in order.
        entries.ends->clear();
        entries.ends->reserve(sources.size());
    }
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (i > 0)
            out.append(',');
        // An empty view, or no callback at all, means the entry is encoded afresh. Offered bytes
        // are copied as they stand, so they must be one complete object for this same record,
        // without a comma, and stay valid until the append.
        const QByteArrayView same = entries.reused ? entries.reused(i) : QByteArrayView();
        if (!same.isEmpty()) {
            out.append(same);
        } else {
            // The sink ends with this block, so the size recorded below is the true length and not
            // the sink's working room.
            ByteSink sink(out);
            sink.beginObject();
            writeFields(sink, Record::fromMetadata(sources[i]));
            sink.endObject();
        }
        if (entries.ends)
            entries.ends->append(std::uint32_t(out.size()));
    }
    // Closes the array after the last recorded end, so that end is one less than the piece's full
    // size.
    out.append(']');
    return out;
}

void writeNames(QByteArray& out, const char* key, const QByteArray& run, bool first = false)
{
    constexpr qsizetype length = VaultCLIMetadataSnapshot::kPieceNameLength;
    // A run is a series of names of equal length with no separators, so its size must be a whole
    // multiple of that length. The check exists only where assertions are enabled.
    Q_ASSERT(run.size() % length == 0);
    if (!first)
        out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":[");
    // Each name takes its own length plus two quotes and a comma, and the last byte is for the
    // closing bracket.
    out.reserve(out.size() + run.size() / length * (length + 3) + 1);
    // Names are hex digits: nothing to escape.
    for (qsizetype at = 0; at < run.size(); at += length) {
        if (at > 0)
            out.append(',');
        out.append('"');
        out.append(run.constData() + at, length);
        out.append('"');
    }
    out.append(']');
}

// Gives the names of one kind in manifest order; a single element that is not a string rejects the
// list.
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
    // Pieces are read one at a time in the order named, and their records joined in that order, so
    // the order of names is part of the data.
    for (const QString& name : names) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(readPiece(name), &error);
        // Empty bytes are not valid JSON, so a reader that returns nothing for a piece ends here
        // as well. The error carries the kind's key, not the piece's name, and no partial list is
        // returned.
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        records.append(json::recordList<Record>(document.array(), key));
    }
    return records;
}

} // namespace

// The overloads differ only in the metadata type, which selects the record type and with it the
// writeFields overload used for the entries.
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<PasswordMetadata>& records, const PieceEntries& entries)
{
    return encodeEntries<Password>(records, entries);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<APIKeyMetadata>& records, const PieceEntries& entries)
{
    return encodeEntries<APIKey>(records, entries);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<CertificateMetadata>& records, const PieceEntries& entries)
{
    return encodeEntries<Certificate>(records, entries);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<SecureNoteMetadata>& records, const PieceEntries& entries)
{
    return encodeEntries<Note>(records, entries);
}
QByteArray VaultCLIMetadataSnapshot::encodePiece(const QList<SSHKeyMetadata>& records, const PieceEntries& entries)
{
    return encodeEntries<SSHKey>(records, entries);
}

QByteArray VaultCLIMetadataSnapshot::encodeManifest(const QDateTime& savedAt, const PieceNameRuns& pieces,
                                                    const VaultFolderDictionary& folders)
{
    // pieceNameRuns() matches this layout byte for byte, including the order of the kinds and the
    // lack of spaces, so any change here must be made there too.
    QByteArray out;
    out.append("{\"savedAt\":\"");
    out.append(json::encodeDate(savedAt).toUtf8());
    out.append("\",\"pieces\":{");
    // Passwords open the pieces object and so take no comma before them.
    writeNames(out, "passwords", pieces.passwords, true);
    writeNames(out, "apiKeys", pieces.apiKeys);
    writeNames(out, "certificates", pieces.certificates);
    writeNames(out, "notes", pieces.notes);
    writeNames(out, "sshKeys", pieces.sshKeys);
    // Closes only the pieces object; writeFolders() adds the folders and closes the manifest
    // itself.
    out.append('}');
    writeFolders(out, folders);
    return out;
}

std::optional<VaultCLIMetadataSnapshot::PieceNameRuns> VaultCLIMetadataSnapshot::pieceNameRuns(QByteArrayView manifest)
{
    // {"savedAt":"<date>","pieces":{"passwords":["<name>",…],"apiKeys":[…],…,"sshKeys":[…]}…
    constexpr QByteArrayView opening = "{\"savedAt\":\"";
    // Reads names without building a JSON document, and so accepts only the exact written layout.
    // A nullopt means the layout differs, not that the JSON is bad: the same manifest with spaces
    // or reordered members fails here, yet can still be read by pieceNames().
    if (!manifest.startsWith(opening))
        return std::nullopt;
    // The date's text is skipped, not checked; the first quote after the opening ends it.
    qsizetype at = manifest.indexOf('"', opening.size());
    constexpr QByteArrayView piecesOpening = "\",\"pieces\":{";
    // The test for a missing quote comes first because sliced() needs a position inside the view.
    if (at < 0 || !manifest.sliced(at).startsWith(piecesOpening))
        return std::nullopt;
    at += piecesOpening.size();
    // Moves forward only on a match, so a failed take() leaves the position for another attempt.
    // The position never passes the end of the manifest, which keeps sliced() in range.
    const auto take = [&](QByteArrayView expected) {
        if (!manifest.sliced(at).startsWith(expected))
            return false;
        at += expected.size();
        return true;
    };
    // Lower-case digits only; a name with upper-case ones makes the scan give up.
    const auto isHexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    PieceNameRuns runs;
    // The order is that of the writeNames() calls in encodeManifest(), and each run collects its
    // names end to end, the form writeNames() takes.
    const std::pair<const char*, QByteArray*> kinds[] = {{"passwords", &runs.passwords},
                                                         {"apiKeys", &runs.apiKeys},
                                                         {"certificates", &runs.certificates},
                                                         {"notes", &runs.notes},
                                                         {"sshKeys", &runs.sshKeys}};
    for (const auto& [key, run] : kinds) {
        if ((run != &runs.passwords && !take(",")) || !take("\"") || !take(key) || !take("\":["))
            return std::nullopt;
        // The closing bracket is tried before anything else, so an empty list ends at once. Every
        // name after the first needs a comma, and a comma must be followed by a quoted name, so
        // ["<name>",] is refused.
        for (bool first = true; !take("]"); first = false) {
            // The length test asks for the name and its closing quote, so the slice below cannot
            // run past the end of a cut-off manifest.
            if ((!first && !take(",")) || !take("\"") || manifest.size() - at < kPieceNameLength + 1)
                return std::nullopt;
            const QByteArrayView name = manifest.sliced(at, kPieceNameLength);
            if (!std::all_of(name.begin(), name.end(), isHexDigit))
                return std::nullopt;
            run->append(name.data(), name.size());
            at += kPieceNameLength;
            if (!take("\""))
                return std::nullopt;
        }
    }
    // The scan stops at the end of the pieces object; what follows, folders included, is not
    // looked at.
    if (!take("}"))
        return std::nullopt;
    return runs;
}

bool VaultCLIMetadataSnapshot::isManifest(const QJsonObject& object)
{
    // Looks only for the key; whether its value is an object is checked in pieceNames().
    return object.contains(kPiecesKey);
}

VaultCLIMetadataSnapshot::PieceNames VaultCLIMetadataSnapshot::pieceNames(const QJsonObject& manifest)
{
    const QJsonValue value = manifest.value(kPiecesKey);
    // A missing member reads as an undefined value, which is not an object, so it gives the same
    // typeMismatch as a wrong type.
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, kPiecesKey);
    const QJsonObject pieces = value.toObject();
    return PieceNames{namesOf(pieces, QStringLiteral("passwords")), namesOf(pieces, QStringLiteral("apiKeys")),
                      namesOf(pieces, QStringLiteral("certificates")), namesOf(pieces, QStringLiteral("notes")),
                      namesOf(pieces, QStringLiteral("sshKeys"))};
}

VaultCLIMetadataSnapshot VaultCLIMetadataSnapshot::fromManifest(
    const QJsonObject& manifest, const std::function<QByteArray(const QString&)>& readPiece)
{
    // The names of all kinds are gathered before the first piece is read, so a malformed name list
    // fails without any call to readPiece.
    const PieceNames names = pieceNames(manifest);
    VaultCLIMetadataSnapshot snapshot;
    snapshot.savedAt = json::requireDate(manifest, QStringLiteral("savedAt"));
    // The key passed along is used only to label errors; the records themselves come from the
    // pieces.
    snapshot.passwords = joinPieces<Password>(names.passwords, QStringLiteral("passwords"), readPiece);
    snapshot.apiKeys = joinPieces<APIKey>(names.apiKeys, QStringLiteral("apiKeys"), readPiece);
    snapshot.certificates = joinPieces<Certificate>(names.certificates, QStringLiteral("certificates"), readPiece);
    snapshot.notes = joinPieces<Note>(names.notes, QStringLiteral("notes"), readPiece);
    snapshot.sshKeys = joinPieces<SSHKey>(names.sshKeys, QStringLiteral("sshKeys"), readPiece);
    // Folders are kept in the manifest itself, in the same form as in a whole snapshot, so one
    // decoder serves both.
    snapshot.folders = decodeFolders(manifest);
    return snapshot;
}

} // namespace kestrow
