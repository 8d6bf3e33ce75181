/*
 * Pins the text form of dates in JSON, ISO 8601 at whole seconds. encodeDate() writes UTC with a
 * Z, decodeDate() reads that and numeric offsets, and the two are checked against each other and
 * against Qt's own formatting for years 1 to 9999. A narrower pair, isPlainUtcDate() and
 * plainUtcSeconds(), works on raw bytes in the Z form and must agree with decodeDate() on which
 * texts are dates and which instant they name.
 */
#include "core/JsonDates.h"

#include <gtest/gtest.h>

using namespace kestrow;

TEST(JsonDatesTest, EncodesUtcAtWholeSeconds)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1738315800123, Qt::UTC);
    EXPECT_EQ(json::encodeDate(date), QStringLiteral("2025-01-31T09:30:00Z"));
    // A date in another zone is written as the same instant in UTC.
    const QDateTime offset = QDateTime::fromSecsSinceEpoch(1738315800, Qt::OffsetFromUTC, 3600);
    // The clock in that zone reads 10:30:00, one hour ahead, yet the text has to show 09:30:00Z.
    EXPECT_EQ(json::encodeDate(offset), QStringLiteral("2025-01-31T09:30:00Z"));
    // An invalid date gives an empty text, which decodeDate() in turn refuses.
    EXPECT_EQ(json::encodeDate(QDateTime()), QString());
    // Before 1970 the fraction is also dropped towards the past.
    EXPECT_EQ(json::encodeDate(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), QStringLiteral("1969-12-31T23:59:58Z"));
}

TEST(JsonDatesTest, RoundTripDropsOnlyTheFraction)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);
    const auto decoded = json::decodeDate(json::encodeDate(date));
    ASSERT_TRUE(decoded);
    // Compared with wholeSeconds(), because the decoded date lacks the 999 ms and would not equal
    // the original.
    EXPECT_EQ(*decoded, json::wholeSeconds(date));
    EXPECT_EQ(decoded->toSecsSinceEpoch(), 1700000000);
}

TEST(JsonDatesTest, DecodesZuluAndOffsets)
{
    const auto zulu = json::decodeDate(u"2025-01-31T09:30:00Z");
    const auto plus = json::decodeDate(u"2025-01-31T10:30:00+01:00");
    // Taking the offset away gives UTC: 04:00 minus -05:30 is 09:30, just as 10:30 minus 01:00 is.
    const auto minus = json::decodeDate(u"2025-01-31T04:00:00-05:30");
    ASSERT_TRUE(zulu && plus && minus);
    EXPECT_EQ(zulu->toSecsSinceEpoch(), 1738315800);
    EXPECT_EQ(*plus, *zulu);
    EXPECT_EQ(*minus, *zulu);
    // QDateTime equality compares instants and ignores the zone, so the UTC time spec needs a
    // check of its own.
    EXPECT_EQ(zulu->timeSpec(), Qt::UTC);
    EXPECT_TRUE(json::decodeDate(u"2024-02-29T23:59:59Z"));
}

TEST(JsonDatesTest, RefusesEveryOtherForm)
{
    // Besides missing parts, fractions and lower-case letters, the rows hold values off the
    // calendar, such as 30 February, hour 24 and second 60. `+2025-01-31T09:30:0Z` is exactly
    // twenty characters long, so a length check alone does not stop it, and the full-width digits
    // are digits to Unicode but not to this reader.
    const char16_t* const rows[] = {
        u"",
        u"2025-01-31",
        u"2025-01-31T09:30:00",
        u"2025-01-31T09:30:00.000Z",
        u"2025-01-31T09:30:00.5Z",
        u"2025-01-31t09:30:00Z",
        u"2025-01-31T09:30:00z",
        u"2025-01-31 09:30:00Z",
        u" 2025-01-31T09:30:00Z",
        u"2025-01-31T09:30:00Z ",
        u"2025-02-30T09:30:00Z",
        u"2023-02-29T09:30:00Z",
        u"2025-13-01T09:30:00Z",
        u"2025-01-31T24:00:00Z",
        u"2025-01-31T09:60:00Z",
        u"2025-01-31T09:30:60Z",
        u"2025-01-31T09:30:00+0100",
        u"2025-01-31T09:30:00+24:00",
        u"2025-01-31T09:30:00*01:00",
        u"+2025-01-31T09:30:0Z",
        u"２０２５-01-31T09:30:00Z",
        u"1738315800",
    };
    for (const char16_t* row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row).toStdString());
        EXPECT_FALSE(json::decodeDate(QStringView(row)));
    }
}

