// How long ago, in the short words every screen uses, as a table of moments around one `now`.
#include "AuthenticatorUI/design/RelativeTime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrow::design {
namespace {

TEST(RelativeTime, AMomentReadsInWholeShortUnitsBeforeOrAfterNow)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-20T12:00:00Z"), Qt::ISODate);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        qint64 offsetSeconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "now"},
        {-20, "20 sec. ago"},
        {-59, "59 sec. ago"},
        {-60, "1 min. ago"},
        {-300, "5 min. ago"},
        {7200, "in 2 hr."},
        {-86'399, "23 hr. ago"},
        {-86'400, "1 day ago"},
        {-3 * 86'400 - 100, "3 days ago"},
        {-19 * 86'400, "2 wk. ago"},
        {45 * 86'400, "in 1 mo."},
        {-400 * 86'400, "1 yr. ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(relativeTimeText(now.addSecs(c.offsetSeconds), now, english), QString::fromLatin1(c.text));
    }
    // The same two moments read the same in any zone; the counts are in the locale's digits.
    const QDateTime paris = now.addSecs(-300).toTimeZone(QTimeZone("Europe/Paris"));
    EXPECT_EQ(relativeTimeText(paris, now, english), QStringLiteral("5 min. ago"));
    EXPECT_EQ(relativeTimeText(now.addSecs(-1500 * 86'400), now, english), QStringLiteral("4 yr. ago"));
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    EXPECT_EQ(relativeTimeText(now.addSecs(-300), now, arabic), QString(QChar(0x0665)) + QStringLiteral(" min. ago"));
}

} // namespace
} // namespace kestrow::design
