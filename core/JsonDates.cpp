#include "core/JsonDates.h"

#include <QDate>
#include <QTime>

namespace kestrow::json {

namespace {

// The value of `count` ASCII digits at `at`, or -1 when any of them is not a digit.
int digits(QStringView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isAt(QStringView text, qsizetype at, char16_t expected) { return text[at].unicode() == expected; }

} // namespace

QDateTime wholeSeconds(const QDateTime& date)
{
    if (!date.isValid())
        return QDateTime();
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    // Floor division, so dates before 1970 also lose their fraction towards the past.
    qint64 seconds = milliseconds / 1000;
    if (milliseconds % 1000 < 0)
        --seconds;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QString encodeDate(const QDateTime& date)
{
    if (!date.isValid())
        return QString();
    return wholeSeconds(date).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<QDateTime> decodeDate(QStringView text)
{
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; then "Z" (20) or "+HH:MM" (25).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    if (!isAt(text, 4, u'-') || !isAt(text, 7, u'-') || !isAt(text, 10, u'T') ||
        !isAt(text, 13, u':') || !isAt(text, 16, u':'))
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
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
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return local.addSecs(-offsetSeconds);
}

} // namespace kestrow::json
