/*
 * Turns the distance between two moments into short words: its size picks the largest unit that
 * fits, and its sign picks "in" or "ago".
 */
#include "AuthenticatorUI/design/RelativeTime.h"

namespace kestrow::design {

QString relativeTimeText(const QDateTime& when, const QDateTime& now, const QLocale& locale)
{
    constexpr qint64 minute = 60;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    constexpr qint64 week = 7 * day;
    constexpr qint64 month = 30 * day;
    constexpr qint64 year = 365 * day;
    // Positive when the moment lies in the past. An invalid date gives 0 and so reads "now".
    const qint64 seconds = when.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    if (magnitude < 1)
        return QStringLiteral("now");
    // Integer division drops the remainder: 90 seconds give "1 min.".
    const auto count = [&locale, magnitude](qint64 unit, const char* words) {
        return QString::fromLatin1(words).arg(locale.toString(magnitude / unit));
    };
    QString amount;
    // The first limit not reached decides. 29 days are under a 30-day month, so 29 / 7 gives "4
    // wk."; 364 days are under a year and give "12 mo.".
    if (magnitude < minute)
        amount = count(1, "%1 sec.");
    else if (magnitude < hour)
        amount = count(minute, "%1 min.");
    else if (magnitude < day)
        amount = count(hour, "%1 hr.");
    else if (magnitude < week)
        amount = magnitude / day == 1 ? QStringLiteral("1 day") : count(day, "%1 days");
    else if (magnitude < month)
        amount = count(week, "%1 wk.");
    else if (magnitude < year)
        amount = count(month, "%1 mo.");
    else
        amount = count(year, "%1 yr.");
    return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

} // namespace kestrow::design
