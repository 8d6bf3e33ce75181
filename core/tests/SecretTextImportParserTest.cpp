/*
 * Pins down how pasted text is turned into candidate secrets and how secrets are masked for
 * display. Depending on its shape, a text gives one note for a JSON object, candidates from its
 * assignment or colon lines, or else a single nameless password holding the whole text. The local
 * parse helper hands over the candidates of a text that must be accepted, while failureOf hands
 * over the error code of one that may be refused. Expected candidates are built with
 * Candidate::make and compared whole where every field matters.
 */
#include "core/SecretTextImportParser.h"

#include <gtest/gtest.h>

using namespace kestrow;
using Kind = SecretTextImportKind;
using Candidate = SecretTextImportCandidate;

namespace {

// Stops at the first nul byte, so rows that need an embedded nul build their text with fromUtf16
// and an explicit length.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
// Four bullets stand for the hidden part whatever its length: the last 22 of 30 letters shrink to
// the same mask that replaces all of "abcd".
const QString kMask = QString::fromUtf8("\u2022\u2022\u2022\u2022");

// Lets a SecretTextImportError escape, which GoogleTest reports as a failure of the calling test;
// texts that may be refused go through failureOf.
QList<Candidate> parse(const QString& text)
{
    return SecretTextImportParser::parse(text).candidates;
}

// An empty result means that parse returned normally. Only SecretTextImportError is caught, so an
// exception of another type fails the test instead of passing for a refusal.
std::optional<SecretTextImportErrorCode> failureOf(const QString& text)
{
    try {
        SecretTextImportParser::parse(text);
    } catch (const SecretTextImportError& error) {
        return error.code();
    }
    return std::nullopt;
}

// The candidate expected when no reader accepts the text: no name, no username, and true as the
// last argument where candidates named after a key pass false.
Candidate bare(const QString& secret)
{
    return Candidate::make(Kind::password, QString(), std::nullopt, secret, true);
}

} // namespace

TEST(SecretTextImportParserTest, AssignmentLinesBecomeNamedCandidates)
{
    const QList<Candidate> candidates =
        parse(u("\n# database\nDATABASE_PASSWORD=s3cr3t-value\n\nexport GITHUB_TOKEN=ghp_abcdefghijklmnop\n"));
    ASSERT_EQ(candidates.size(), 2);
    // A password takes its key as name and also as username; an API key has the name only.
    EXPECT_EQ(candidates[0], Candidate::make(Kind::password, "DATABASE_PASSWORD", QString("DATABASE_PASSWORD"),
                                             "s3cr3t-value", false));
    EXPECT_EQ(candidates[0].redactedSecret, u("s3cr3t-v") + kMask);
    EXPECT_EQ(candidates[1],
              Candidate::make(Kind::apiKey, "GITHUB_TOKEN", std::nullopt, "ghp_abcdefghijklmnop", false));
    EXPECT_FALSE(candidates[1].username);
}

