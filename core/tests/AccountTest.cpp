/*
 * Tests how an Account is written to JSON, read back and compared. Most tests start from one of
 * two fixtures, a record with every field given or an object with just the required keys, and
 * change one thing at a time. Failures are checked by error code and by the key the error names,
 * and successes by comparing whole accounts, so the round-trip tests also lean on the equality
 * tested near the end. Counters get tests of their own because they can exceed what a double, or
 * Qt's signed JSON integer, holds exactly.
 */
#include "core/Account.h"
#include "core/JsonExactUnsigned.h"

#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrow;

namespace {

// The values are matched to Account's members by position. Inserting or reordering members there
// shifts what follows, and neighbouring flags could swap without a compile error.
Account sampleAccount()
{
    return Account{
        QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")),
        QStringLiteral("Example"),
        QStringLiteral("alice@example.com"),
        QStringLiteral("Work/Cloud"),
        QByteArray("12345678901234567890"),
        OTPAlgorithm::sha256,
        8,
        OTPType::hotp,
        60,
        42,
        QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC),
        QDateTime(QDate(2024, 6, 2), QTime(8, 30, 15), Qt::UTC),
        true,
        false,
        true,
        QStringLiteral("example.com"),
        QStringList{QStringLiteral("example.com"), QStringLiteral("login.example.com")},
        true,
    };
}

// The eleven required keys and nothing else.
QJsonObject minimalJson()
{
    return QJsonDocument::fromJson(R"({
        "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
        "issuer": "Example", "label": "alice", "secret": "MTVjKQF3Ssc0RC==",
        "algorithm": "sha1", "digits": 6, "type": "totp", "period": 30, "counter": 0,
        "createdAt": "2024-05-01T12:00:00Z", "lastUsed": "2024-05-01T12:00:00Z"})")
        .object();
}

// Gives the error code, or no value when decoding succeeds, so a record that wrongly decodes shows
// up as a plain mismatch in the caller. The key is written only on failure. An exception of
// another type is not caught here and fails the test.
std::optional<JsonDecodingErrorCode> decodeFailure(const QJsonObject& object, QString* key = nullptr)
{
    try {
        Account::fromJson(object);
    } catch (const JsonDecodingError& error) {
        if (key)
            *key = error.key();
        return error.code();
    }
    return std::nullopt;
}

} // namespace

