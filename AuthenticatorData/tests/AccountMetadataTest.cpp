/*
 * Checks how account metadata and deletion tombstones become the JSON blobs the stores keep, and
 * how those blobs are read back. Two helpers feed the tests: one builds a record with its fields
 * filled in, the other a JSON object holding just the required keys, which tests alter one key at
 * a time. Valid data goes through encodeList and decodeList and must compare equal. Counters and
 * dates are also checked against their written form, so that matching mistakes in writer and
 * reader cannot cancel out. Malformed input must throw JsonDecodingError instead of yielding a
 * partial list.
 */
#include "AuthenticatorData/AccountDeletionTombstone.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/internal/AccountBlobJson.h"

#include "AccountTestSupport.h"

#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

using testing::utc;

// The values differ from what a decoder would fill in by default: isCliEnabled is false because an
// absent flag reads as true, and the other flags are true because they default to false. A field
// dropped on the way through JSON therefore makes the equality checks fail. Keep this up when
// adding a field.
AccountMetadata fullRecord()
{
    AccountMetadata record;
    record.id = QUuid(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));
    record.issuer = QStringLiteral("GitHub");
    record.label = QStringLiteral("dev@example.com");
    record.folderPath = QStringLiteral("Work/Code");
    record.algorithm = OTPAlgorithm::sha256;
    record.digits = 8;
    record.type = OTPType::hotp;
    record.period = 45;
    // 2^64 - 1 has no exact double; it would round to 2^64. A round trip through an ordinary JSON
    // number would be noticed here.
    record.counter = std::numeric_limits<std::uint64_t>::max();
    record.createdAt = utc(2001, 1, 1);
    record.lastUsed = utc(2025, 1, 1).addMSecs(250);
    record.colorHex = QStringLiteral("#FF8800");
    record.isFavorite = true;
    record.isCliEnabled = false;
    record.isScraped = true;
    record.icon = QStringLiteral("github.com");
    record.hosts = QStringList{QStringLiteral("github.com")};
    record.isExcludedFromWatch = true;
    return record;
}

// Only keys the decoder insists on, or accepts as the bare minimum; the optional fields and the
// flags are left out. The lastUsed value is 2025-01-01 UTC: 8766 days after 2001-01-01, times
// 86400 seconds, gives 757382400.
QJsonObject minimalObject()
{
    return QJsonObject{{"id", "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"},
                       {"issuer", "GitHub"},
                       {"label", "dev"},
                       {"algorithm", "sha1"},
                       {"digits", 6},
                       {"type", "totp"},
                       {"period", 30},
                       {"counter", 0},
                       {"createdAt", 0},
                       {"lastUsed", 757382400}};
}

// toJson() writes the indented form by default, with one blank after each colon. The counter test
// relies on that when it searches for the exact text "counter": 0.
QByteArray arrayOf(const QJsonObject& object)
{
    return QJsonDocument(QJsonArray{object}).toJson();
}

TEST(AccountMetadataTest, RoundTripsEveryFieldThroughTheBlobForm)
{
    const AccountMetadata record = fullRecord();
    // The layout is the caller's choice, so decoding must not depend on whitespace.
    for (const auto format : {QJsonDocument::Indented, QJsonDocument::Compact}) {
        const QList<AccountMetadata> decoded =
            AccountMetadata::decodeList(AccountMetadata::encodeList({record}, format));
        ASSERT_EQ(decoded.size(), 1);
        EXPECT_EQ(decoded.front(), record);
    }
    const QJsonObject object = record.toJson();
    // The id went in as lower case with braces and must come out in upper case without them.
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
    EXPECT_EQ(object.value("algorithm").toString(), QStringLiteral("sha256"));
    EXPECT_EQ(object.value("type").toString(), QStringLiteral("hotp"));
}