TEST(SecretTextImportParserTest, KeyRuleChoosesTheKind)
{
    struct Row {
        const char* key;
        Kind kind;
    };
    // KEYCHAIN_NAME contains the letters KEY and is still a password, while accesskeyid has no
    // separator and is an API key. Neither a plain search for KEY nor a match of whole words
    // between underscores would satisfy every row.
    const Row rows[] = {
        {"AWS_SECRET_ACCESS_KEY", Kind::apiKey}, {"MY_KEY", Kind::apiKey},        {"KEYCHAIN_NAME", Kind::password},
        {"Stripe_ApiKey", Kind::apiKey},         {"slack_token_2", Kind::apiKey}, {"DB_PASS", Kind::password},
        {"SECRET_KEY_BASE", Kind::apiKey},       {"accesskeyid", Kind::apiKey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const QList<Candidate> candidates = parse(QString::fromLatin1(row.key) + u("=value12345"));
        // Leaves the test before the index below could reach into an empty list, which also skips
        // the remaining rows.
        ASSERT_EQ(candidates.size(), 1);
        EXPECT_EQ(candidates[0].kind, row.kind);
        EXPECT_EQ(candidates[0].username.has_value(), row.kind == Kind::password);
    }
}

TEST(SecretTextImportParserTest, ValuesAreCleaned)
{
    struct Row {
        const char* name;
        QString line;
        QString secret;
    };
    // A hash starts a comment only outside quotes and after white space, so the URL keeps its
    // fragment. Quotes come off only as a matching pair: a lone quote is first and last character
    // at once and stays. A closing quote followed by U+0301 forms one user-perceived character
    // with it and no longer counts as a quote.
    const Row rows[] = {
        {"double quotes keep an inner comment", u("A=\"x # y\""), u("x # y")},
        {"single quotes", u("A='abc'"), u("abc")},
        {"unquoted comment", u("A=word # comment"), u("word")},
        {"fragment stays", u("A=https://x.test/#frag"), u("https://x.test/#frag")},
        {"lone double quote", u("A=\""), u("\"")},
        {"two double quotes", u("A=\"\""), QString()},
        {"mismatched quotes", u("A=\"abc'"), u("\"abc'")},
        {"quote with combining mark is no quote", u("A=\"abc\"\u0301"), u("\"abc\"\u0301")},
        {"unicode space before hash", u("A=word\u2003# c"), u("word")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<Candidate> candidates = parse(row.line);
        ASSERT_EQ(candidates.size(), 1);
        EXPECT_EQ(candidates[0].secret, row.secret);
    }
}

TEST(SecretTextImportParserTest, OneBadLineRejectsTheWholeReader)
{
    // An empty value is skipped without rejecting the others.
    const QList<Candidate> skipped = parse(u("A=\nB=2"));
    // A= gives nothing, whereas A="" in the table above gives a candidate with an empty secret, so
    // the skip does not depend on the value left after unquoting.
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].name, u("B"));

    // A line without "=" sends the text to the colon reader, which accepts dotted keys.
    const QList<Candidate> colon = parse(u("service.api-key: abc123\nuser: alice"));
    ASSERT_EQ(colon.size(), 2);
    EXPECT_EQ(colon[0], Candidate::make(Kind::apiKey, "service.api-key", std::nullopt, "abc123", false));
    // The username is the key "user", not the value: "alice" ends up as the secret.
    EXPECT_EQ(colon[1], Candidate::make(Kind::password, "user", QString("user"), "alice", false));

    // Neither reader: one nameless password of the whole text.
    const QString mixed = u("A=1\nnot an assignment");
    // A=1 alone would be a candidate, but no partial result is kept; the secret is both lines with
    // the break between them.
    EXPECT_EQ(parse(mixed), QList<Candidate>{bare(mixed)});
    // A key with a dot is no assignment key; the colon reader then finds no ":".
    EXPECT_EQ(parse(u("a.b=1")), QList<Candidate>{bare(u("a.b=1"))});
    // "export" is not stripped by the colon reader.
    EXPECT_EQ(parse(u("export A: 1")), QList<Candidate>{bare(u("export A: 1"))});
}

TEST(SecretTextImportParserTest, PaddedBase64IsNotAnAssignment)
{
    // Split at the first "=", this would be a key with the value "=". The surrounding spaces and
    // the final break are trimmed and do not count as a line break inside the text.
    EXPECT_EQ(parse(u("  c2VjcmV0dG9rZW4==\n")), QList<Candidate>{bare(u("c2VjcmV0dG9rZW4=="))});
    // With a line break it is read as an assignment of "=" (the value after the first "=").
    const QList<Candidate> two = parse(u("A==\nB=2"));
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].secret, u("="));
}

TEST(SecretTextImportParserTest, JsonObjectBecomesOneRedactedNote)
{
    const QString json = u("{\"zeta\": \"abcdefghijkl\", \"alpha\": 12345, \"nested\": {\"b\\\"q\": [true, \"xy\"]}}");
    const QList<Candidate> candidates = parse(u("\n") + json + u("  "));
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates[0].kind, Kind::secureNote);
    EXPECT_EQ(candidates[0].name, u("JSON credentials"));
    EXPECT_FALSE(candidates[0].requiresName);
    // The secret keeps the object exactly as typed, with its spacing and key order; only the white
    // space around it is gone.
    EXPECT_EQ(candidates[0].secret, json);
    // The redacted form is written anew: compact, keys sorted and readable, each value masked by
    // itself. Numbers and booleans become a bare mask without quotes, while strings keep their
    // quotes and may show a beginning.
    EXPECT_EQ(candidates[0].redactedSecret, u("{\"alpha\":") + kMask + u(",\"nested\":{\"b\\\"q\":[") + kMask +
                                                u(",\"") + kMask + u("\"]},\"zeta\":\"abcdefgh") + kMask + u("\"}"));

    // Malformed JSON falls through to the plain mask.
    const QList<Candidate> broken = parse(u("{\"a\": }"));
    ASSERT_EQ(broken.size(), 1);
    EXPECT_EQ(broken[0].kind, Kind::password);
    // Of the 7 characters the last 4 are hidden, which leaves the first 3.
    EXPECT_EQ(broken[0].redactedSecret, u("{\"a") + kMask);
}

TEST(SecretTextImportParserTest, JsonKeysAreComposedAndSortedByScalar)
{
    // The sorted order is Z (5A), backslash (5C), U+00E9, U+FF5E, and the decomposed key comes out
    // as the single character U+00E9.
    EXPECT_EQ(SecretTextImportParser::redact(u("{\"e\u0301\":1,\"\uff5e\":2,\"\\\\\":3,\"Z\":4}")),
              u("{\"Z\":") + kMask + u(",\"\\\\\":") + kMask + u(",\"\u00e9\":") + kMask + u(",\"\uff5e\":") + kMask +
                  u("}"));
}

