/*
 * Checks the functions that turn an account and an instant into a code, a countdown and the words
 * read aloud for them. Accounts are built in memory and the time is passed in, so no result
 * depends on when the tests run. Codes are compared with published vectors and, separately, with
 * the oathtool command, which must be installed for that test to pass.
 */
#include "AuthenticatorUI/accounts/AccountCodes.h"

#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow::accounts {
namespace {

// The three seeds are 20, 32 and 64 bytes long, the output sizes of their hashes, and the RFC's
// expected codes hold only for these lengths.
const QByteArray kSha1Seed = "12345678901234567890";
const QByteArray kSha256Seed = "12345678901234567890123456789012";
const QByteArray kSha512Seed = "1234567890123456789012345678901234567890123456789012345678901234";

// Sets neither type nor period, so the tests lean on the defaults of Account: time-based, with a
// 30-second step. The 8 digits match the RFC 6238 table.
Account totp(const QByteArray& seed, OTPAlgorithm algorithm, std::int64_t digits = 8)
{
    Account account;
    account.id = QUuid::createUuid();
    account.secret = seed;
    account.algorithm = algorithm;
    account.digits = digits;
    return account;
}

// Starts from the time-based account and changes its type, with the 6 digits used by the RFC 4226
// values.
Account hotp(std::uint64_t counter)
{
    Account account = totp(kSha1Seed, OTPAlgorithm::sha1, 6);
    account.type = OTPType::hotp;
    account.counter = counter;
    return account;
}

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

// RFC 6238 appendix B: the same instants under the three algorithms, 8 digits, 30 s steps.
TEST(AccountCodes, TimeBasedCodesMatchTheRfc6238Vectors)
{
    struct Row {
        qint64 time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // Time 59 falls in step 1, since 59 / 30 rounds down to 1. 1111111109 and 1111111111 are two
    // seconds apart but lie on either side of the boundary at 1111111110, so their codes differ.
    // "07081804" shows that leading zeros are kept, and 20000000000 needs more than 32 bits of
    // seconds.
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(currentCode(totp(kSha1Seed, OTPAlgorithm::sha1), at(row.time)), QLatin1String(row.sha1));
        EXPECT_EQ(currentCode(totp(kSha256Seed, OTPAlgorithm::sha256), at(row.time)), QLatin1String(row.sha256));
        EXPECT_EQ(currentCode(totp(kSha512Seed, OTPAlgorithm::sha512), at(row.time)), QLatin1String(row.sha512));
    }
}

// RFC 4226 appendix D for counters 0 and 1; 2^32 checks the counter's high word, from oathtool.
// A counter-based account shows its counter's code whatever the clock says.
TEST(AccountCodes, CounterBasedCodesFollowTheStoredCounterNotTheClock)
{
    const struct {
        std::uint64_t counter;
        const char* code;
    } rows[] = {{0, "755224"}, {1, "287082"}, {2, "359152"}, {4294967296ULL, "999456"}};
    // Each counter is read at two distant instants, so a code that followed the clock would fail
    // one of them.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.counter);
        EXPECT_EQ(currentCode(hotp(row.counter), at(59)), QLatin1String(row.code));
        EXPECT_EQ(currentCode(hotp(row.counter), at(2000000000)), QLatin1String(row.code));
    }
    EXPECT_FALSE(showsCountdown(hotp(0)));
    EXPECT_TRUE(showsCountdown(totp(kSha1Seed, OTPAlgorithm::sha1)));
}

// Returns the printed code without its line end. If the tool is missing, fails or takes over 10
// seconds, the result is a text no code can equal, so the comparison fails and shows the reason.
QString oathtool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("oathtool"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("<oathtool failed>");
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

TEST(AccountCodes, CodesEqualOathtoolsForEveryAlgorithmAndACounterPast32Bits)
{
    const struct {
        QByteArray seed;
        OTPAlgorithm algorithm;
        const char* name;
    } kinds[] = {{kSha1Seed, OTPAlgorithm::sha1, "sha1"},
                 {kSha256Seed, OTPAlgorithm::sha256, "sha256"},
                 {kSha512Seed, OTPAlgorithm::sha512, "sha512"}};
    for (const auto& kind : kinds) {
        // 59 is the last second of a step and 4102444800 the first of one; the latter is also past
        // the range of signed 32-bit seconds.
        for (const qint64 time : {qint64(59), qint64(1700000015), qint64(4102444800)}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QLatin1String(kind.name)).arg(time).toStdString());
            // The tool is given a space in place of the T. The trailing Z stays, so the time is
            // read as UTC whatever the machine's time zone.
            const QString when = at(time).toString(Qt::ISODate).replace(QLatin1Char('T'), QLatin1Char(' '));
            const QString expected =
                oathtool({QStringLiteral("--totp=%1").arg(QLatin1String(kind.name)), QStringLiteral("-d"),
                          QStringLiteral("6"), QStringLiteral("--now"), when, QString::fromLatin1(kind.seed.toHex())});
            EXPECT_EQ(currentCode(totp(kind.seed, kind.algorithm, 6), at(time)), expected);
        }
    }
    for (const std::uint64_t counter : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(4294967296ULL)}) {
        SCOPED_TRACE(counter);
        const QString expected = oathtool({QStringLiteral("--hotp"), QStringLiteral("-c"), QString::number(counter),
                                           QString::fromLatin1(kSha1Seed.toHex())});
        EXPECT_EQ(currentCode(hotp(counter), at(0)), expected);
    }
}

