#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// The one date form of Kestrow's JSON files and messages: an ISO 8601 internet date-time in UTC
// at whole seconds with the suffix Z, e.g. "2025-01-31T09:30:00Z".
namespace kestrow::json {

// The date in UTC at whole seconds; a fraction of a second is dropped (towards the past, so a
// date never moves later when written). An invalid date gives an empty text.
QString encodeDate(const QDateTime& date);
// The same text in ASCII, for the years 1000 to 9999; false for an invalid date or one outside
// them (encodeDate writes those).
bool encodeDateAscii(const QDateTime& date, char (&text)[20]);

// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset, and returns the
// instant in UTC. Anything else is refused: a missing time or zone, fractional seconds, lower-case
// "t" or "z", out-of-range fields (February 30th, hour 24), surrounding spaces.
std::optional<QDateTime> decodeDate(QStringView text);

// Whether the 20 bytes at `text` spell "YYYY-MM-DDTHH:MM:SSZ", each field in its range by the
// proleptic Gregorian calendar QDate keeps (no year 0; a leap day in years divisible by 4 but not
// by 100, or by 400). In line and without a branch per digit, for a reader that only checks the
// dates it meets by the hundred thousand (two in every summary of a list) and leaves any other to
// decodeDate.
inline bool isPlainUtcDate(const char* text)
{
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    // Each place's digit value; a byte that is no digit gives one past 9 (those below '0' wrap).
    const auto digit = [at](int i) { return unsigned(at[i]) - unsigned('0'); };
    unsigned notDigit = 0;
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        notDigit |= unsigned(digit(i) > 9);
    const bool separators = (at[4] == '-') & (at[7] == '-') & (at[10] == 'T') & (at[13] == ':') & (at[16] == ':') &
                            (at[19] == 'Z');
    const auto number = [&digit](int i) { return digit(i) * 10 + digit(i + 1); };
    const unsigned year = number(0) * 100 + number(2), month = number(5), day = number(8);
    if (notDigit != 0 || !separators || year == 0 || month - 1 > 11 || day == 0 || number(11) > 23 ||
        number(14) > 59 || number(17) > 59)
        return false;
    // Days in each month, February's in a common year.
    constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day <= unsigned(kDays[month - 1]) + unsigned(leap && month == 2);
}

// The seconds since the epoch of the 20 bytes at `text` when isPlainUtcDate takes them; none for
// anything else.
std::optional<qint64> plainUtcSeconds(const char* text);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (year >= 1), for readers
// that take a date's fields apart themselves.
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day);

// The date without its fraction of a second, in UTC: the value a write and a read give back.
QDateTime wholeSeconds(const QDateTime& date);

} // namespace kestrow::json
