/*
 * Checks how EnvFileParser turns .env text into an ordered list of key and value entries. A table
 * of single lines goes through parse() with one test per row, whole texts cover line ends,
 * repeated keys and very large input, and a fixture writes raw bytes below a temporary home for
 * parseFile() to read. In memory, a line that does not fit is skipped without an error. On disk,
 * bytes that are not UTF-8, an unreadable path or a file above the size cap must end in a
 * FileError.
 */
#include "core/EnvFileParser.h"

#include "platform/Files.h"
#include "testing/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

using namespace kestrow;
using Entry = EnvFileParser::Entry;

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

struct LineRow {
    const char* name;
    QString line;
    std::optional<Entry> entry; // nullopt: the line is skipped
};

// GoogleTest finds this overload through the row's namespace and prints the name on a failure
// instead of dumping the struct's bytes.
void PrintTo(const LineRow& row, std::ostream* os)
{
    *os << row.name;
}

class EnvFileLineTest : public ::testing::TestWithParam<LineRow> {};

} // namespace

TEST_P(EnvFileLineTest, OneLine)
{
    const LineRow& row = GetParam();
    const QList<Entry> entries = EnvFileParser::parse(row.line);
    // A skipped line must give an empty list. Returning here also keeps the nullopt in row.entry
    // from being dereferenced below.
    if (!row.entry) {
        EXPECT_TRUE(entries.isEmpty());
        return;
    }
    // Fatal, because front() must not be called on an empty list.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.front().key, row.entry->key);
    EXPECT_EQ(entries.front().value, row.entry->value);
}

// Several rows turn on one character. `FOO="a\"b"` gives `a\`, because the backslash escapes
// nothing and the second quote closes the value. `FOO=bar#note` keeps its hash, as no whitespace
// comes before it, while `FOO= #x` gives `#x`, since the space goes with the trimming of the
// value. U+00A0 and U+3000 count as whitespace, U+200B does not. Row names become part of the test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, EnvFileLineTest,
    ::testing::Values(LineRow{"export_prefix", u("export FOO=bar"), Entry{"FOO", "bar"}},
                      LineRow{"export_tab_and_spaces", u("export\tFOO = bar"), Entry{"FOO", "bar"}},
                      LineRow{"export_glued", u("exportFOO=1"), Entry{"exportFOO", "1"}},
                      LineRow{"export_as_key", u("export=1"), Entry{"export", "1"}},
                      LineRow{"empty_value", u("FOO="), Entry{"FOO", ""}},
                      LineRow{"equals_in_value", u("FOO=a=b"), Entry{"FOO", "a=b"}},
                      LineRow{"empty_key", u("=value"), std::nullopt},
                      LineRow{"no_equals", u("just some words"), std::nullopt},
                      LineRow{"indented_comment", u("   # note=1"), std::nullopt},
                      LineRow{"quoted_then_comment", u("FOO=\"a b\" # note"), Entry{"FOO", "a b"}},
                      LineRow{"unclosed_single_quote", u("FOO='x"), Entry{"FOO", "x"}},
                      LineRow{"two_double_quotes", u("FOO=\"\""), Entry{"FOO", ""}},
                      LineRow{"lone_double_quote", u("FOO=\""), Entry{"FOO", ""}},
                      LineRow{"backslash_is_plain", u("FOO=\"a\\\"b\""), Entry{"FOO", "a\\"}},
                      LineRow{"whitespace_inside_quotes", u("FOO=\" padded \""), Entry{"FOO", " padded "}},
                      LineRow{"comment_after_space", u("FOO=bar # note"), Entry{"FOO", "bar"}},
                      LineRow{"hash_without_space", u("FOO=bar#note"), Entry{"FOO", "bar#note"}},
                      LineRow{"hash_after_trim", u("FOO= #x"), Entry{"FOO", "#x"}},
                      LineRow{"tab_before_hash", u("FOO=bar\t#x"), Entry{"FOO", "bar"}},
                      LineRow{"unicode_space_before_hash", u("FOO=bar\u00a0#x"), Entry{"FOO", "bar"}},
                      LineRow{"ideographic_space_trimmed", u("\u3000FOO=bar\u3000"), Entry{"FOO", "bar"}},
                      LineRow{"inner_key_space", u("MY KEY = v"), Entry{"MY KEY", "v"}},
                      LineRow{"reference_value", u("DB=kestrow://password/db/password"),
                              Entry{"DB", "kestrow://password/db/password"}},
                      LineRow{"single_quote_then_text", u("FOO='a' trailing"), Entry{"FOO", "a"}},
                      LineRow{"mixed_quotes", u("FOO=\"it's\""), Entry{"FOO", "it's"}},
                      LineRow{"zero_width_space_is_not_space", u("\u200bFOO=1"), Entry{"\u200bFOO", "1"}}),
    [](const ::testing::TestParamInfo<LineRow>& row) { return std::string(row.param.name); });