TEST(JsonDatesTest, TheHandFormatterAndParserAgreeWithQtAcrossTheCalendar)
{
    // Instants from year 1 to 9999: leap days, century rules, ends of months and of the range.
    std::vector<qint64> instants = {QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch(),
                                    QDateTime(QDate(999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch(),
                                    QDateTime(QDate(1000, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch(),
                                    QDateTime(QDate(1900, 2, 28), QTime(12, 0), Qt::UTC).toSecsSinceEpoch(),
                                    QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch(),
                                    QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch(),
                                    -1,
                                    0,
                                    86399,
                                    86400};
    // The step is a little over 900 days and not a whole number of them, so the samples move
    // through the times of day as well as the dates.
    for (qint64 step = -62'000'000'000; step < 253'000'000'000; step += 77'777'777)
        instants.push_back(step);
    for (const qint64 seconds : instants) {
        const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        if (date.date().year() < 1)
            continue;
        SCOPED_TRACE(seconds);
        const QString text = json::encodeDate(date);
        ASSERT_EQ(text, date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")));
        const auto decoded = json::decodeDate(text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, date);
        EXPECT_EQ(decoded->timeSpec(), Qt::UTC);
        // Index 19 is the Z, the last of the twenty characters. With +05:30 in its place the clock
        // reading stays and the instant moves 5 h 30 min earlier; for the first instant that lies
        // before year 1, and the reader must still take it.
        const auto shifted = json::decodeDate(QString(text).replace(19, 1, QStringLiteral("+05:30")));
        ASSERT_TRUE(shifted);
        EXPECT_EQ(*shifted, date.addSecs(-(5 * 3600 + 30 * 60)));
    }
}

TEST(JsonDatesTest, ThePlainFormsReaderAgreesWithTheFullReader)
{
    // Days across the calendar (leap days, century rules, ends of months) and each place of a
    // date changed to a byte near a digit or a separator in turn: the bytes' reader takes what
    // the full reader takes in the "Z" form, at the same instant, and nothing else.
    std::vector<QByteArray> dates = {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2000-02-29T12:00:00Z",
                                     "1900-02-28T00:00:00Z", "2024-02-29T23:59:59Z", "2023-04-30T01:02:03Z",
                                     "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2023-04-31T00:00:00Z",
                                     "0000-01-01T00:00:00Z", "2023-00-01T00:00:00Z", "2023-13-01T00:00:00Z",
                                     "2023-01-00T00:00:00Z", "2023-01-32T00:00:00Z", "2023-01-01T24:00:00Z",
                                     "2023-01-01T00:60:00Z", "2023-01-01T00:00:60Z"};
    // Days 29 to 31 are tried in all months, so texts such as 30 February are in the list and both
    // readers have to refuse them. Among the years, 1700 and 2100 are not leap years, while 400,
    // 1600, 2000 and 2400 are.
    for (int year : {1, 4, 100, 400, 1600, 1700, 1999, 2000, 2100, 2400, 9996})
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 28, 29, 30, 31})
                dates.push_back(QString::asprintf("%04d-%02d-%02dT23:59:59Z", year, month, day).toLatin1());
    const QByteArray sample = "2024-02-29T19:48:37Z";
    for (int place = 0; place < 20; ++place)
        for (const char byte : {'/', ':', '0', '9', '1', '-', 'T', 'Z', ' ', '\x80', '\xb0', '\xff', '\0'}) {
            // `/` and `:` sit directly beside 0 and 9 in ASCII and catch a range check that is off
            // by one; \xb0 is the digit 0 with its high bit set, which catches a check that masks
            // or sign-extends wrongly.
            QByteArray changed = sample;
            changed[place] = byte;
            dates.push_back(changed);
        }
    int taken = 0;
    for (const QByteArray& text : dates) {
        SCOPED_TRACE(text.toHex().constData());
        // Latin-1 maps each byte to one character, so a byte above 0x7f stays a single wrong
        // character at the same place.
        const std::optional<QDateTime> full = json::decodeDate(QString::fromLatin1(text));
        // The byte readers get a pointer without a length, so each text in the list has to be
        // twenty bytes long.
        EXPECT_EQ(json::isPlainUtcDate(text.constData()), full.has_value());
        const std::optional<qint64> seconds = json::plainUtcSeconds(text.constData());
        // Fatal, so that *seconds below is read only when it holds a value.
        ASSERT_EQ(seconds.has_value(), full.has_value());
        if (full) {
            EXPECT_EQ(*seconds, full->toSecsSinceEpoch());
            ++taken;
        }
    }
    EXPECT_GT(taken, 200); // the table holds both
}
