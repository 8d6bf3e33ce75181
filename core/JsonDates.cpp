/*
 * Converts between QDateTime and ISO 8601 text at whole-second precision, writing UTC. Encoding
 * floors milliseconds to seconds, splits the count into calendar fields by integer arithmetic, and
 * leaves years outside 1000 to 9999 to Qt's formatter. Decoding checks shape and ranges first,
 * then runs the inverse arithmetic in daysFromCivil. Both directions count years from March, which
 * puts the leap day last in the year, and both must use the same day shift of 719468.
 */
#include "core/JsonDates.h"

#include <QDate>
#include <QTime>

namespace kestrow::json {

namespace {

// The value of `count` ASCII digits at `at`, or -1 when any of them is not a digit.
int digits(QStringView text, qsizetype at, int count)
{
    // The caller must ensure that at + count lies within the text. Since a parsed value is never
    // negative, -1 cannot be mistaken for one.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isAt(QStringView text, qsizetype at, char16_t expected)
{
    return text[at].unicode() == expected;
}

// The text of a whole-second UTC instant in the years 1000 to 9999, where it is always
// "YYYY-MM-DDTHH:MM:SSZ", in `text`; false outside them, which Qt's formatter handles.
template <typename Char>
bool fastDateText(qint64 seconds, Char (&text)[20])
{
    qint64 days = seconds / 86400;
    qint64 secondOfDay = seconds % 86400;
    // Division truncates towards zero, so before 1970 the remainder has to be moved into 0 to
    // 86399: second -1 becomes day -1, second 86399, which is 1969-12-31T23:59:59Z.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // The shift makes the count start at 0000-03-01. Day 0 gives era 4, dayOfEra 135080, yearOfEra
    // 369, dayOfYear 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Checked before the first write, so a false result leaves the array untouched.
    if (year < 1000 || year > 9999)
        return false;
    const auto put = [&text](int at, qint64 number, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[at + i] = Char('0' + number % 10);
            number /= 10;
        }
    };
    put(0, year, 4);
    text[4] = Char('-');
    put(5, month, 2);
    text[7] = Char('-');
    put(8, day, 2);
    text[10] = Char('T');
    put(11, secondOfDay / 3600, 2);
    text[13] = Char(':');
    put(14, secondOfDay / 60 % 60, 2);
    text[16] = Char(':');
    put(17, secondOfDay % 60, 2);
    text[19] = Char('Z');
    return true;
}

// Whole seconds since the epoch, the fraction dropped towards the past.
qint64 wholeSecondsOf(const QDateTime& date)
{
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    // Floor division, so dates before 1970 also lose their fraction towards the past.
    qint64 seconds = milliseconds / 1000;
    // -1500 ms divides to -1 with remainder -500 and becomes -2; -2000 ms has no remainder and
    // stays -2.
    if (milliseconds % 1000 < 0)
        --seconds;
    return seconds;
}

} // namespace

// January and February count as months 10 and 11 of the previous year: 1970-01-01 becomes year
// 1969, era 4, dayOfYear 306 and dayOfEra 135080, and 584388 + 135080 - 719468 is 0. The arguments
// are not validated here.
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<qint64> plainUtcSeconds(const char* text)
{
    // Has to come first: the lambda below reads fixed positions and subtracts '0' without checking
    // for digits.
    if (!isPlainUtcDate(text))
        return std::nullopt;
    const auto number = [text](int from, int length) {
        qint64 value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    return daysFromCivil(number(0, 4), number(5, 2), number(8, 2)) * 86400 + number(11, 2) * 3600 +
           number(14, 2) * 60 + number(17, 2);
}

// On success all 20 characters are filled and no terminating null is added, so the text must be
// used with its length.
bool encodeDateAscii(const QDateTime& date, char (&text)[20])
{
    return date.isValid() && fastDateText(wholeSecondsOf(date), text);
}

QDateTime wholeSeconds(const QDateTime& date)
{
    if (!date.isValid())
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(wholeSecondsOf(date), Qt::UTC);
}

QString encodeDate(const QDateTime& date)
{
    if (!date.isValid())
        return QString();
    char16_t text[20];
    if (fastDateText(wholeSecondsOf(date), text))
        return QString(reinterpret_cast<const QChar*>(text), 20);
    // wholeSeconds converts to UTC first, which is what makes the literal Z true.
    return wholeSeconds(date).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<QDateTime> decodeDate(QStringView text)
{
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; then "Z" (20) or "+HH:MM" (25).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    // The length check above keeps each fixed index in this function inside the text.
    if (!isAt(text, 4, u'-') || !isAt(text, 7, u'-') || !isAt(text, 10, u'T') || !isAt(text, 13, u':') ||
        !isAt(text, 16, u':'))
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    // Needed because daysFromCivil would silently carry 30 February into March. QTime also refuses
    // hour 24 and second 60.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (!isAt(text, 19, u'Z'))
            return std::nullopt;
    } else {
        const char16_t sign = text[19].unicode();
        if ((sign != u'+' && sign != u'-') || !isAt(text, 22, u':'))
            return std::nullopt;
        const int offsetHours = digits(text, 20, 2);
        const int offsetMinutes = digits(text, 23, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }
    // The same instant as QDateTime(QDate, QTime, Qt::UTC).addSecs(-offset), without building
    // a QDate and a QTime only to take them apart again.
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Written time is UTC plus the offset, so the offset is subtracted: 12:00:00+02:00 has offset
    // 7200 and gives 10:00:00 UTC.
    return QDateTime::fromSecsSinceEpoch(seconds - offsetSeconds, Qt::UTC);
}

} // namespace kestrow::json
