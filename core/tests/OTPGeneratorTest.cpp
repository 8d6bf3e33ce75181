/*
 * Checks the codes of OTPGenerator against three kinds of evidence: published RFC vectors,
 * properties such as length and step boundaries, and the output of the oathtool program. The
 * helper hotp fills in the usual secret and hash, and at and atMSecs build UTC dates from epoch
 * time. Many TOTP cases are stated through HOTP: a time must give the same code as the counter of
 * its step, so the HOTP vectors carry the time tests as well. Input outside the domain is expected
 * to give an empty text, not an exception. The two comparison tests start oathtool as a child
 * process and fail where it cannot be run.
 */
#include "core/OTPGenerator.h"

#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrow;

namespace {

// The seeds repeat the same ten ASCII digits up to 20, 32 and 64 bytes, the output lengths of
// SHA-1, SHA-256 and SHA-512.
const QByteArray kSeed20 = "12345678901234567890";
const QByteArray kSeed32 = "12345678901234567890123456789012";
const QByteArray kSeed64 = "1234567890123456789012345678901234567890123456789012345678901234";

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QDateTime atMSecs(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// The defaults match the RFC 4226 vectors, so a test names only what it varies. Digits are 64 bits
// wide to let the extreme values through unchanged.
QString hotp(quint64 counter, std::int64_t digits, OTPAlgorithm algorithm = OTPAlgorithm::sha1,
             const QByteArray& secret = kSeed20)
{
    return OTPGenerator::generateHOTP(secret, counter, digits, algorithm);
}

} // namespace

// RFC 4226 Appendix D: SHA-1, 6 digits, counters 0 to 9.
TEST(OTPGeneratorTest, Rfc4226AppendixDVectors)
{
    // The index is the counter, so the order of the entries matters.
    const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    for (quint64 counter = 0; counter < 10; ++counter) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(hotp(counter, 6), QLatin1String(expected[counter]));
    }
}

// RFC 6238 Appendix B: 8 digits, period 30, each hash with its own seed length.
TEST(OTPGeneratorTest, Rfc6238AppendixBVectors)
{
    struct Row {
        qint64 time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // Time 59 is step 1 (59 / 30, rounded down), and the last six digits of 94287082 are the
    // 287082 of counter 1 above. 1111111109 and 1111111111 lie on either side of the boundary at
    // 1111111110 and so differ by one step. 20000000000 does not fit in 32 bits, and 07081804
    // needs its leading zero.
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(OTPGenerator::generateTOTP(kSeed20, at(row.time), 8, OTPAlgorithm::sha1, 30),
                  QLatin1String(row.sha1));
        EXPECT_EQ(OTPGenerator::generateTOTP(kSeed32, at(row.time), 8, OTPAlgorithm::sha256, 30),
                  QLatin1String(row.sha256));
        EXPECT_EQ(OTPGenerator::generateTOTP(kSeed64, at(row.time), 8, OTPAlgorithm::sha512, 30),
                  QLatin1String(row.sha512));
    }
}

// The RFC 4226 truncated values (Appendix D, "Decimal") are below 2^31; from 10 digits on they
// are never reduced and only padded.
TEST(OTPGeneratorTest, LongCodesArePaddedNotReduced)
{
    // 2^31 is 2147483648, less than 10^10, so ten digits already show the whole value. Counter 7
    // has the value 82162583, eight digits long: it gets one zero in front for nine digits and ten
    // zeros for eighteen.
    EXPECT_EQ(hotp(0, 10), QStringLiteral("1284755224"));
    EXPECT_EQ(hotp(2, 10), QStringLiteral("0137359152"));
    EXPECT_EQ(hotp(7, 18), QStringLiteral("000000000082162583"));
    EXPECT_EQ(hotp(7, 9), QStringLiteral("082162583"));
}

TEST(OTPGeneratorTest, EveryDigitCountGivesExactlyThatManyDigits)
{
    for (std::int64_t digits = 1; digits <= OTPGenerator::kMaxDigits; ++digits) {
        for (quint64 counter = 0; counter < 10; ++counter) {
            SCOPED_TRACE(testing::Message() << digits << " digits, counter " << counter);
            const QString code = hotp(counter, digits, OTPAlgorithm::sha256);
            // The length must be right before the characters are looked at; an empty code would
            // otherwise pass the loop below without a single check.
            ASSERT_EQ(code.size(), digits);
            for (const QChar c : code)
                EXPECT_TRUE(c >= u'0' && c <= u'9');
        }
    }
    // Zero digits is the exception to the rule above: the code is the one character "0", not an
    // empty text. A remainder modulo 10^0 = 1 is 0.
    EXPECT_EQ(hotp(3, 0), QStringLiteral("0"));
}

