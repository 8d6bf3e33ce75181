/*
 * Reads typed values out of Qt's JSON objects and writes them back in the matching text forms. A
 * read takes two steps: a lookup by key, then a converter that checks the JSON type and, where the
 * type alone is not enough, the form of the value. The lookup decides what absence means, an
 * exception in required() and nullopt in present(), while the converters are shared, so a required
 * and an optional reader of one type refuse the same values. No state is kept between calls, and
 * parseObject() is where raw bytes enter.
 */
#include "core/JsonDecoding.h"

#include "core/JsonDates.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace kestrow {

namespace {

QString describe(JsonDecodingErrorCode code, const QString& key)
{
    switch (code) {
    case JsonDecodingErrorCode::invalidJson:
        return QStringLiteral("The data is not a valid JSON object");
    case JsonDecodingErrorCode::keyNotFound:
        return QStringLiteral("Missing value for key ") + key;
    case JsonDecodingErrorCode::valueNotFound:
        return QStringLiteral("Null value for key ") + key;
    case JsonDecodingErrorCode::typeMismatch:
        return QStringLiteral("Wrong type of value for key ") + key;
    case JsonDecodingErrorCode::dataCorrupted:
        return QStringLiteral("Unreadable value for key ") + key;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point here when a new code is added without a text.
    return QStringLiteral("JSON decoding error");
}

// The value under key, or nullopt for an absent key or null.
std::optional<QJsonValue> present(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isNull() || found->isUndefined())
        return std::nullopt;
    return *found;
}

// Tells an absent key from a null one, which present() does not, so the caller can report which it
// was. What it returns is never null, and the converters need only check for their own type.
QJsonValue required(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isUndefined())
        throw JsonDecodingError(JsonDecodingErrorCode::keyNotFound, key);
    if (found->isNull())
        throw JsonDecodingError(JsonDecodingErrorCode::valueNotFound, key);
    return *found;
}

// Being [[noreturn]], this and corrupted() let a caller go straight on after its check: the code
// below the call runs only for a value that passed.
[[noreturn]] void mismatch(const QString& key)
{
    throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
}

[[noreturn]] void corrupted(const QString& key)
{
    throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
}

QString asString(const QJsonValue& value, const QString& key)
{
    // Needed because toString() does not fail on another type but gives an empty text, which would
    // pass for a real value. Nothing is converted either: the number 5 is a mismatch, not "5".
    if (!value.isString())
        mismatch(key);
    return value.toString();
}

bool asBool(const QJsonValue& value, const QString& key)
{
    if (!value.isBool())
        mismatch(key);
    return value.toBool();
}

double asDouble(const QJsonValue& value, const QString& key)
{
    // True for every JSON number, with or without a fraction, so 3 is accepted here as well as
    // 3.5.
    if (!value.isDouble())
        mismatch(key);
    return value.toDouble();
}

std::int64_t asInteger(const QJsonValue& value, const QString& key)
{
    const double number = asDouble(value, key);
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The range is tested before the cast because converting a double that does not fit is
    // undefined behaviour. The two ends differ: -2^63 is itself a valid int64 and passes, while
    // 2^63 is one too many. 3.0 equals its truncation and is read as 3; 1.5 truncates to 1 and is
    // refused.
    if (!std::isfinite(number) || std::trunc(number) != number || number >= limit || number < -limit)
        corrupted(key);
    return static_cast<std::int64_t>(number);
}

// Fails in two ways: a value that is no string is a typeMismatch, thrown inside asString(), and a
// string that parseUuid() refuses is dataCorrupted. asDate() and asBytes() split their failures
// the same way.
QUuid asUuid(const QJsonValue& value, const QString& key)
{
    const auto uuid = json::parseUuid(asString(value, key));
    if (!uuid)
        corrupted(key);
    return *uuid;
}

QDateTime asDate(const QJsonValue& value, const QString& key)
{
    const auto date = json::decodeDate(asString(value, key));
    if (!date)
        corrupted(key);
    return *date;
}

QByteArray asBytes(const QJsonValue& value, const QString& key)
{
    const QByteArray text = asString(value, key).toLatin1();
    // Without the abort flag Qt skips characters outside the Base64 alphabet and returns what is
    // left, so damaged text would come back as wrong bytes instead of an error. An empty string is
    // valid and gives empty bytes.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        corrupted(key);
    return std::move(decoded.decoded);
}

// One element of another type fails the whole list, and the error names the key of the array, not
// the position of the element. An empty array gives an empty list.
QStringList asStringList(const QJsonValue& value, const QString& key)
{
    if (!value.isArray())
        mismatch(key);
    const QJsonArray array = value.toArray();
    QStringList strings;
    strings.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString())
            mismatch(key);
        strings.append(element.toString());
    }
    return strings;
}

// ASCII only; QChar's own digit test also accepts the decimal digits of other scripts.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