TEST(AccountTest, MinimalRecordTakesTheDefaults)
{
    const Account account = Account::fromJson(minimalJson());
    EXPECT_EQ(account.id, QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")));
    // The stored secret is base64: "MTVjKQF3Ssc0RC==" decodes to these ten bytes.
    EXPECT_EQ(account.secret, QByteArray("1234567890"));
    EXPECT_EQ(account.folderPath, std::nullopt);
    EXPECT_EQ(account.icon, std::nullopt);
    EXPECT_EQ(account.hosts, std::nullopt);
    EXPECT_FALSE(account.isFavorite);
    EXPECT_FALSE(account.isScraped);
    EXPECT_FALSE(account.isExcludedFromWatch);
    EXPECT_TRUE(account.isCliEnabled);

    // An explicit null in an optional key must read like a missing key, so isCliEnabled still
    // comes out true, not false. The key added after the loop is one Account does not know, and it
    // must be ignored.
    QJsonObject withNulls = minimalJson();
    for (const char* key : {"folderPath", "icon", "hosts", "isFavorite", "isCliEnabled"})
        withNulls.insert(QLatin1String(key), QJsonValue::Null);
    withNulls.insert(QStringLiteral("somethingNew"), 1);
    EXPECT_EQ(Account::fromJson(withNulls), account);

    // The default of true must apply only when nothing is stored; a stored false has to survive.
    QJsonObject disabled = minimalJson();
    disabled.insert(QStringLiteral("isCliEnabled"), false);
    EXPECT_FALSE(Account::fromJson(disabled).isCliEnabled);
}

TEST(AccountTest, JsonRoundTripKeepsEveryField)
{
    const Account account = sampleAccount();
    const QJsonObject json = account.toJson();
    // The eleven required keys plus folderPath, icon, hosts, isFavorite, isScraped,
    // isExcludedFromWatch and isCliEnabled. A new member that is written changes this count.
    EXPECT_EQ(json.size(), 18);
    // Written in capitals although the fixture spells it in lower case. QUuid compares by value,
    // so either spelling reads back as the same id.
    EXPECT_EQ(json.value("id").toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(json.value("secret").toString(), QStringLiteral("MTKlGAZ3Fxn1QOGcFcD3Esf1MCO="));
    EXPECT_EQ(json.value("algorithm").toString(), QStringLiteral("sha256"));
    EXPECT_EQ(json.value("type").toString(), QStringLiteral("hotp"));
    EXPECT_EQ(json.value("lastUsed").toString(), QStringLiteral("2024-06-02T08:30:15Z"));
    // Through bytes, as a file would hold it.
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
    EXPECT_EQ(Account::fromJson(QJsonDocument::fromJson(bytes).object()), account);

    // Absent optional fields must leave their keys out instead of writing null, and must still be
    // absent after reading.
    Account bare = account;
    bare.folderPath.reset();
    bare.icon.reset();
    bare.hosts.reset();
    const QJsonObject bareJson = bare.toJson();
    for (const char* key : {"folderPath", "icon", "hosts"})
        EXPECT_FALSE(bareJson.contains(QLatin1String(key))) << key;
    EXPECT_EQ(Account::fromJson(bareJson), bare);
}

TEST(AccountTest, CounterKeepsItsFullRange)
{
    Account account = sampleAccount();
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; passing through
    // one would turn it into 9007199254740992. The last value is the largest that a qint64 holds.
    for (const quint64 counter :
         {quint64{0}, quint64{9007199254740993ULL}, quint64{std::numeric_limits<qint64>::max()}}) {
        SCOPED_TRACE(counter);
        account.counter = counter;
        const QByteArray bytes = QJsonDocument(account.toJson()).toJson();
        EXPECT_EQ(Account::fromJson(QJsonDocument::fromJson(bytes).object()).counter, counter);
    }
    // Beyond 2^63 JSON carries a double; the record stays readable.
    account.counter = std::numeric_limits<quint64>::max() - 2047;
    // The counter is now 2^64 - 2048. Doubles from 2^63 up to 2^64 lie 2048 apart, so this is the
    // largest one below 2^64 and even a double carries it without loss.
    const QByteArray bytes = QJsonDocument(account.toJson()).toJson();
    EXPECT_EQ(Account::fromJson(QJsonDocument::fromJson(bytes).object()).counter,
              std::numeric_limits<quint64>::max() - 2047);
}

TEST(AccountTest, CountersAbove2To63AreWrittenAsTheirDigitsAndReadBackExactly)
{
    // The rows sit on both sides of the qint64 limit, where the written form has to change. The
    // expected member has no space after the colon because the document is written compact.
    const struct {
        const char* name;
        quint64 counter;
        const char* written;
    } cases[] = {
        {"2^63 - 1, the largest qint64", 9223372036854775807ULL, "\"counter\":9223372036854775807"},
        {"2^63", 9223372036854775808ULL, "\"counter\":9223372036854775808"},
        {"2^63 + 1, which a double rounds to 2^63", 9223372036854775809ULL, "\"counter\":9223372036854775809"},
        {"2^64 - 1, which a double writes as 18446744073709552000", 18446744073709551615ULL,
         "\"counter\":18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account = sampleAccount();
        account.counter = c.counter;
        const QByteArray bytes = json::writeExact(QJsonDocument(account.toJson()), QJsonDocument::Compact);
        EXPECT_TRUE(bytes.contains(c.written)) << bytes.constData();
        // The marker that stands in for a large counter inside the QJsonObject must not reach the
        // written bytes; only the digits may.
        EXPECT_FALSE(bytes.contains("kestrow-exact-unsigned")) << bytes.constData();
        // Marking has to happen on the raw bytes before Qt parses them. Qt reads an integer beyond
        // the qint64 range as a double, so 2^63 + 1 would already have become 2^63.
        const QJsonDocument read = QJsonDocument::fromJson(json::markLargeCounters(bytes));
        EXPECT_EQ(Account::fromJson(read.object()).counter, c.counter);
        // Qt's own bytes keep the stand-in, so they too read back exactly.
        const QByteArray qtBytes = QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact);
        EXPECT_EQ(Account::fromJson(QJsonDocument::fromJson(qtBytes).object()).counter, c.counter);
    }
    // A text that only looks like the stand-in is a wrong type, and one out of range is corrupted.
    QJsonObject object = sampleAccount().toJson();
    object.insert(QStringLiteral("counter"), QStringLiteral("12"));
    EXPECT_THROW(Account::fromJson(object), JsonDecodingError);
    // Here the whole prefix is present, leading null character included, so the number is what
    // gets the text refused: 12 is far below the counters that need this form.
    object.insert(QStringLiteral("counter"), QString(QChar(u'\0')) + QStringLiteral("kestrow-exact-unsigned:12"));
    EXPECT_THROW(Account::fromJson(object), JsonDecodingError);
}

TEST(AccountTest, NonFinitePeriodIsNotWritten)
{
    // JSON has no NaN or infinity, and Qt would write either as null. A required key holding null
    // is refused on reading, so toJson has to throw before such a record is stored.
    Account account = sampleAccount();
    account.period = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(account.toJson(), AccountEncodingError);
    account.period = std::numeric_limits<double>::infinity();
    EXPECT_THROW(account.toJson(), AccountEncodingError);
}

TEST(AccountTest, BadRecordsFailNamingTheKey)
{
    struct Row {
        const char* name;
        const char* key;
        QJsonValue value; // Undefined removes the key
        JsonDecodingErrorCode code;
    };
    // The codes follow one pattern: keyNotFound for a missing key, valueNotFound for null,
    // typeMismatch for the wrong JSON type, and dataCorrupted for the right type with an unusable
    // value. So digits as "6" is a mismatch while 6.5 is corrupted, and 4e19 is a number but lies
    // above 2^64, about 1.8e19. A bad element inside hosts is reported under hosts itself.
    const Row rows[] = {
        {"id missing", "id", QJsonValue::Undefined, JsonDecodingErrorCode::keyNotFound},
        {"id not a UUID", "id", QStringLiteral("not-a-uuid"), JsonDecodingErrorCode::dataCorrupted},
        {"issuer null", "issuer", QJsonValue::Null, JsonDecodingErrorCode::valueNotFound},
        {"label a number", "label", 3, JsonDecodingErrorCode::typeMismatch},
        {"secret missing", "secret", QJsonValue::Undefined, JsonDecodingErrorCode::keyNotFound},
        {"secret not base64", "secret", QStringLiteral("***"), JsonDecodingErrorCode::dataCorrupted},
        {"algorithm in capitals", "algorithm", QStringLiteral("SHA1"), JsonDecodingErrorCode::dataCorrupted},
        {"algorithm unknown", "algorithm", QStringLiteral("md5"), JsonDecodingErrorCode::dataCorrupted},
        {"digits fractional", "digits", 6.5, JsonDecodingErrorCode::dataCorrupted},
        {"digits a string", "digits", QStringLiteral("6"), JsonDecodingErrorCode::typeMismatch},
        {"type unknown", "type", QStringLiteral("TOTP"), JsonDecodingErrorCode::dataCorrupted},
        {"period a string", "period", QStringLiteral("30"), JsonDecodingErrorCode::typeMismatch},
        {"period missing", "period", QJsonValue::Undefined, JsonDecodingErrorCode::keyNotFound},
        {"counter negative", "counter", -1, JsonDecodingErrorCode::dataCorrupted},
        {"counter fractional", "counter", 0.5, JsonDecodingErrorCode::dataCorrupted},
        {"counter above 2^64", "counter", 4e19, JsonDecodingErrorCode::dataCorrupted},
        {"counter boolean", "counter", true, JsonDecodingErrorCode::typeMismatch},
        {"createdAt not ISO 8601", "createdAt", QStringLiteral("yesterday"), JsonDecodingErrorCode::dataCorrupted},
        {"lastUsed missing", "lastUsed", QJsonValue::Undefined, JsonDecodingErrorCode::keyNotFound},
        {"isFavorite a string", "isFavorite", QStringLiteral("true"), JsonDecodingErrorCode::typeMismatch},
        {"hosts not all strings", "hosts", QJsonArray{QStringLiteral("a"), 1}, JsonDecodingErrorCode::typeMismatch},
        {"folderPath a number", "folderPath", 1, JsonDecodingErrorCode::typeMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh valid object and changes one key, so the error can come
        // only from that key.
        QJsonObject object = minimalJson();
        if (row.value.isUndefined())
            object.remove(QLatin1String(row.key));
        else
            object.insert(QLatin1String(row.key), row.value);
        // Declared inside the loop so that a key from an earlier row cannot linger. If decoding
        // succeeds it stays empty and both checks fail.
        QString key;
        EXPECT_EQ(decodeFailure(object, &key), row.code);
        EXPECT_EQ(key, QLatin1String(row.key));
    }
}

TEST(AccountTest, EqualityComparesEveryFieldIncludingTheSecret)
{
    const Account account = sampleAccount();
    EXPECT_EQ(account, sampleAccount());

    Account otherKey = account;
    // Changes the last of the 20 bytes from '0' to '1', so a comparison that stops early would be
    // caught.
    otherKey.secret[19] = '1';
    EXPECT_NE(account, otherKey);

    // No hosts and an empty list of hosts are different states, while two accounts that both have
    // none are equal.
    Account noHosts = account;
    noHosts.hosts.reset();
    Account emptyHosts = account;
    emptyHosts.hosts = QStringList();
    EXPECT_NE(noHosts, emptyHosts);
    Account alsoNoHosts = account;
    alsoNoHosts.hosts.reset();
    EXPECT_EQ(noHosts, alsoNoHosts);

    // NaN is not equal to itself, so an account with such a period differs even from itself. This
    // holds equality to comparing the period as a number, not as bytes.
    Account nanPeriod = account;
    nanPeriod.period = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nanPeriod, nanPeriod);

    // Flipped instead of set, so the test holds whichever value the fixture gives this flag.
    Account watch = account;
    watch.isExcludedFromWatch = !watch.isExcludedFromWatch;
    EXPECT_NE(account, watch);
}

TEST(AccountTest, EnumerationRawValuesAreExact)
{
    // Matching is exact and case-sensitive, and an empty text gives no value instead of a default.
    EXPECT_EQ(otpAlgorithmFromRawValue(u"sha512"), OTPAlgorithm::sha512);
    EXPECT_EQ(otpAlgorithmFromRawValue(u"SHA512"), std::nullopt);
    EXPECT_EQ(otpTypeFromRawValue(u"hotp"), OTPType::hotp);
    EXPECT_EQ(otpTypeFromRawValue(u"Hotp"), std::nullopt);
    EXPECT_EQ(otpTypeFromRawValue(u""), std::nullopt);
    QStringList raw;
    for (const OTPAlgorithm algorithm : kAllOTPAlgorithms)
        raw << rawValue(algorithm);
    // Fixes both the order and the number of algorithms; the OTP benchmark picks from this array
    // with i % 3 and relies on there being three. The extra parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(raw, (QStringList{"sha1", "sha256", "sha512"}));
}