TEST(AccountCodes, OutOfRangeDigitsAndPeriodsGiveNoCodeInsteadOfTrapping)
{
    // 10 to the power 19 does not fit a signed 64-bit integer, so such a digit count has to be
    // turned away before any power is computed.
    Account account = totp(kSha1Seed, OTPAlgorithm::sha1, 19);
    // The otpauth parser's range, 1 to 10, holds for stored accounts too, either kind.
    const std::pair<int, qsizetype> digitRows[] = {{19, 0}, {-1, 0}, {0, 0}, {11, 0}, {1, 1}, {10, 10}};
    for (const OTPType type : {OTPType::totp, OTPType::hotp}) {
        account.type = type;
        for (const auto& [digits, length] : digitRows) {
            account.digits = digits;
            EXPECT_EQ(currentCode(account, at(59)).size(), length)
                << digits << (type == OTPType::hotp ? " hotp" : " totp");
        }
    }
    account.type = OTPType::totp;
    account.digits = 6;
    // NaN and infinity need their own check: NaN fails every comparison, and infinity passes a
    // test for being above zero.
    for (const double period : {0.0, -30.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        account.period = period;
        EXPECT_EQ(currentCode(account, at(59)), QString()) << period;
    }
}

// What remains is the period less the time already spent in it. 1000 is 2.5 past 997.5, the last
// multiple of 7.5, which leaves 5. At 1020, a multiple of 30, a new step begins and the full 30
// remain, not 0.
TEST(AccountCodes, RemainingSecondsIsTheFullPeriodAtAStepBoundaryAndZeroWithoutAPeriod)
{
    const struct {
        double t;
        double period;
        double remaining;
    } rows[] = {
        {1020.0, 30, 30.0},
        {1019.25, 30, 0.75},
        {1021.0, 30, 29.0},
        {0.0, 30, 30.0},
        {59.5, 60, 0.5},
        {1000.0, 7.5, 5.0},
        {1020.0, 0, 0.0},
        {1020.0, -30, 0.0},
        {1020.0, std::nan(""), 0.0},
        {1020.0, std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("t=%1 period=%2").arg(row.t).arg(row.period).toStdString());
        EXPECT_DOUBLE_EQ(remainingSeconds(row.t, row.period), row.remaining);
    }
}

// A value exactly on a limit takes the more urgent colour: 0.5 is already warning and 0.2 already
// danger.
TEST(AccountCodes, CountdownColourChangesStrictlyAboveItsThresholds)
{
    const struct {
        double progress;
        const char* token;
    } rows[] = {{1.0, "success"}, {0.51, "success"}, {0.5, "warning"}, {0.21, "warning"},
                {0.2, "danger"},  {0.0, "danger"},   {-0.3, "danger"}};
    for (const auto& row : rows)
        EXPECT_EQ(countdownColorToken(row.progress), QLatin1String(row.token)) << row.progress;
}

TEST(AccountCodes, CountdownProgressIsClampedAndReadAsSecondsOrPercent)
{
    // Remaining time over period, held between 0 and 1: 15 / 30 gives 0.5, while 51 / 30 would be
    // 1.7 and is cut to 1.
    EXPECT_DOUBLE_EQ(countdownProgress(15, 30), 0.5);
    EXPECT_DOUBLE_EQ(countdownProgress(-9, 30), 0.0);
    EXPECT_DOUBLE_EQ(countdownProgress(51, 30), 1.0);
    EXPECT_DOUBLE_EQ(countdownProgress(10, 0), 1.0) << "a period of 0 draws the full ring";
    EXPECT_DOUBLE_EQ(countdownProgress(0, 0), 1.0);

    // Seconds are read when given, whatever the progress. Without them the percentage is rounded
    // down, so 0.999 reads as 99 and only a full ring as 100.
    EXPECT_EQ(countdownAccessibilityValue(0.4, 12), QStringLiteral("12 seconds"));
    EXPECT_EQ(countdownAccessibilityValue(0.999, std::nullopt), QStringLiteral("99 percent"));
    EXPECT_EQ(countdownAccessibilityValue(0, std::nullopt), QStringLiteral("0 percent"));
    EXPECT_EQ(countdownAccessibilityValue(1, std::nullopt), QStringLiteral("100 percent"));
}

// Only a length of six is split; other lengths, the empty code included, come back as they are.
TEST(AccountCodes, SixCharacterCodesAreReadInTwoGroups)
{
    EXPECT_EQ(spokenCode(QStringLiteral("123456")), QStringLiteral("123 456"));
    EXPECT_EQ(spokenCode(QStringLiteral("12345678")), QStringLiteral("12345678"));
    EXPECT_EQ(spokenCode(QString()), QString());
}

} // namespace
} // namespace kestrow::accounts
