/*
 * Checks how OTPAuthParser turns otpauth text into an Account or throws an OTPAuthError. Two
 * helpers feed the cases: parseAt stops the clock and lets an error escape into the test, while
 * failureOf turns a thrown error into a value to compare. The larger cases are tables walked by
 * one loop, with SCOPED_TRACE naming the row in a failure. Between them they separate three
 * outcomes for a parameter: read as given, replaced by its default, or refused. Rows with two
 * faults pin the order of the checks: scheme, then host, then secret, then period.
 */
#include "core/OTPAuthParser.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrow;

namespace {

// The error a text gives, or nullopt when it parses.
std::optional<OTPAuthError> failureOf(const QString& text)
{
    try {
        // The account is dropped and no clock is passed, as only the error matters here. An
        // exception of another type is not caught below, so it reaches the test and fails it.
        OTPAuthParser::parse(text);
    } catch (const OTPAuthError& error) {
        return error;
    }
    return std::nullopt;
}

// A fixed moment in UTC, so that createdAt and lastUsed can be compared for equality.
const QDateTime kNow(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);

// Parses with the clock stopped at kNow. An OTPAuthError is not caught, so a text that should
// parse but does not fails its test at once.
Account parseAt(const QString& text)
{
    return OTPAuthParser::parse(text, [] { return kNow; });
}

} // namespace

TEST(OTPAuthParserTest, TypicalTotpUri)
{
    const Account account =
        parseAt(QStringLiteral("otpauth://totp/ACME%20Co:john@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co"));
    EXPECT_EQ(account.issuer, QStringLiteral("ACME Co"));
    EXPECT_EQ(account.label, QStringLiteral("john@example.com"));
    // Sixteen Base32 characters carry 16 * 5 = 80 bits, hence ten bytes: the six of "Hello!" and
    // four above 0x7F, which show that the secret is kept as raw bytes and not as text.
    EXPECT_EQ(account.secret, QByteArray("Hello!\xDE\xAD\xBE\xEF"));
    EXPECT_EQ(account.type, OTPType::totp);
    // The URI names no algorithm, digits, period or counter, so this value and the next three are
    // the defaults.
    EXPECT_EQ(account.algorithm, OTPAlgorithm::sha1);
    EXPECT_EQ(account.digits, 6);
    EXPECT_EQ(account.period, 30);
    EXPECT_EQ(account.counter, 0u);
    EXPECT_TRUE(account.isCliEnabled);
    EXPECT_FALSE(account.isFavorite || account.isScraped || account.isExcludedFromWatch);
    EXPECT_FALSE(account.folderPath || account.icon || account.hosts);
    EXPECT_EQ(account.createdAt, kNow);
    EXPECT_EQ(account.lastUsed, kNow);
    EXPECT_FALSE(account.id.isNull());
    // The id is not derived from the text: the same URI parsed twice must give two different ids.
    EXPECT_NE(parseAt(QStringLiteral("otpauth://totp/x?secret=JBSW")).id,
              parseAt(QStringLiteral("otpauth://totp/x?secret=JBSW")).id);
}

TEST(OTPAuthParserTest, NamesAreComparedIgnoringCase)
{
    // Scheme, host, parameter names and the Base32 secret all differ in case from the usual
    // spelling, and must give the same secret bytes as the typical URI above.
    const Account account =
        parseAt(QStringLiteral("OTPAUTH://HOTP/Label?SECRET=jbakq3syrdoz7pza&Counter=7&ALGORITHM=SHA512&Digits=8"));
    EXPECT_EQ(account.type, OTPType::hotp);
    EXPECT_EQ(account.secret, QByteArray("Hello!\xDE\xAD\xBE\xEF"));
    EXPECT_EQ(account.counter, 7u);
    EXPECT_EQ(account.algorithm, OTPAlgorithm::sha512);
    EXPECT_EQ(account.digits, 8);
}

