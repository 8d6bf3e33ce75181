/*
 * Translates between store records and the JSON bodies kept on the server, and reads the
 * collection listings that name them. encodeResource wraps each field through encodeValue as an
 * object with one key, the kind; decodeResource reverses this through decodeValue and gives up on
 * the whole body at the first deviation. parseMultistatus turns the answer to propfindBody into
 * members, whose ETags pass through changeTagOf. The functions keep no state between calls.
 */
#include "remote/transport/internal/WebDAVResource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamReader>

#include <cmath>

namespace kestrow::webdav {
namespace {

QJsonObject encodeValue(const RemoteApprovalStoreValue& value)
{
    // Integers travel as text because a JSON number read as a double is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992. Separate kinds for signed and unsigned
    // let decoding restore the same variant alternative.
    if (const auto* signedValue = std::get_if<std::int64_t>(&value))
        return {{"int", QString::number(*signedValue)}};
    if (const auto* unsignedValue = std::get_if<std::uint64_t>(&value))
        return {{"uint", QString::number(*unsignedValue)}};
    if (const auto* boolean = std::get_if<bool>(&value))
        return {{"bool", *boolean}};
    if (const auto* number = std::get_if<double>(&value))
        return {{"double", *number}};
    if (const auto* text = std::get_if<QString>(&value))
        return {{"string", *text}};
    if (const auto* bytes = std::get_if<QByteArray>(&value))
        return {{"bytes", QString::fromLatin1(bytes->toBase64())}};
    // The date is what remains after the tests above. A new alternative in the variant needs its
    // own branch before this line, or std::get throws.
    return {{"date", std::get<RemoteApprovalStoreDate>(value).secondsSince1970}};
}

// Decimal integers exactly as QString::number writes them: no sign for positives, no leading
// zero, no space.
template <typename T>
std::optional<T> readDecimal(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    bool ok = false;
    T number{};
    if constexpr (std::is_signed_v<T>)
        number = T(text.toLongLong(&ok));
    else
        number = T(text.toULongLong(&ok));
    // Writing the number back exposes other spellings: "007" parses to 7, which prints as "7", and
    // is refused. Overflow clears `ok`, so "18446744073709551615" passes as unsigned but not as
    // signed.
    if (!ok || QString::number(number) != text)
        return std::nullopt;
    return number;
}

std::optional<RemoteApprovalStoreValue> decodeValue(const QJsonValue& json)
{
    // Exactly one key is required, which also makes the constBegin() reads below valid.
    if (!json.isObject() || json.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString kind = object.constBegin().key();
    const QJsonValue value = object.constBegin().value();
    if (kind == QLatin1String("int")) {
        if (auto number = readDecimal<std::int64_t>(value))
            return RemoteApprovalStoreValue(*number);
    } else if (kind == QLatin1String("uint")) {
        if (auto number = readDecimal<std::uint64_t>(value))
            return RemoteApprovalStoreValue(*number);
    } else if (kind == QLatin1String("bool")) {
        if (value.isBool())
            return RemoteApprovalStoreValue(value.toBool());
    } else if (kind == QLatin1String("double") || kind == QLatin1String("date")) {
        // Both kinds hold a plain JSON number, so only the key tells a date from a double.
        if (value.isDouble() && std::isfinite(value.toDouble())) {
            if (kind == QLatin1String("date"))
                return RemoteApprovalStoreValue(RemoteApprovalStoreDate{value.toDouble()});
            return RemoteApprovalStoreValue(value.toDouble());
        }
    } else if (kind == QLatin1String("string")) {
        if (value.isString())
            return RemoteApprovalStoreValue(value.toString());
    } else if (kind == QLatin1String("bytes") && value.isString()) {
        const QByteArray text = value.toString().toLatin1();
        auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        // "QR==" carries the same byte as "QQ==", but only the second is what toBase64 writes, so
        // only it is accepted.
        if (decoded && decoded.decoded.toBase64() == text)
            return RemoteApprovalStoreValue(decoded.decoded);
    }
    // Reached for an unknown kind and for a known kind whose value has the wrong type or form.
    return std::nullopt;
}

} // namespace

bool isRecordName(const QString& name)
{
    // QUuid also parses braced and uppercase text, so the length, the case and the round trip pin
    // down one spelling; the null UUID is refused. Accepted names hold only hex digits and
    // hyphens, so they need no escaping in a URL and cannot collide with "batches".
    if (name.size() != 36 || name != name.toLower())
        return false;
    const QUuid id = QUuid::fromString(name);
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == name;
}

QByteArray encodeResource(const Resource& resource)
{
    QJsonObject fields;
    for (auto field = resource.record.fields.constBegin(); field != resource.record.fields.constEnd(); ++field)
        fields.insert(field.key(), encodeValue(field.value()));
    QJsonObject object{{"fields", fields},
                       {"recordName", resource.record.recordName},
                       {"recordType", resource.record.recordType},
                       {"write", resource.writeID}};
    // A record outside a batch has no "batch" key at all; a null there would fail decodeResource.
    if (resource.batchID)
        object.insert("batch", *resource.batchID);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Resource> decodeResource(const QByteArray& body, const QString& expectedName)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    static const QSet<QString> allowed{"batch", "fields", "recordName", "recordType", "write"};
    // An unknown key refuses the body, so adding a key to encodeResource means adding it to this
    // set too.
    for (auto key = object.constBegin(); key != object.constEnd(); ++key) {
        if (!allowed.contains(key.key()))
            return std::nullopt;
    }
    // A missing key yields an undefined value, so these type tests also catch absence. Only
    // "batch" may be left out; if present but not a string, toString() gives empty text, which
    // isRecordName rejects.
    if (!object.value("fields").isObject() || !object.value("recordName").isString() ||
        !object.value("recordType").isString() || !object.value("write").isString() ||
        (object.contains("batch") && !isRecordName(object.value("batch").toString())))
        return std::nullopt;
    Resource resource;
    resource.record.recordName = object.value("recordName").toString();
    resource.record.recordType = object.value("recordType").toString();
    resource.writeID = object.value("write").toString();
    if (resource.record.recordName != expectedName || resource.writeID.isEmpty())
        return std::nullopt;
    if (object.contains("batch"))
        resource.batchID = object.value("batch").toString();
    const QJsonObject fields = object.value("fields").toObject();
    for (auto field = fields.constBegin(); field != fields.constEnd(); ++field) {
        auto value = decodeValue(field.value());
        // One unreadable field refuses the whole record, so a caller never gets it with that field
        // silently dropped. An empty "fields" object is fine.
        if (!value)
            return std::nullopt;
        resource.record.fields.insert(field.key(), *value);
    }
    return resource;
}

QByteArray encodeBatchManifest(const QStringList& recordNames)
{
    // The names keep the order given, and an empty list yields {"records":[]}.
    return QJsonDocument(QJsonObject{{"records", QJsonArray::fromStringList(recordNames)}})
        .toJson(QJsonDocument::Compact);
}

QByteArray propfindBody()
{
    // These two properties are the ones parseMultistatus looks for; asking for another has no
    // effect without a branch there.
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getetag/></d:prop></d:propfind>");
}

std::optional<QList<Member>> parseMultistatus(const QByteArray& body)
{
    const QString dav = QStringLiteral("DAV:");
    QXmlStreamReader reader(body);
    QList<Member> members;
    std::optional<Member> current;
    bool sawMultistatus = false;
    // atEnd() also turns true on a parse error, so a truncated answer leaves the loop normally and
    // is caught by hasError() below.
    while (!reader.atEnd()) {
        reader.readNext();
        // Names are matched by namespace, not prefix, since a server may choose "d:", "D:" or
        // none.
        if (reader.isStartElement() && reader.namespaceUri() == dav) {
            const auto name = reader.name();
            if (name == QLatin1String("multistatus")) {
                sawMultistatus = true;
            } else if (name == QLatin1String("response")) {
                current = Member{};
            } else if (current && name == QLatin1String("href")) {
                // Taking the path lets a full URL and a bare path give the same name. Skipping
                // empty parts drops the trailing slash of a collection:
                // "/dav/RemoteJITApprovalsV1/batches/" gives "batches", and "/" gives an empty
                // name.
                const QString path = QUrl(reader.readElementText().trimmed()).path(QUrl::FullyDecoded);
                const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                current->name = segments.isEmpty() ? QString() : segments.last();
            } else if (current && name == QLatin1String("collection")) {
                current->isCollection = true;
            } else if (current && name == QLatin1String("getetag")) {
                current->etag = changeTagOf(reader.readElementText().trimmed().toUtf8());
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == dav &&
                   reader.name() == QLatin1String("response")) {
            if (current)
                members.append(*current);
            current.reset();
        }
    }
    // Well-formed XML of another kind gives no value rather than an empty list, which would read
    // as a collection without members.
    if (reader.hasError() || !sawMultistatus)
        return std::nullopt;
    return members;
}

bool isWeakETag(const QByteArray& etag)
{
    return etag.startsWith("W/");
}

QString changeTagOf(const QByteArray& etag)
{
    // W/"a1" and "a1" both become "a1" with its quotes. The result no longer shows which it was,
    // so isWeakETag has to be asked of the raw header.
    return QString::fromLatin1(isWeakETag(etag) ? etag.mid(2) : etag);
}

} // namespace kestrow::webdav