JsonDecodingError::JsonDecodingError(JsonDecodingErrorCode code, const QString& key)
    : CodedError(code, describe(code, key)), m_key(key)
{}

namespace json {

QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Both checks are needed: "[1]" parses without an error but has no top-level object. There is
    // no key to name at this level, so an empty one is passed.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString());
    return document.object();
}

// QJsonObject keeps its keys sorted, so equal objects give the same bytes whatever order their
// members were inserted in.
QByteArray toCompactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString requireString(const QJsonObject& object, const QString& key)
{
    return asString(required(object, key), key);
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key)
{
    // Absent and null both end as nullopt, but a value of the wrong type still throws, so
    // "optional" never hides a malformed record. The other optional readers follow the same
    // pattern.
    const auto value = present(object, key);
    return value ? std::optional(asString(*value, key)) : std::nullopt;
}

bool requireBool(const QJsonObject& object, const QString& key)
{
    return asBool(required(object, key), key);
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asBool(*value, key)) : std::nullopt;
}

// The fallback covers only an absent or null value; a string or number under the key still throws.
bool boolOr(const QJsonObject& object, const QString& key, bool fallback)
{
    return optionalBool(object, key).value_or(fallback);
}

std::int64_t requireInteger(const QJsonObject& object, const QString& key)
{
    return asInteger(required(object, key), key);
}

std::optional<std::int64_t> optionalInteger(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asInteger(*value, key)) : std::nullopt;
}

double requireDouble(const QJsonObject& object, const QString& key)
{
    return asDouble(required(object, key), key);
}

std::optional<double> optionalDouble(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asDouble(*value, key)) : std::nullopt;
}

QUuid requireUuid(const QJsonObject& object, const QString& key)
{
    return asUuid(required(object, key), key);
}

std::optional<QUuid> optionalUuid(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asUuid(*value, key)) : std::nullopt;
}

QDateTime requireDate(const QJsonObject& object, const QString& key)
{
    return asDate(required(object, key), key);
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asDate(*value, key)) : std::nullopt;
}

QByteArray requireBytes(const QJsonObject& object, const QString& key)
{
    return asBytes(required(object, key), key);
}

std::optional<QByteArray> optionalBytes(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asBytes(*value, key)) : std::nullopt;
}

QStringList requireStringList(const QJsonObject& object, const QString& key)
{
    return asStringList(required(object, key), key);
}

std::optional<QStringList> optionalStringList(const QJsonObject& object, const QString& key)
{
    const auto value = present(object, key);
    return value ? std::optional(asStringList(*value, key)) : std::nullopt;
}

QStringList stringListOr(const QJsonObject& object, const QString& key)
{
    return optionalStringList(object, key).value_or(QStringList());
}

QJsonObject requireObject(const QJsonObject& object, const QString& key)
{
    // required() has already thrown for null, so only a wrong type is left to refuse. The result
    // is a value of its own: changing it does not change the object it came from.
    const QJsonValue value = required(object, key);
    if (!value.isObject())
        mismatch(key);
    return value.toObject();
}

QJsonArray requireArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = required(object, key);
    if (!value.isArray())
        mismatch(key);
    return value.toArray();
}

std::optional<QUuid> parseUuid(const QString& text)
{
    // QUuid::fromString() also takes other spellings, such as one in braces, so the shape is
    // checked here first: 32 hex digits and 4 hyphens make 36.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The groups are 8-4-4-4-12 digits long, which puts the hyphens at 8, 8+1+4 = 13, 18 and
        // 23.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != u'-' : !isHexDigit(text[i]))
            return std::nullopt;
    }
    const QUuid uuid = QUuid::fromString(text);
    // fromString() reports failure by returning the null UUID, which is also the correct result
    // for the all-zero text. Comparing the text keeps that one valid input from being taken for a
    // failure.
    if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

QString uuidText(const QUuid& uuid)
{
    // Qt writes the hex digits in lower case. parseUuid() reads either case, so the text gives
    // back the same UUID.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString encodeBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// An empty optional leaves the object untouched, so a value already under the key stays; a present
// one replaces it. The other overloads behave alike and differ only in how they turn the value
// into JSON.
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QDateTime>& value)
{
    // encodeDate() drops a fraction of a second, so the date read back can be slightly earlier
    // than the one given.
    if (value)
        object.insert(key, encodeDate(*value));
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QByteArray>& value)
{
    if (value)
        object.insert(key, encodeBytes(*value));
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QUuid>& value)
{
    if (value)
        object.insert(key, uuidText(*value));
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<bool>& value)
{
    if (value)
        object.insert(key, *value);
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<std::int64_t>& value)
{
    // std::int64_t is long on some platforms while QJsonValue takes qint64, a long long; without
    // the cast the choice between its number constructors would be ambiguous there.
    if (value)
        object.insert(key, static_cast<qint64>(*value));
}

QJsonArray toJsonArray(const QStringList& strings)
{
    return QJsonArray::fromStringList(strings);
}

} // namespace json
} // namespace kestrow
