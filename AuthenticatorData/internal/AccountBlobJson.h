#pragma once

// The JSON form of the account store's keychain blobs. These blobs are shared with the
// account data written by earlier versions, so they keep that form: dates are JSON numbers of
// seconds (possibly fractional) since 00:00:00 UTC on 1 January 2001, not the ISO-8601 text of
// Kestrow's other JSON files.

#include "core/JsonDecoding.h"
#include "core/JsonExactUnsigned.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>

namespace kestrow::accountblob {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
inline constexpr qint64 kReferenceDateMSecs = 978'307'200'000;

// Seconds since the reference date. An invalid date is written as the reference date itself.
QJsonValue encodeDate(const QDateTime& date);
// The instant `seconds` after the reference date, in UTC, to the millisecond; nullopt for a
// number that is not finite or lies beyond the dates a QDateTime can hold.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);
// A required date: absent or null is keyNotFound/valueNotFound, anything but a number
// typeMismatch, a number out of range dataCorrupted.
QDateTime requireDate(const QJsonObject& object, const QString& key);

// A required unsigned 64-bit integer, exact over its whole range. Qt's JSON numbers hold only
// qint64 exactly, so the bytes of a blob carry larger values as plain integer digits, which
// parseArray hands over as a marker text and encodeArray writes back as digits (see
// exactUnsignedMarker). A JSON double of an earlier version is taken as the integer it holds,
// 2^64 as the largest value. A fraction, a negative number or one above 2^64 is dataCorrupted.
std::uint64_t requireUnsigned(const QJsonObject& object, const QString& key);
QJsonValue encodeUnsigned(std::uint64_t value);

// The exact form of integers above 2^63 - 1, shared with the account records' own JSON.
using json::exactUnsignedMarker;
using json::markLargeCounters;
using json::writeExact;

// A JSON array of records, each written with Record::toJson.
template <typename Record>
QByteArray encodeArray(const QList<Record>& records, QJsonDocument::JsonFormat format)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return writeExact(QJsonDocument(array), format);
}

// Throws JsonDecodingError: invalidJson unless the bytes are one JSON array, typeMismatch for an
// element that is not an object, or the first record's own failure. One bad record fails all.
QJsonArray parseArray(const QByteArray& bytes);
template <typename Record>
QList<Record> decodeArray(const QByteArray& bytes)
{
    QList<Record> records;
    const QJsonArray array = parseArray(bytes);
    records.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QString());
        records.append(Record::fromJson(value.toObject()));
    }
    return records;
}

// The description a decoding failure is reported with.
QString describe(const JsonDecodingError& error);

} // namespace kestrow::accountblob