TEST(EnvFileParserTest, KeepsDuplicatesInOrderAndTreatsLineEndsAlike)
{
    const QString lf = u("# header\nA=1\n\nB=2\nA=3\n");
    const QString crlf = u("# header\r\nA=1\r\n\r\nB=2\r\nA=3\r\n");
    // U+2028, U+0085, vertical tab and form feed each end a line here, just as LF and CRLF do.
    const QString mixed = u("# header\u2028A=1\u0085B=2\vA=3\f");
    // A appears twice and in text order: repeated keys are not merged, so both assignments reach
    // the caller.
    const QList<Entry> expected{{"A", "1"}, {"B", "2"}, {"A", "3"}};
    EXPECT_EQ(EnvFileParser::parse(lf), expected);
    EXPECT_EQ(EnvFileParser::parse(crlf), expected);
    EXPECT_EQ(EnvFileParser::parse(mixed), expected);
}

// Hostile input: the parser never fails, skips what does not fit, and stays linear.
TEST(EnvFileParserTest, HostileInputs)
{
    struct Row {
        const char* name;
        QString text;
        QList<Entry> expected;
    };
    // With a mebibyte of one character, a scan that goes back over its input would show as a very
    // slow test; no time limit is asserted.
    const QString mib(1 << 20, u'x');
    const QString spaces(1 << 20, u' ');
    // The explicit lengths given to fromUtf16() carry the NUL characters through. In the row
    // ending in `b#c` the hash follows a letter, so the long run of spaces and the hash stay in
    // the value; in the row ending in `#c` the hash follows the run directly, so both are dropped
    // and `a` remains.
    const Row rows[] = {
        {"empty", QString(), {}},
        {"only line breaks", QString(1000, u'\n'), {}},
        {"nul in key and value",
         QString::fromUtf16(u"A\0B=c\0d", 7),
         {{QString::fromUtf16(u"A\0B", 3), QString::fromUtf16(u"c\0d", 3)}}},
        {"replacement characters from invalid UTF-8", QString::fromUtf8("K=\xff\xfe"), {{"K", u("\ufffd\ufffd")}}},
        {"lone surrogates", QString::fromUtf16(u"K=\xd800x\xdc00", 5), {{"K", QString::fromUtf16(u"\xd800x\xdc00", 3)}}},
        {"1 MiB key line", mib + u("=v"), {{mib, "v"}}},
        {"1 MiB value", u("K=") + mib, {{"K", mib}}},
        {"1 MiB of spaces before a hash", u("K=a") + spaces + u("b#c"), {{"K", u("a") + spaces + u("b#c")}}},
        {"1 MiB of spaces then a comment", u("K=a") + spaces + u("#c"), {{"K", "a"}}},
        {"1 MiB line without equals", mib, {}},
        {"1 MiB unclosed quote", u("K=\"") + mib, {{"K", mib}}},
        {"many equals", u("K=") + QString(100000, u'='), {{"K", QString(100000, u'=')}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EnvFileParser::parse(row.text), row.expected);
    }
}

TEST(EnvFileParserTest, ParsesManyLines)
{
    QString text;
    // arg() fills both %1 markers with the same number, so the last line holds VAR_9999 and
    // item9999.
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("VAR_%1=kestrow://apiKey/item%1/key # ref\n").arg(i);
    const QList<Entry> entries = EnvFileParser::parse(text);
    // Fatal, because entries[9999] exists only if all the lines were read.
    ASSERT_EQ(entries.size(), 10000);
    EXPECT_EQ(entries[9999], (Entry{"VAR_9999", "kestrow://apiKey/item9999/key"}));
}

// Gives the file tests one path below the base fixture's home. Each write() puts new content at
// that path, so a test can run a whole table of byte strings through it.
class EnvFileParserFileTest : public kestrow::testing::TempHomeTest {
protected:
    // Takes bytes rather than text, so that invalid UTF-8 can be put on disk.
    QString write(const QByteArray& bytes)
    {
        const QString path = home.path() + QStringLiteral("/project/.env");
        files::writeFileAtomically(path, bytes);
        return path;
    }

    // Returns the code of the FileError thrown by parseFile(), or nullopt when it returns
    // normally; another exception type passes through and fails the test. osError is written only
    // on a failure, so the caller has to give it a starting value.
    static std::optional<FileErrorCode> failureOf(const QString& path, int* osError = nullptr)
    {
        try {
            EnvFileParser::parseFile(path);
        } catch (const FileError& error) {
            if (osError)
                *osError = error.osError();
            return error.code();
        }
        return std::nullopt;
    }
};

TEST_F(EnvFileParserFileTest, ReadsUtf8Files)
{
    // The first three bytes are the UTF-8 byte order mark; expecting the key `NAME` shows that it
    // must not stick to the first key.
    const QString path = write("\xef\xbb\xbfNAME=caf\xc3\xa9\r\nexport TOKEN='kestrow://apiKey/gh/key'\n");
    const QList<Entry> expected{{"NAME", u("caf\u00e9")}, {"TOKEN", "kestrow://apiKey/gh/key"}};
    EXPECT_EQ(EnvFileParser::parseFile(path), expected);
}

TEST_F(EnvFileParserFileTest, RefusesMissingAndInvalidUtf8Files)
{
    EXPECT_EQ(failureOf(home.path() + QStringLiteral("/missing.env")), FileErrorCode::readFailed);
    // The last three rows stop inside a sequence with no newline after it, so a decoder that holds
    // back incomplete input still has to report it when the file ends.
    const char* const invalid[] = {
        "A=\xff\n",             // not a UTF-8 byte
        "A=\xc3\n",             // truncated sequence
        "A=\xc0\xaf\n",         // overlong "/"
        "A=\xed\xa0\x80\n",     // encoded surrogate
        "A=\xf4\x90\x80\x80\n", // above U+10FFFF
        "B=\xe2\x82",           // the euro sign cut off at the end of the file
        "B=\xf0\x9f\x98",       // a four-byte sequence cut off at the end
        "B=\xc3",               // a two-byte sequence cut off at the end
    };
    for (const char* bytes : invalid) {
        // Shown as hex, because these bytes are not valid text for a message.
        SCOPED_TRACE(QByteArray(bytes).toHex().toStdString());
        EXPECT_EQ(failureOf(write(bytes)), FileErrorCode::readFailed);
    }
    // A directory cannot be read as a file.
    EXPECT_EQ(failureOf(home.path()), FileErrorCode::readFailed);
}

TEST_F(EnvFileParserFileTest, ReadsUpToTheCapAndRefusesALargerFile)
{
    EXPECT_EQ(EnvFileParser::kMaxFileSize, 8 * 1024 * 1024);
    // A comment filling the file up to exactly the cap, then one assignment.
    const QByteArray assignment = "KEY=value\n";
    // The 2 stands for the hash and the newline around the filler: 1 + (cap - 2 - 10) + 1 + 10 =
    // cap, where 10 is the length of the assignment with its newline.
    QByteArray atCap = "#" + QByteArray(EnvFileParser::kMaxFileSize - 2 - assignment.size(), 'x') + "\n" + assignment;
    ASSERT_EQ(atCap.size(), EnvFileParser::kMaxFileSize);
    EXPECT_EQ(EnvFileParser::parseFile(write(atCap)), (QList<Entry>{{"KEY", "value"}}));

    int osError = 0;
    // One more newline makes cap + 1 bytes and adds nothing to parse, so size is the sole reason
    // to refuse. EFBIG tells this case apart from other read failures.
    EXPECT_EQ(failureOf(write(atCap + "\n"), &osError), FileErrorCode::readFailed);
    EXPECT_EQ(osError, EFBIG);
}
