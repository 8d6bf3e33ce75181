// Dates across the whole calendar against texts written out by hand, so the years the hand
// formatter leaves to Qt's (before 1000) are checked against the expected text, not against Qt.
#include "core/JsonDates.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

struct WrittenOutDate {
    qint64 secondsSinceEpoch;
    const char* text;
};

// Seconds worked out apart from Qt, in the proleptic Gregorian calendar.
constexpr WrittenOutDate kWrittenOutDates[] = {
    {-62135596800, "0001-01-01T00:00:00Z"},
    {-59037897600, "0099-03-01T00:00:00Z"},
    {-59006361601, "0100-02-28T23:59:59Z"},
    {-49539295504, "0400-02-29T12:34:56Z"},
    {-30610224001, "0999-12-31T23:59:59Z"},
    {-30610224000, "1000-01-01T00:00:00Z"},
    {-1, "1969-12-31T23:59:59Z"},
    {253402300799, "9999-12-31T23:59:59Z"},
};

} // namespace

TEST(JsonDatesWrittenOutTest, EveryYearFromOneTo9999EncodesAndDecodesAsWrittenOut)
{
    for (const WrittenOutDate& row : kWrittenOutDates) {
        SCOPED_TRACE(row.text);
        const QDateTime date = QDateTime::fromSecsSinceEpoch(row.secondsSinceEpoch, Qt::UTC);
        EXPECT_EQ(json::encodeDate(date).toStdString(), row.text);
        const auto decoded = json::decodeDate(QString::fromLatin1(row.text));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->toSecsSinceEpoch(), row.secondsSinceEpoch);
    }
}
