#pragma once

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>

// The one JSON coding of every bridge record. Each record has toJson() and a static fromJson()
// that decodes strictly: keys are the field names, absent optionals are left out (never null),
// absent and null read the same, a missing required field or a wrong JSON type fails the whole
// record, unknown keys are ignored, dates are ISO-8601 UTC at whole seconds with "Z", UUIDs upper
// case, bytes standard base64. The coder holds no state, so any thread may use it.
namespace kestrow {

enum class BridgeCodingErrorCode {
    invalidNumberOfKeys, // an environment scope object naming zero or several cases
};

// A bridge record's own decoding failure, beside JsonDecodingError of the strict readers.
class BridgeCodingError final : public CodedError<BridgeCodingErrorCode> {
public:
    explicit BridgeCodingError(BridgeCodingErrorCode code);
};

namespace BridgeCoder {

// Compact JSON text, keys in the writer's order.
template <typename Record>
QByteArray encode(const Record& record)
{
    return json::toCompactJson(record.toJson());
}

// Throws JsonDecodingError (malformed JSON, missing key, wrong type, unreadable value) or
// BridgeCodingError.
template <typename Record>
Record decode(const QByteArray& bytes)
{
    return Record::fromJson(json::parseObject(bytes));
}

} // namespace BridgeCoder

namespace bridgeJson {

// A nested record under `key`: required, or absent/null as nullopt; a non-object fails.
template <typename Record>
Record requireRecord(const QJsonObject& object, const QString& key)
{
    return Record::fromJson(json::requireObject(object, key));
}

template <typename Record>
std::optional<Record> optionalRecord(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
    return Record::fromJson(value.toObject());
}

// Arrays of records: the strict readers and the writer every Kestrow record uses.
using json::recordList;
using json::requireRecordList;
using json::toJsonArray;

template <typename Record>
void insertOptionalRecord(QJsonObject& object, const QString& key, const std::optional<Record>& record)
{
    if (record)
        object.insert(key, record->toJson());
}

// A 32-bit signed integer (process ids); a number outside that range is dataCorrupted.
std::int32_t requireInt32(const QJsonObject& object, const QString& key);
std::optional<std::int32_t> optionalInt32(const QJsonObject& object, const QString& key);

} // namespace bridgeJson
} // namespace kestrow