TEST(SecretTextImportParserTest, MasksShowAtMostEightCharacters)
{
    struct Row {
        QString secret;
        QString masked;
    };
    // The visible part is the length minus 4, at least 0 and at most 8: 5 gives 1, 10 gives 6, 30
    // gives 8. Length is counted in user-perceived characters, so the row with accents and a flag
    // has 5 of them and shows just the "e" with both its accents.
    const Row rows[] = {
        {u("abcd"), kMask},
        {u("abcde"), u("a") + kMask},
        {u("abcdefghij"), u("abcdef") + kMask},
        {QString(30, u'x'), QString(8, u'x') + kMask},
        {u("e\u0301\u0301\U0001F1E9\U0001F1EAabc"), u("e\u0301\u0301") + kMask},
        {QString(), kMask},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.secret.toStdString());
        EXPECT_EQ(SecretTextImportParser::maskOf(row.secret), row.masked);
    }
}

TEST(SecretTextImportParserTest, LimitsAndEmptiness)
{
    EXPECT_EQ(failureOf(u(" \n\t\r\n ")), SecretTextImportErrorCode::empty);
    EXPECT_EQ(failureOf(QString()), SecretTextImportErrorCode::empty);
    // A huge blank text is `empty`, not `tooLarge`.
    EXPECT_EQ(failureOf(QString(1 << 20, u' ')), SecretTextImportErrorCode::empty);

    // The limit itself, 131072 bytes, is still accepted. The accented text below has only 65537
    // characters but 1 + 65536 * 2 = 131073 bytes, one too many.
    const QString exact(131072, u'a');
    EXPECT_EQ(failureOf(exact), std::nullopt);
    EXPECT_EQ(failureOf(exact + u("a")), SecretTextImportErrorCode::tooLarge);
    // The limit counts UTF-8 bytes of the text as passed in, white space included.
    EXPECT_EQ(failureOf(u("a") + QString(65536, QChar(0x00e9))), SecretTextImportErrorCode::tooLarge);
    EXPECT_EQ(failureOf(u("a") + QString(131071, u' ')), std::nullopt);
    EXPECT_EQ(failureOf(u("a") + QString(131072, u' ')), SecretTextImportErrorCode::tooLarge);
}

// Hostile input: only `empty` and `tooLarge` ever fail; everything else yields candidates.
TEST(SecretTextImportParserTest, HostileInputs)
{
    struct Row {
        const char* name;
        QString text;
        std::optional<SecretTextImportErrorCode> error;
        qsizetype candidates;
    };
    // The row at the limit replaces each of 32750 letters by the 4 bytes of A=1 and a break,
    // 131000 bytes in all, and expects 32750 candidates, so equal lines are not merged. Texts of
    // nothing but hashes, equals signs or a colon give one candidate rather than an empty list.
    const Row rows[] = {
        {"1 MiB line", QString(1 << 20, u'k'), SecretTextImportErrorCode::tooLarge, 0},
        {"1 MiB of line breaks and one letter", QString(1 << 20, u'\n') + u("x"), SecretTextImportErrorCode::tooLarge,
         0},
        {"nul bytes", QString::fromUtf16(u"A=\0x\0\nB\0=1", 11), std::nullopt, 1},
        {"nul key", QString::fromUtf16(u"K\0EY=1", 6), std::nullopt, 1},
        {"invalid UTF-8 decoded as replacement characters", QString::fromUtf8("TOKEN=\xc3\x28\xa0\xa1"), std::nullopt,
         1},
        {"lone surrogates", QString::fromUtf16(u"\xd800\xdc00\xdc00=\xd800", 5), std::nullopt, 1},
        {"deeply nested JSON", QString(5000, u'{') + QString(5000, u'}'), std::nullopt, 1},
        {"deep arrays inside an object", u("{\"a\":") + QString(1000, u'[') + QString(1000, u']') + u("}"),
         std::nullopt, 1},
        {"many lines at the limit", QString(32750, u'x').replace(u'x', u("A=1\n")), std::nullopt, 32750},
        {"long run of spaces before hash", u("A=b") + QString(100000, u' ') + u("c#"), std::nullopt, 1},
        {"only hash lines", u("#\n#\n#"), std::nullopt, 1},
        {"only equals", u("=="), std::nullopt, 1},
        {"colon only", u(":"), std::nullopt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf(row.text), row.error);
        // Parsing a refused text again would throw out of the test, so the count in those rows is
        // only a filler.
        if (!row.error) {
            EXPECT_EQ(SecretTextImportParser::parse(row.text).candidates.size(), row.candidates);
        }
    }
}