TEST(OTPGeneratorTest, TimeStepsFollowTheFloorOfSecondsOverPeriod)
{
    // Fixes secret, digits and hash to those of hotp(counter, 6), so that two codes can differ
    // only through the step.
    const auto totp = [](const QDateTime& date, double period) {
        return OTPGenerator::generateTOTP(kSeed20, date, 6, OTPAlgorithm::sha1, period);
    };
    // Same step from its first to its last millisecond; the next step is counter + 1.
    EXPECT_EQ(totp(at(60), 30), hotp(2, 6));
    // 89.999 / 30 is 2.99997, still step 2. Rounding to the nearest whole number would give 3
    // here.
    EXPECT_EQ(totp(atMSecs(89'999), 30), hotp(2, 6));
    EXPECT_EQ(totp(at(90), 30), hotp(3, 6));
    // A fractional period: 1.25 s / 0.5 s = step 2; 7 s / 2.5 s = step 2.
    EXPECT_EQ(totp(atMSecs(1'250), 0.5), hotp(2, 6));
    EXPECT_EQ(totp(at(7), 2.5), hotp(2, 6));
    // 7.499 / 2.5 is 2.9996, so step 2; one millisecond later the quotient is exactly 3. Dropping
    // the milliseconds first would keep 7.5 s in step 2.
    EXPECT_EQ(totp(atMSecs(7'499), 2.5), hotp(2, 6));
    EXPECT_EQ(totp(atMSecs(7'500), 2.5), hotp(3, 6));
    // The epoch itself is step 0.
    EXPECT_EQ(totp(at(0), 30), hotp(0, 6));
}

TEST(OTPGeneratorTest, EmptySecretStillGivesACode)
{
    // oathtool --hotp -c 0 "" (HMAC-SHA1 under the empty key).
    EXPECT_EQ(OTPGenerator::generateHOTP({}, 0, 6, OTPAlgorithm::sha1), QStringLiteral("328482"));
}

TEST(OTPGeneratorTest, HmacHasTheHashLength)
{
    // The raw digest is returned, in bytes: 160, 256 and 512 bits. The known vector below is
    // compared through toHex for that reason.
    EXPECT_EQ(OTPGenerator::hmac(kSeed20, "msg", OTPAlgorithm::sha1).size(), 20);
    EXPECT_EQ(OTPGenerator::hmac(kSeed20, "msg", OTPAlgorithm::sha256).size(), 32);
    EXPECT_EQ(OTPGenerator::hmac(kSeed20, "msg", OTPAlgorithm::sha512).size(), 64);
    // RFC 4231 test case 2.
    EXPECT_EQ(OTPGenerator::hmac("Jefe", "what do ya want for nothing?", OTPAlgorithm::sha256).toHex(),
              QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

// Outside 0..18 digits, a positive finite period and 1970 onwards there is no code: the empty
// text, never a crash, a clamped code or undefined behaviour (UBSan runs these).
TEST(OTPGeneratorTest, OutsideTheDomainTheCodeIsEmpty)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        std::int64_t digits;
        double period;
        QDateTime date;
    };
    // Each row breaks one condition and keeps the rest valid. 59 / 1e-300 is about 5.9e301, far
    // above 2^64, and converting such a double to an integer is undefined in C++, so the size has
    // to be checked first. 1 divided by the smallest denormal overflows to infinity. At one
    // millisecond before 1970 the quotient is just below zero, and cutting it off towards zero
    // would wrongly give step 0.
    const Row rows[] = {
        {"digits -1", -1, 30, at(59)},
        {"digits 19", 19, 30, at(59)},
        {"digits max", std::numeric_limits<std::int64_t>::max(), 30, at(59)},
        {"digits min", std::numeric_limits<std::int64_t>::min(), 30, at(59)},
        {"period 0", 6, 0, at(59)},
        {"period -0", 6, -0.0, at(59)},
        {"period negative", 6, -30, at(59)},
        {"period NaN", 6, nan, at(59)},
        {"period infinite", 6, inf, at(59)},
        {"period -infinite", 6, -inf, at(59)},
        {"period so small the step exceeds 2^64", 6, 1e-300, at(59)},
        {"period denormal", 6, std::numeric_limits<double>::denorm_min(), at(1)},
        {"one second before 1970", 6, 30, at(-1)},
        {"one millisecond before 1970", 6, 30, atMSecs(-1)},
        {"year 1", 6, 30, QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)},
        {"invalid date", 6, 30, QDateTime()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // QString() compares equal to an empty non-null text too, so the test does not tell the
        // two apart.
        for (const OTPAlgorithm algorithm : kAllOTPAlgorithms)
            EXPECT_EQ(OTPGenerator::generateTOTP(kSeed20, row.date, row.digits, algorithm, row.period), QString());
    }
    // The digit limits hold for HOTP as well, where no date or period is involved.
    EXPECT_EQ(hotp(0, -1), QString());
    EXPECT_EQ(hotp(std::numeric_limits<quint64>::max(), 19), QString());
    // The largest counter is still inside the domain.
    EXPECT_EQ(hotp(std::numeric_limits<quint64>::max(), 6).size(), 6);
}

// oathtool is an independent implementation: a table of secrets, hashes, digit counts, periods
// and times must give the codes it gives.
TEST(OTPGeneratorTest, AgreesWithOathtool)
{
    struct Secret {
        const char* name;
        QByteArray bytes;
    };
    const Secret secrets[] = {
        {"10 bytes", QByteArray::fromHex("3132333435363738393a")},
        {"20 bytes", kSeed20},
        {"32 bytes of 0xff", QByteArray(32, '\xff')},
        {"64 bytes", kSeed64},
        {"100 bytes (longer than a SHA-512 block)", QByteArray(100, '\x5a')},
        {"1 byte", QByteArray(1, '\0')},
    };
    // Pairs each enum value with the name that oathtool takes in its --totp option.
    const struct {
        OTPAlgorithm algorithm;
        const char* mode;
    } algorithms[] = {{OTPAlgorithm::sha1, "sha1"}, {OTPAlgorithm::sha256, "sha256"}, {OTPAlgorithm::sha512, "sha512"}};
    const int digitCounts[] = {6, 7, 8};
    // With a period of 1 the step is the time itself, which gives the largest counters of the
    // table.
    const int periods[] = {30, 60, 15, 1};
    // 0 is the epoch and 59 the last second of a 60-second step. 4102444800 is above 2^31 and
    // would not fit in a signed 32-bit integer.
    const qint64 times[] = {0, 59, 1111111109, 1700000000, 4102444800};

    // Codes oathtool gave: were it to answer nothing, or one code always, a broken generator
    // answering the same would pass every comparison.
    QSet<QString> distinct;
    // 6 secrets, 3 hashes, 3 digit counts, 4 periods and 5 times make 1080 oathtool processes, run
    // one after another. A value added to one list multiplies that number.
    for (const Secret& secret : secrets) {
        for (const auto& algorithm : algorithms) {
            for (const int digits : digitCounts) {
                for (const int period : periods) {
                    // One oathtool run per combination gives the codes of a window of steps.
                    for (const qint64 time : times) {
                        const QString trace = QStringLiteral("%1 %2 %3 digits period %4 at %5")
                                                  .arg(QLatin1String(secret.name), QLatin1String(algorithm.mode))
                                                  .arg(digits)
                                                  .arg(period)
                                                  .arg(time);
                        SCOPED_TRACE(trace.toStdString());
                        QProcess oathtool;
                        // The program is looked up on the PATH. The time is passed as "@" and
                        // epoch seconds, which keeps the time zone of the machine out of it, and
                        // the secret is passed in hexadecimal.
                        oathtool.start(QStringLiteral("oathtool"),
                                       {QStringLiteral("--totp=%1").arg(QLatin1String(algorithm.mode)),
                                        QStringLiteral("--digits=%1").arg(digits),
                                        QStringLiteral("--time-step-size=%1s").arg(period),
                                        QStringLiteral("--now=@%1").arg(time),
                                        QString::fromLatin1(secret.bytes.toHex())});
                        // This also returns false when the program could not be started or needs
                        // more than ten seconds. It must come before the exit code and the output
                        // are read, and a failure ends the whole test, not just this combination.
                        ASSERT_TRUE(oathtool.waitForFinished(10'000));
                        ASSERT_EQ(oathtool.exitCode(), 0) << oathtool.readAllStandardError().toStdString();
                        // The output ends in a line break, which trimmed removes.
                        const QString expected = QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed();
                        EXPECT_EQ(
                            OTPGenerator::generateTOTP(secret.bytes, at(time), digits, algorithm.algorithm, period),
                            expected);
                        // Checks oathtool itself: an empty or longer answer is caught here even if
                        // the generator gave the same.
                        EXPECT_EQ(expected.size(), digits);
                        distinct.insert(expected);
                    }
                }
            }
        }
    }
    // Time 0 is step 0 for all four periods, and 59 with a period of 60 is step 0 again, so 20
    // pairs of time and period leave 16 different steps. With 6 secrets, 3 hashes and 3 digit
    // counts that is at most 864 codes. The limit of 500 leaves room for chance repeats.
    EXPECT_GT(distinct.size(), 500);
}

TEST(OTPGeneratorTest, HotpAgreesWithOathtool)
{
    // 255 and 256 cross from one counter byte into the next, and 4294967296 is 2^32, the first
    // value beyond 32 bits. 9007199254740993 is 2^53 + 1, which a double cannot hold: a counter
    // that passed through one would be off by one and give another step.
    const quint64 counters[] = {0, 1, 255, 256, 65536, 4294967296ULL, 9007199254740993ULL};
    for (const quint64 counter : counters) {
        for (const int digits : {6, 8}) {
            SCOPED_TRACE(testing::Message() << "counter " << counter << ", " << digits << " digits");
            QProcess oathtool;
            oathtool.start(QStringLiteral("oathtool"),
                           {QStringLiteral("--hotp"), QStringLiteral("--counter=%1").arg(counter),
                            QStringLiteral("--digits=%1").arg(digits), QString::fromLatin1(kSeed32.toHex())});
            ASSERT_TRUE(oathtool.waitForFinished(10'000));
            ASSERT_EQ(oathtool.exitCode(), 0);
            // The hash and the seed are spelled out because oathtool was given the 32-byte seed,
            // while hotp would otherwise use the 20-byte one.
            EXPECT_EQ(hotp(counter, digits, OTPAlgorithm::sha1, kSeed32),
                      QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed());
        }
    }
}
