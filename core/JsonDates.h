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

// The seconds since the epoch that the 20 bytes at `text` spell as "YYYY-MM-DDTHH:MM:SSZ", each
// field in its range by the proleptic Gregorian calendar QDate keeps (no year 0; a leap day in
// years divisible by 4 but not by 100, or by 400); none for anything else. For readers of bytes
// that meet this form by the thousand and leave any other to decodeDate.
std::optional<qint64> plainUtcSeconds(const char* text);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (year >= 1), for readers
// that take a date's fields apart themselves.
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day);

// The date without its fraction of a second, in UTC: the value a write and a read give back.
QDateTime wholeSeconds(const QDateTime& date);

} // namespace kestrow::json
