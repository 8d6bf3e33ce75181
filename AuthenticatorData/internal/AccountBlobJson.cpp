/*
 * Converts dates and unsigned 64-bit counters to and from JSON values, parses a blob into an array
 * and words decoding failures. The require functions look a field up by key and return a checked
 * value or throw JsonDecodingError with that key. Large counters rely on a pairing: parseArray has
 * their digits turned into marker texts before Qt parses them, and requireUnsigned reads those
 * texts back.
 */
#include "AuthenticatorData/internal/AccountBlobJson.h"

#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace kestrow::accountblob {

namespace {
// About 3,000 years either side of 2001. Within it a millisecond count stays far below 2^53, so
// every date read back from the seconds it was written as is the same millisecond.
constexpr double kLargestSeconds = 1.0e11;
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

QJsonValue requiredValue(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isUndefined())
        throw JsonDecodingError(JsonDecodingErrorCode::keyNotFound, key);
    // Null is tested before the type; otherwise it would be reported as typeMismatch instead of
    // valueNotFound.
    if (found->isNull())
        throw JsonDecodingError(JsonDecodingErrorCode::valueNotFound, key);
    if (!found->isDouble())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
    return *found;
}
} // namespace

QJsonValue encodeDate(const QDateTime& date)
{
    if (!date.isValid())
        return QJsonValue(0.0);
    // A date 1,500 ms after the reference gives 1.5, one 2,000 ms after it the integer 2, and one
    // 500 ms before it -0.5.
    const qint64 milliseconds = date.toMSecsSinceEpoch() - kReferenceDateMSecs;
    // Whole seconds go out as integers, the form the numbers usually take in these blobs.
    if (milliseconds % 1000 == 0)
        return QJsonValue(static_cast<qint64>(milliseconds / 1000));
    return QJsonValue(static_cast<double>(milliseconds) / 1000.0);
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // The range is tested before llround, whose result is unspecified for a number too large for
    // its integer type.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds)
        return std::nullopt;
    const auto milliseconds = static_cast<qint64>(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(milliseconds + kReferenceDateMSecs, Qt::UTC);
}

QDateTime requireDate(const QJsonObject& object, const QString& key)
{
    const auto date = dateFromReferenceSeconds(requiredValue(object, key).toDouble());
    if (!date)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
    return *date;
}

std::uint64_t requireUnsigned(const QJsonObject& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found != object.constEnd() && found->isString()) {
        const QString text = found->toString();
        if (!json::isExactUnsignedMarker(text))
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        const auto value = json::exactUnsignedFromMarker(text);
        if (!value)
            throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
        return *value;
    }
    const QJsonValue value = requiredValue(object, key);
    // An integer that fits in qint64 is held exactly; toDouble() would round it above 2^53.
    constexpr qint64 notAnInteger = -1;
    if (const qint64 exact = value.toInteger(notAnInteger); exact >= 0)
        return static_cast<std::uint64_t>(exact);
    // Negatives, fractions and numbers from 2^63 up get here. Only whole numbers from 2^63 to 2^64
    // pass: -5 and 1.5 both end as dataCorrupted.
    const double number = value.toDouble();
    // An earlier writer's double: the nearest double to the largest counters is 2^64 itself.
    if (number == kTwoTo64)
        return std::numeric_limits<std::uint64_t>::max();
    if (!std::isfinite(number) || std::trunc(number) != number || number < kTwoTo63 || number > kTwoTo64)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
    return static_cast<std::uint64_t>(number);
}

QJsonValue encodeUnsigned(std::uint64_t value)
{
    // 2^63 - 1 still goes out as a number; 2^63 is the first value to become a marker, since
    // QJsonValue could hold it only as a double.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return QJsonValue(static_cast<qint64>(value));
    return QJsonValue(exactUnsignedMarker(value));
}

QJsonArray parseArray(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(markLargeCounters(bytes), &error);
    // An object at the top level parses without error, so isArray() is needed to reject it.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString());
    return document.array();
}

QString describe(const JsonDecodingError& error)
{
    switch (error.code()) {
    case JsonDecodingErrorCode::invalidJson:
        return QStringLiteral("The data is not a valid JSON array");
    case JsonDecodingErrorCode::typeMismatch:
        // decodeArray leaves the key empty when an element is not an object; a mismatch on a named
        // field keeps the exception's own message.
        if (error.key().isEmpty())
            return QStringLiteral("An element of the array is not a JSON object");
        break;
    default:
        break;
    }
    return error.message();
}

} // namespace kestrow::accountblob
