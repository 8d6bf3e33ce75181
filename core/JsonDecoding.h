#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

enum class JsonDecodingErrorCode {
    invalidJson,   // the bytes are not one JSON document of the expected top-level type
    keyNotFound,   // a required key is absent
    valueNotFound, // a required key holds null
    typeMismatch,  // a value has the wrong JSON type
    dataCorrupted, // a value has the right type but an unreadable form (bad UUID, date, base64, raw text)
};

// A record that did not decode. The text names the key (never the value, which may be a secret).
class JsonDecodingError final : public CodedError<JsonDecodingErrorCode> {
public:
    JsonDecodingError(JsonDecodingErrorCode code, const QString& key);
    const QString& key() const noexcept { return m_key; }

private:
    QString m_key;
};

// Strict readers and plain writers for Kestrow's JSON records: a missing required key, a null
// where a value is needed or a value of the wrong type throws JsonDecodingError; unknown keys are
// never looked at. Optional readers give nullopt for an absent key and for null. UUIDs are the
// 36-character hyphenated text (either case read, upper case written), bytes standard base64,
// dates the form of JsonDates.h.
namespace json {

// The top-level object of a JSON document. Throws invalidJson.
QJsonObject parseObject(const QByteArray& bytes);
// Compact UTF-8 bytes of an object.
QByteArray toCompactJson(const QJsonObject& object);

QString requireString(const QJsonObject& object, const QString& key);
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);

bool requireBool(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
// The flag, or `fallback` when the key is absent or null.
bool boolOr(const QJsonObject& object, const QString& key, bool fallback);

// A JSON number with no fraction that fits in 64 bits; 1.5 or 1e300 is dataCorrupted.
std::int64_t requireInteger(const QJsonObject& object, const QString& key);
std::optional<std::int64_t> optionalInteger(const QJsonObject& object, const QString& key);
double requireDouble(const QJsonObject& object, const QString& key);
std::optional<double> optionalDouble(const QJsonObject& object, const QString& key);

QUuid requireUuid(const QJsonObject& object, const QString& key);
std::optional<QUuid> optionalUuid(const QJsonObject& object, const QString& key);

QDateTime requireDate(const QJsonObject& object, const QString& key);
std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key);

QByteArray requireBytes(const QJsonObject& object, const QString& key);
std::optional<QByteArray> optionalBytes(const QJsonObject& object, const QString& key);

// An array whose every element is a string.
QStringList requireStringList(const QJsonObject& object, const QString& key);
std::optional<QStringList> optionalStringList(const QJsonObject& object, const QString& key);
// The list, or an empty list when the key is absent or null.
QStringList stringListOr(const QJsonObject& object, const QString& key);

QJsonObject requireObject(const QJsonObject& object, const QString& key);
QJsonArray requireArray(const QJsonObject& object, const QString& key);

// A 36-character UUID text in either case; nullopt for anything else (braces included).
std::optional<QUuid> parseUuid(const QString& text);
// The upper-case 36-character text of a UUID.
QString uuidText(const QUuid& uuid);

QString encodeBytes(const QByteArray& bytes);

// Writers that leave an absent optional out instead of writing null.
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value);
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QDateTime>& value);
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QByteArray>& value);
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QUuid>& value);
void insertOptional(QJsonObject& object, const QString& key, const std::optional<bool>& value);
void insertOptional(QJsonObject& object, const QString& key, const std::optional<std::int64_t>& value);

QJsonArray toJsonArray(const QStringList& strings);

// Records of an array, each decoded by Record::fromJson: an element that is not an object is a
// type mismatch of `key`, and one record that does not decode fails the whole array.
template <typename Record>
QList<Record> recordList(const QJsonArray& array, const QString& key)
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

// The records of the array under `key`, which is required.
template <typename Record>
QList<Record> requireRecordList(const QJsonObject& object, const QString& key)
{
    return recordList<Record>(requireArray(object, key), key);
}

// Each record's toJson(), in order.
template <typename Record>
QJsonArray toJsonArray(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return array;
}

// An enumeration written as its raw text: a value that is not a string, or a string that
// names no case, is dataCorrupted. `fromRawValue` takes the text and returns std::optional<Enum>.
template <typename FromRawValue>
auto optionalRawValue(const QJsonObject& object, const QString& key, FromRawValue fromRawValue)
    -> decltype(fromRawValue(QString()))
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const auto parsed = value.isString() ? fromRawValue(value.toString()) : decltype(fromRawValue(QString()))();
    if (!parsed)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
    return parsed;
}

template <typename FromRawValue>
auto requireRawValue(const QJsonObject& object, const QString& key, FromRawValue fromRawValue)
{
    if (!object.contains(key))
        throw JsonDecodingError(JsonDecodingErrorCode::keyNotFound, key);
    if (object.value(key).isNull())
        throw JsonDecodingError(JsonDecodingErrorCode::valueNotFound, key);
    return *optionalRawValue(object, key, fromRawValue);
}

} // namespace json
} // namespace kestrow
