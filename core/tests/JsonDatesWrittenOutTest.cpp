// Dates across the whole calendar against texts written out by hand, so the years the hand
// formatter leaves to Qt's (before 1000) are checked against the expected text, not against Qt.
#include "core/JsonDates.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrow;

namespace {

struct WrittenOutDate {
    qint64 secondsSinceEpoch;
    const char* text;
};

// Seconds worked out apart from Qt, in the proleptic Gregorian calendar.
constexpr WrittenOutDate kWrittenOutDates[] = {
    {-62135596800, "0001-01-01T00:00:00Z"}, {-59037897600, "0099-03-01T00:00:00Z"},
    {-59006361601, "0100-02-28T23:59:59Z"}, {-49539295504, "0400-02-29T12:34:56Z"},
    {-30610224001, "0999-12-31T23:59:59Z"}, {-30610224000, "1000-01-01T00:00:00Z"},
    {-1, "1969-12-31T23:59:59Z"},           {253402300799, "9999-12-31T23:59:59Z"},
};

} // namespace

TEST(JsonDatesWrittenOutTest, EveryYearFromOneTo9999EncodesAndDecodesAsWrittenOut)
{
    char unused[20];
    EXPECT_FALSE(json::encodeDateAscii(QDateTime(), unused));
    // A fraction of a second is dropped towards the past, before 1970 as after.
    char fraction[20];
    ASSERT_TRUE(json::encodeDateAscii(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC), fraction));
    EXPECT_EQ(std::string(fraction, sizeof fraction), "1969-12-31T23:59:59Z");

    for (const WrittenOutDate& row : kWrittenOutDates) {
        SCOPED_TRACE(row.text);
        const QDateTime date = QDateTime::fromSecsSinceEpoch(row.secondsSinceEpoch, Qt::UTC);
        EXPECT_EQ(json::encodeDate(date).toStdString(), row.text);
        // The ASCII form is written for the years 1000 to 9999 only, and then is the same text.
        char ascii[20];
        const bool written = json::encodeDateAscii(date, ascii);
        EXPECT_EQ(written, row.secondsSinceEpoch >= -30610224000);
        if (written) {
            EXPECT_EQ(std::string(ascii, sizeof ascii), row.text);
        }
        const auto decoded = json::decodeDate(QString::fromLatin1(row.text));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->toSecsSinceEpoch(), row.secondsSinceEpoch);
    }
}