// Every counter an otpauth URI can carry is stored as its exact digits and read back exactly,
// also above 2^63, where Qt's JSON numbers are doubles.
TEST(AccountMetadataTest, CountersAreStoredAndReadBackExactlyOverTheWholeRange)
{
    struct Case {
        const char* name;
        std::uint64_t counter;
        // The closing comma marks the end of the number, so a value with further digits or a
        // fraction cannot match by its prefix. It is there in compact form because createdAt
        // follows counter in the object.
        const char* written;
    };
    // Between 2^63 and 2^64 neighbouring doubles lie 2048 apart, so 2^63 + 1 would collapse to
    // 2^63 if it passed through one. The values sit on both sides of the signed 64-bit limit and
    // at the two ends of the unsigned range.
    const Case cases[] = {
        {"zero", 0, "\"counter\":0,"},
        {"2^63 - 1", 9223372036854775807ULL, "\"counter\":9223372036854775807,"},
        {"2^63", 9223372036854775808ULL, "\"counter\":9223372036854775808,"},
        {"2^63 + 1", 9223372036854775809ULL, "\"counter\":9223372036854775809,"},
        {"2^64 - 2", 18446744073709551614ULL, "\"counter\":18446744073709551614,"},
        {"2^64 - 1", 18446744073709551615ULL, "\"counter\":18446744073709551615,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountMetadata record = fullRecord();
        record.counter = c.counter;
        // Text that looks like the writer's stand-in stays text.
        record.issuer = QChar(u'\0') + QStringLiteral("kestrow-exact-unsigned:18446744073709551615");
        const QByteArray compact = AccountMetadata::encodeList({record}, QJsonDocument::Compact);
        EXPECT_TRUE(compact.contains(c.written)) << compact.toStdString();
        for (const auto format : {QJsonDocument::Indented, QJsonDocument::Compact}) {
            const QList<AccountMetadata> decoded =
                AccountMetadata::decodeList(AccountMetadata::encodeList({record}, format));
            ASSERT_EQ(decoded.size(), 1);
            EXPECT_EQ(decoded.front().counter, c.counter);
            // Comparing the whole record also shows that the odd issuer, with its leading null
            // character, came back as text and did not disturb the counter.
            EXPECT_EQ(decoded.front(), record);
        }
    }
    // Digits written by hand, with blanks around the colon, read exactly too.
    QByteArray handWritten = arrayOf(minimalObject());
    handWritten.replace("\"counter\": 0", "\"counter\" :\n 9223372036854775809");
    // replace() does nothing when its pattern is absent, so this confirms that the edit took place
    // before the result is decoded.
    ASSERT_TRUE(handWritten.contains("9223372036854775809"));
    EXPECT_EQ(AccountMetadata::decodeList(handWritten).front().counter, 9223372036854775809ULL);
    // Above 2^64 - 1 is no counter.
    QByteArray tooLarge = arrayOf(minimalObject());
    // One more than the largest unsigned 64-bit value. Had the replacement missed, the counter
    // would still be 0 and decode, so the expected exception also proves the edit.
    tooLarge.replace("\"counter\": 0", "\"counter\": 18446744073709551616");
    EXPECT_THROW(AccountMetadata::decodeList(tooLarge), JsonDecodingError);
}

// Account blobs keep the date form of the data earlier versions wrote (seconds since
// 2001-01-01); the Account record's own JSON, like every other Kestrow file, uses ISO-8601.
TEST(AccountMetadataTest, BlobDatesAreSecondsSince2001WhileAccountJsonIsIso8601)
{
    // The fraction case uses 250 ms because 0.25 is exact in binary, and the last case shows that
    // dates before the reference date become negative numbers.
    struct Case {
        const char* name;
        QDateTime date;
        double seconds;
    } const cases[] = {
        {"reference date", utc(2001, 1, 1), 0},
        {"2025", utc(2025, 1, 1), 757382400},
        {"fraction", utc(2025, 1, 1).addMSecs(250), 757382400.25},
        {"before 2001", utc(2000, 12, 31, 23, 59, 59), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountMetadata record = fullRecord();
        record.lastUsed = c.date;
        const QJsonValue written = record.toJson().value("lastUsed");
        ASSERT_TRUE(written.isDouble());
        EXPECT_DOUBLE_EQ(written.toDouble(), c.seconds);

        // Reading starts from the literal number and not from the text just written, so an equal
        // and opposite error in both directions would still show.
        QJsonObject object = minimalObject();
        object.insert("lastUsed", c.seconds);
        EXPECT_EQ(AccountMetadata::fromJson(object).lastUsed, c.date);
    }

    // The same instant, 2001-01-01, is compared in both forms: ISO text in the Account's JSON and
    // the number 0 in the metadata's.
    const Account account = fullRecord().makeAccount("key");
    EXPECT_EQ(account.toJson().value("createdAt").toString(), QStringLiteral("2001-01-01T00:00:00Z"));
    EXPECT_EQ(fullRecord().toJson().value("createdAt").toDouble(), 0.0);

    // The other form is refused in a blob rather than misread.
    QJsonObject iso = minimalObject();
    iso.insert("lastUsed", "2025-01-01T00:00:00Z");
    // EXPECT_THROW could only check the exception type; catching it here also checks that the
    // error names the offending key and reports a type mismatch.
    try {
        AccountMetadata::fromJson(iso);
        FAIL() << "an ISO-8601 date decoded in an account blob";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.code(), JsonDecodingErrorCode::typeMismatch);
        EXPECT_EQ(error.key(), QStringLiteral("lastUsed"));
    }
}

TEST(AccountMetadataTest, DecodesDefaultsAndLeavesAbsentOptionalsOut)
{
    const AccountMetadata record = AccountMetadata::fromJson(minimalObject());
    EXPECT_TRUE(record.isCliEnabled);
    EXPECT_FALSE(record.isFavorite);
    EXPECT_FALSE(record.isScraped);
    EXPECT_FALSE(record.isExcludedFromWatch);
    // The four optionals are tested as booleans, so a single one that holds a value makes the
    // expression true and the check fail.
    EXPECT_FALSE(record.folderPath || record.colorHex || record.icon || record.hosts);
    EXPECT_EQ(record.createdAt, utc(2001, 1, 1));

    // Absent optionals must be left out of the object altogether, not written as null.
    const QJsonObject written = record.toJson();
    for (const char* key : {"folderPath", "colorHex", "icon", "hosts"})
        EXPECT_FALSE(written.contains(QLatin1String(key))) << key;

    // Null reads as absent for optionals and as the default for flags.
    QJsonObject nulls = minimalObject();
    for (const char* key : {"folderPath", "colorHex", "icon", "hosts", "isFavorite", "isCliEnabled"})
        nulls.insert(QLatin1String(key), QJsonValue::Null);
    const AccountMetadata fromNulls = AccountMetadata::fromJson(nulls);
    EXPECT_TRUE(fromNulls.isCliEnabled);
    EXPECT_FALSE(fromNulls.isFavorite);
    EXPECT_FALSE(fromNulls.folderPath || fromNulls.colorHex || fromNulls.icon || fromNulls.hosts);
}

TEST(AccountMetadataTest, OneBadRecordFailsTheWholeArray)
{
    // Each row spoils one key of an otherwise valid object. "SHA1" fails although "sha1" is
    // accepted, so algorithm names are case-sensitive, and 1e300 is a valid JSON number but far
    // beyond what a QDateTime can hold.
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value; // Undefined: the key is removed
    } const cases[] = {
        {"missing id", "id", QJsonValue::Undefined},
        {"missing issuer", "issuer", QJsonValue::Undefined},
        {"missing period", "period", QJsonValue::Undefined},
        {"missing counter", "counter", QJsonValue::Undefined},
        {"missing lastUsed", "lastUsed", QJsonValue::Undefined},
        {"null createdAt", "createdAt", QJsonValue::Null},
        {"digits as text", "digits", QStringLiteral("6")},
        {"unknown algorithm", "algorithm", QStringLiteral("SHA1")},
        {"negative counter", "counter", -1},
        {"fractional counter", "counter", 1.5},
        {"folder of the wrong type", "folderPath", 3},
        {"hosts of the wrong type", "hosts", QStringLiteral("github.com")},
        {"flag of the wrong type", "isFavorite", QStringLiteral("yes")},
        {"date out of range", "lastUsed", 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject bad = minimalObject();
        if (c.value.isUndefined())
            bad.remove(QLatin1String(c.key));
        else
            bad.insert(QLatin1String(c.key), c.value);
        // The good record comes first and has its own id, so the decoder has already met a usable
        // record when it reaches the bad one. Returning just that record would be a silent loss of
        // accounts; the whole call has to throw.
        QJsonObject good = minimalObject();
        good.insert("id", "0A1B2C3D-0000-4000-8000-000000000001");
        const QByteArray array = QJsonDocument(QJsonArray{good, bad}).toJson();
        EXPECT_THROW(AccountMetadata::decodeList(array), JsonDecodingError);
    }
    // The outer value must be an array and its elements must be objects.
    EXPECT_THROW(AccountMetadata::decodeList("{\"id\": 1}"), JsonDecodingError);
    EXPECT_THROW(AccountMetadata::decodeList("[1]"), JsonDecodingError);
    // The unaltered object decodes, which shows that the failures above come from the spoiled key
    // and not from the base object.
    EXPECT_EQ(AccountMetadata::decodeList(arrayOf(minimalObject())).size(), 1);
}

TEST(AccountMetadataTest, ConvertsToAndFromAccounts)
{
    const AccountMetadata record = fullRecord();
    const Account account = record.makeAccount("secret-bytes");
    EXPECT_EQ(account.secret, QByteArray("secret-bytes"));
    EXPECT_EQ(account.issuer, record.issuer);
    EXPECT_EQ(account.counter, record.counter);

    AccountMetadata back = AccountMetadata::fromAccount(account);
    // An Account does not carry the colour, so it is lost on the way through. Putting it back by
    // hand lets the final comparison prove that every other compared field survived.
    EXPECT_FALSE(back.colorHex);
    back.colorHex = record.colorHex;
    EXPECT_EQ(back, record);
}

TEST(AccountMetadataTest, RefusesToWriteAPeriodJsonCannotHold)
{
    AccountMetadata record = fullRecord();
    // JSON has no notation for NaN. Encoding has to throw, since a blob without a usable period
    // could not be decoded later, and one bad record fails the whole list.
    record.period = std::nan("");
    EXPECT_THROW(AccountMetadata::encodeList({record}, QJsonDocument::Compact), AccountEncodingError);
}

TEST(AccountMetadataTest, TombstonesNeedBothKeys)
{
    const AccountDeletionTombstone tombstone{QUuid::createUuid(), utc(2025, 2, 1, 8)};
    const QList<AccountDeletionTombstone> decoded = AccountDeletionTombstone::decodeList(
        AccountDeletionTombstone::encodeList({tombstone}, QJsonDocument::Indented));
    EXPECT_EQ(decoded, QList<AccountDeletionTombstone>{tombstone});
    // Tombstone dates use the numeric form too, as account blobs do.
    EXPECT_TRUE(tombstone.toJson().value("deletedAt").isDouble());
    // The id is written in its proper form, so the missing deletedAt is the one thing left to
    // reject; the next check leaves out the id instead.
    EXPECT_THROW(AccountDeletionTombstone::fromJson(QJsonObject{{"id", json::uuidText(tombstone.id)}}),
                 JsonDecodingError);
    EXPECT_THROW(AccountDeletionTombstone::fromJson(QJsonObject{{"deletedAt", 0}}), JsonDecodingError);
}

} // namespace
} // namespace kestrow