TEST(OTPAuthParserTest, IssuerAndLabel)
{
    struct Row {
        const char* uri;
        const char* issuer;
        const char* label;
    };
    // An issuer parameter beats the label prefix even when its value is empty, but a bare "issuer"
    // without "=" counts as absent. The path is decoded first and then split at the first colon,
    // so "a%3Ab:c" gives "a" and "b:c". Spaces and tabs are trimmed around the two halves, a line
    // feed is not, and a label without a colon keeps its spaces. A plus sign stays a plus:
    // "A%2BB+C" reads "A+B+C", not "A+B C".
    const Row rows[] = {
        {"otpauth://totp/Prefix:name?secret=JBSW&issuer=Param", "Param", "name"},
        {"otpauth://totp/Prefix:name?secret=JBSW&issuer=", "", "name"},
        {"otpauth://totp/Prefix:name?secret=JBSW&issuer", "Prefix", "name"},
        {"otpauth://totp/Prefix:name?secret=JBSW", "Prefix", "name"},
        {"otpauth://totp/Issuer%20:%20name%20?secret=JBSW", "Issuer", "name"},
        {"otpauth://totp/%20name%20?secret=JBSW", "", " name "},
        {"otpauth://totp/a%3Ab:c?secret=JBSW", "a", "b:c"},
        {"otpauth://totp/%09a%0A:b?secret=JBSW", "a\n", "b"},
        {"otpauth://totp?secret=JBSW", "", ""},
        {"otpauth://totp/?secret=JBSW&issuer=A%2BB+C", "A+B+C", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        const Account account = parseAt(QString::fromUtf8(row.uri));
        EXPECT_EQ(account.issuer, QString::fromUtf8(row.issuer));
        EXPECT_EQ(account.label, QString::fromUtf8(row.label));
    }
}

TEST(OTPAuthParserTest, UnreadableParametersFallBackToDefaults)
{
    struct Row {
        const char* query;
        OTPAlgorithm algorithm;
        std::int64_t digits;
        // A double, because fractions (0.5), exponents (1.5e1 is 15) and hexadecimal (0x10 is 16)
        // are all read.
        double period;
        // Unsigned 64 bits: 18446744073709551615 is 2^64 - 1, the largest counter that is read.
        // One more does not fit, and the counter falls back to 0.
        quint64 counter;
    };
    // Each row changes one parameter and leaves the other columns at their defaults: SHA-1, 6, 30
    // and 0. A value must be readable as a whole, so a space or a NUL beside the number loses it,
    // although a leading plus is accepted. The first of two equal names decides, even if it has no
    // value: "digits&digits=8" gives 6, while "digits=7&digits=8" gives 7. An unknown image
    // parameter changes none of the four.
    const Row rows[] = {
        {"digits=eight", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits=8", OTPAlgorithm::sha1, 8, 30, 0},
        {"digits=+8", OTPAlgorithm::sha1, 8, 30, 0},
        {"digits=10", OTPAlgorithm::sha1, 10, 30, 0},
        {"digits=1", OTPAlgorithm::sha1, 1, 30, 0},
        {"digits=8.0", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits=%208", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits=99999999999999999999", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits=", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits&digits=8", OTPAlgorithm::sha1, 6, 30, 0},
        {"digits=7&digits=8", OTPAlgorithm::sha1, 7, 30, 0},
        {"period=60", OTPAlgorithm::sha1, 6, 60, 0},
        {"period=sixty", OTPAlgorithm::sha1, 6, 30, 0},
        {"period=1.5e1", OTPAlgorithm::sha1, 6, 15, 0},
        {"period=0x10", OTPAlgorithm::sha1, 6, 16, 0},
        {"period=%2060", OTPAlgorithm::sha1, 6, 30, 0},
        {"period=60%20", OTPAlgorithm::sha1, 6, 30, 0},
        {"period=60%00", OTPAlgorithm::sha1, 6, 30, 0},
        {"period=0.5", OTPAlgorithm::sha1, 6, 0.5, 0},
        {"period=1e300", OTPAlgorithm::sha1, 6, 1e300, 0},
        {"counter=-1", OTPAlgorithm::sha1, 6, 30, 0},
        {"counter=-0", OTPAlgorithm::sha1, 6, 30, 0},
        {"counter=+5", OTPAlgorithm::sha1, 6, 30, 5},
        {"counter=18446744073709551615", OTPAlgorithm::sha1, 6, 30, 18446744073709551615ULL},
        {"counter=18446744073709551616", OTPAlgorithm::sha1, 6, 30, 0},
        {"algorithm=SHA512", OTPAlgorithm::sha512, 6, 30, 0},
        {"algorithm=sha256", OTPAlgorithm::sha256, 6, 30, 0},
        {"algorithm=md5", OTPAlgorithm::sha1, 6, 30, 0},
        {"algorithm=SHA-256", OTPAlgorithm::sha1, 6, 30, 0},
        {"image=https%3A%2F%2Fexample.com%2Fa.png", OTPAlgorithm::sha1, 6, 30, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        // The secret is there in each row because without it the parse would end in missingSecret
        // before the defaults could be seen.
        const Account account = parseAt(QStringLiteral("otpauth://totp/x?secret=JBSW&") + QString::fromUtf8(row.query));
        EXPECT_EQ(account.algorithm, row.algorithm);
        EXPECT_EQ(account.digits, row.digits);
        // Exact comparison of doubles is intended: the text and the literal in the table must
        // round to the same value, 1e300 included.
        EXPECT_EQ(account.period, row.period);
        EXPECT_EQ(account.counter, row.counter);
    }
}

// A digit count that reads as a number but that no authenticator shows is refused, not clamped.
TEST(OTPAuthParserTest, DigitCountsOutsideOneToTenAreRefused)
{
    // 0 and 11 sit just outside the range. The last two are the limits of a signed 64-bit integer:
    // they still read as numbers and so are refused, whereas 99999999999999999999 in the table
    // above does not fit and gives the default.
    for (const char* digits : {"0", "-3", "11", "19", "-9223372036854775808", "9223372036854775807"}) {
        SCOPED_TRACE(digits);
        const auto error =
            failureOf(QStringLiteral("otpauth://totp/x?secret=JBSW&digits=%1").arg(QLatin1String(digits)));
        // ASSERT, not EXPECT: the lines below dereference the optional, which must not happen when
        // it is empty.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, OTPAuthError(OTPAuthErrorCode::invalidDigits));
        EXPECT_EQ(error->message(), QStringLiteral("The 'digits' parameter must be a whole number from 1 to 10."));
    }
}

// strtod reads these as numbers, but no code can be made with them and the account could never
// be saved: the parser refuses them, whatever else the URI holds.
TEST(OTPAuthParserTest, PeriodsNoCodeCanUseAreRefused)
{
    // These reach the refusal by different ways: zero in several spellings, negative numbers down
    // to the tiny -1e-300, NaN, and infinity, either by name or because 1e999 overflows a double.
    // NaN is false in ordered comparisons, so a test for "period <= 0" alone would let it through.
    const char* const periods[] = {"0",    "-0",  "-30",  "-1e-300",  "nan",   "NAN",
                                   "-nan", "inf", "-inf", "infinity", "1e999", "0x0"};
    for (const char* period : periods) {
        SCOPED_TRACE(period);
        // An HOTP account takes its codes from a counter, yet a bad period is refused there too.
        for (const char* host : {"totp", "hotp"}) {
            const auto error = failureOf(QStringLiteral("otpauth://%1/x?secret=JBSW&period=%2")
                                             .arg(QString::fromLatin1(host), QString::fromLatin1(period)));
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, OTPAuthError(OTPAuthErrorCode::invalidPeriod));
            EXPECT_EQ(error->message(), QStringLiteral("The 'period' parameter must be a positive number of seconds."));
        }
    }
    // A secret that is not Base32 is still reported first.
    EXPECT_EQ(failureOf(QStringLiteral("otpauth://totp/x?secret=JBSW1&period=0")),
              OTPAuthError(OTPAuthErrorCode::missingSecret));
}

TEST(OTPAuthParserTest, ErrorsInStepOrderWithTheirTexts)
{
    struct Row {
        const char* text;
        OTPAuthErrorCode code;
        // The scheme that was found, in lower case, for the message to quote. It is empty when the
        // text has no scheme at all, which is how one error code leads to two messages.
        std::optional<QString> scheme;
        const char* message;
    };
    // The rows follow the order of the checks. "otpauth:totp" has no "//", so totp is a path and
    // the host is empty. A secret that is absent, has no "=", or is not Base32 (the digit 1 is
    // outside the alphabet) gives the same missingSecret, and "secrets" does not pass for
    // "secret".
    const Row rows[] = {
        {"", OTPAuthErrorCode::malformedURL, std::nullopt, "The URL is malformed."},
        {"http://[::1", OTPAuthErrorCode::malformedURL, std::nullopt, "The URL is malformed."},
        {"otpauth://to tp/x?secret=JBSW", OTPAuthErrorCode::malformedURL, std::nullopt, "The URL is malformed."},
        {"totp/x?secret=JBSW", OTPAuthErrorCode::invalidScheme, std::nullopt, "URL scheme missing. Must be 'otpauth'."},
        {"HTTPS://example.com/?secret=JBSW", OTPAuthErrorCode::invalidScheme, QStringLiteral("https"),
         "Invalid URL scheme: 'https'. Must be 'otpauth'."},
        {"otpauth-migration://offline?data=CjEKCkhlbGxv", OTPAuthErrorCode::migrationNotSupported, std::nullopt,
         "Google Authenticator export codes (otpauth-migration) are not yet supported."},
        {"otpauth://yotp/x?secret=JBSW", OTPAuthErrorCode::invalidHost, std::nullopt,
         "URL host must be 'totp' or 'hotp'."},
        {"otpauth:totp?secret=JBSW", OTPAuthErrorCode::invalidHost, std::nullopt, "URL host must be 'totp' or 'hotp'."},
        // The host is checked before the secret.
        {"otpauth://steam/x", OTPAuthErrorCode::invalidHost, std::nullopt, "URL host must be 'totp' or 'hotp'."},
        {"otpauth://totp/x", OTPAuthErrorCode::missingSecret, std::nullopt, "The 'secret' parameter is missing."},
        {"otpauth://totp/x?", OTPAuthErrorCode::missingSecret, std::nullopt, "The 'secret' parameter is missing."},
        {"otpauth://totp/x?secret", OTPAuthErrorCode::missingSecret, std::nullopt,
         "The 'secret' parameter is missing."},
        {"otpauth://totp/x?secret=JBSW1", OTPAuthErrorCode::missingSecret, std::nullopt,
         "The 'secret' parameter is missing."},
        {"otpauth://totp/x?secrets=JBSW", OTPAuthErrorCode::missingSecret, std::nullopt,
         "The 'secret' parameter is missing."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto error = failureOf(QString::fromUtf8(row.text));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, OTPAuthError(row.code, row.scheme));
        EXPECT_EQ(error->message(), QString::fromUtf8(row.message));
    }
    // Equality must look at the scheme as well as the code, or the comparison in the loop above
    // would accept a wrong scheme.
    EXPECT_FALSE(OTPAuthError(OTPAuthErrorCode::invalidScheme, QStringLiteral("http")) ==
                 OTPAuthError(OTPAuthErrorCode::invalidScheme, QStringLiteral("https")));
}

TEST(OTPAuthParserTest, EmptySecretIsAccepted)
{
    // "secret=" is present but empty and decodes to no bytes, unlike a bare "secret", which counts
    // as missing. In the next line %3D%3D is "==", padding with no data before it.
    EXPECT_EQ(parseAt(QStringLiteral("otpauth://totp/x?secret=")).secret, QByteArray());
    EXPECT_EQ(parseAt(QStringLiteral("otpauth://totp/x?secret=%3D%3D")).secret, QByteArray());
}

// Text from a QR code or the clipboard is outside input: each row ends in its error or in an
// account, never in a crash.
TEST(OTPAuthParserTest, HostileInput)
{
    // 2^20 = 1048576 letters. "A" is a valid Base32 character, so the same text serves as label,
    // secret and scheme.
    const QString huge(1 << 20, u'A');
    struct Row {
        const char* name;
        QString text;
        std::optional<OTPAuthErrorCode> code; // nullopt: parses
    };
    // The raw NUL row passes its length, 29 UTF-16 units, because otherwise the text would end at
    // the NUL. Damaged bytes are tolerated in a label but not in a secret, where a character
    // outside Base32 means missingSecret.
    const Row rows[] = {
        {"NUL in the secret", QStringLiteral("otpauth://totp/x?secret=JB%00SW"), OTPAuthErrorCode::missingSecret},
        {"raw NUL in the text", QString::fromUtf16(u"otpauth://totp/x?secret=JB\0SW", 29),
         OTPAuthErrorCode::missingSecret},
        {"NUL in the label", QStringLiteral("otpauth://totp/a%00b?secret=JBSW"), std::nullopt},
        {"invalid UTF-8 in the label", QStringLiteral("otpauth://totp/%FF%FE?secret=JBSW"), std::nullopt},
        {"invalid UTF-8 in the secret", QStringLiteral("otpauth://totp/x?secret=%FF"), OTPAuthErrorCode::missingSecret},
        {"replacement characters in the text", QString::fromUtf8("otpauth://totp/x?secret=\xff"),
         OTPAuthErrorCode::missingSecret},
        {"broken percent escape", QStringLiteral("otpauth://totp/x?secret=JB%ZZ"), OTPAuthErrorCode::missingSecret},
        {"1 MiB label", QStringLiteral("otpauth://totp/") + huge + QStringLiteral("?secret=JBSW"), std::nullopt},
        {"1 MiB secret", QStringLiteral("otpauth://totp/x?secret=") + huge, std::nullopt},
        {"1 MiB of query items",
         QStringLiteral("otpauth://totp/x?") + QString(1 << 20, u'&') + QStringLiteral("secret=JBSW"), std::nullopt},
        {"1 MiB scheme", huge + QStringLiteral("://totp/x?secret=JBSW"), OTPAuthErrorCode::invalidScheme},
        {"1 MiB without structure", huge, OTPAuthErrorCode::invalidScheme},
        {"only a scheme", QStringLiteral("otpauth:"), OTPAuthErrorCode::invalidHost},
        {"emoji host", QStringLiteral("otpauth://\U0001F600/x?secret=JBSW"), OTPAuthErrorCode::invalidHost},
        {"fragment", QStringLiteral("otpauth://totp/x?secret=JBSW#secret=AAAA"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = failureOf(row.text);
        if (row.code) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->code(), *row.code);
        } else {
            // The message is streamed only when the expectation fails, so error holds a value
            // whenever it is dereferenced here.
            EXPECT_FALSE(error.has_value()) << error->message().toStdString();
        }
    }
    // 1048576 * 5 / 8 = 655360 bytes. The length is a multiple of 8 characters, so no bits are
    // left over, and the size proves that nothing was cut off.
    EXPECT_EQ(parseAt(QStringLiteral("otpauth://totp/x?secret=") + huge).secret.size(), (1 << 20) * 5 / 8);
    // Four characters give 20 bits: two whole bytes, "He", and four spare bits that are dropped.
    // The secret after "#" belongs to the fragment and must not be read.
    EXPECT_EQ(parseAt(QStringLiteral("otpauth://totp/x?secret=JBSW#secret=AAAA")).secret, QByteArray("He"));
}

TEST(OTPAuthParserTest, ParsedUrlEntryRunsTheSameSteps)
{
    // This overload takes a URL that is already parsed; no clock is passed, so the test leaves the
    // two dates alone.
    const QUrl url(QStringLiteral("otpauth://hotp/I:n?secret=JBSW&counter=3"));
    const Account account = OTPAuthParser::parse(url);
    EXPECT_EQ(account.issuer, QStringLiteral("I"));
    EXPECT_EQ(account.counter, 3u);
    EXPECT_THROW(OTPAuthParser::parse(QUrl(QStringLiteral("mailto:a@b"))), OTPAuthError);
}
