#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kestrow::design {

// A moment relative to `now` in the short words of a desktop's relative date formatter, the one
// rule of every screen that says how long ago something happened: "now", "20 sec. ago",
// "5 min. ago", "in 2 hr.", "1 day ago", "3 wk. ago", "2 mo. ago", "1 yr. ago", the numbers in
// `locale`'s digits. Whole units, counted down from the exact difference of the two moments, so
// the words are the same in every time zone.
QString relativeTimeText(const QDateTime& when, const QDateTime& now, const QLocale& locale = QLocale());

} // namespace kestrow::design
