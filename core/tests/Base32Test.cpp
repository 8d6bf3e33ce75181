#include "core/Base32.h"

#include "platform/Crypto.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

QByteArray runBase32(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(QStringLiteral("base32"), arguments);
    EXPECT_TRUE(process.waitForStarted(10'000));
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(10'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Decodes and expects the one error, with its text.
void expectInvalid(const QString& text, const QString& character)
{
    try {
        Base32::decode(text);
        ADD_FAILURE() << "decoded without an error";
    } catch (const Base32Error& error) {
        EXPECT_EQ(error.code(), Base32ErrorCode::invalidCharacter);
        EXPECT_EQ(error.character(), character);
        EXPECT_EQ(error.message(),
                  QStringLiteral("String contains invalid Base32 character: '") + character + QLatin1Char('\''));
    }
}

struct Rfc4648Vector {
    const char* bytes;
    const char* text;
    const char* padded;
};

// RFC 4648 section 10, with and without the padding.
const Rfc4648Vector kRfc4648[] = {
    {"", "", ""},
    {"f", "MY", "MY======"},
    {"fo", "MZXQ", "MZXQ===="},
    {"foo", "MZXW6", "MZXW6==="},
    {"foob", "MZXW6YQ", "MZXW6YQ="},
    {"fooba", "MZXW6YTB", "MZXW6YTB"},
    {"foobar", "MZXW6YTBOI", "MZXW6YTBOI======"},
};

} // namespace

TEST(Base32Test, Rfc4648VectorsWithoutPadding)
{
    for (const auto& vector : kRfc4648) {
        SCOPED_TRACE(vector.bytes);
        EXPECT_EQ(Base32::encode(QByteArray(vector.bytes)), QLatin1String(vector.text));
        EXPECT_EQ(Base32::decode(QString::fromLatin1(vector.text)), QByteArray(vector.bytes));
    }
}

// The forms people paste keys in: padded, lower case, grouped by spaces or hyphens, split over
// lines, with accents.
TEST(Base32Test, DecodesTheCopiedForms)
{
    for (const auto& vector : kRfc4648) {
        SCOPED_TRACE(vector.bytes);
        const QString padded = QLatin1String(vector.padded);
        const QByteArray bytes(vector.bytes);
        EXPECT_EQ(Base32::decode(padded), bytes);
        EXPECT_EQ(Base32::decode(padded.toLower()), bytes);
        QString spaced, hyphenated, lines;
        for (qsizetype i = 0; i < padded.size(); ++i) {
            if (i > 0 && i % 2 == 0) {
                spaced += u' ';
                hyphenated += u'-';
                lines += QStringLiteral("\r\n");
            }
            spaced += padded.at(i);
            hyphenated += padded.at(i);
            lines += padded.at(i);
        }
        EXPECT_EQ(Base32::decode(spaced), bytes);
        EXPECT_EQ(Base32::decode(hyphenated), bytes);
        EXPECT_EQ(Base32::decode(lines), bytes);
    }
    // Tabs, no-break and ideographic spaces, NEXT LINE and LINE SEPARATOR are white space too.
    EXPECT_EQ(Base32::decode(u"\tMZ\u00A0XW\u30006\u0085YT\u2028BOI "), QByteArray("foobar"));
    // '=' is removed wherever it stands.
    EXPECT_EQ(Base32::decode(u"M=ZX=W6"), QByteArray("foo"));
    // Accented letters fold to their base letters, precomposed or combining.
    EXPECT_EQ(Base32::decode(u"\u00C9"), Base32::decode(u"E"));
    EXPECT_EQ(Base32::decode(u"MZXW6Y\u00D1B"), Base32::decode(u"MZXW6YNB"));
    EXPECT_EQ(Base32::decode(u"mzxw6yte\u0301"), Base32::decode(u"MZXW6YTE"));
}

TEST(Base32Test, NothingLeftOrTooFewBitsGiveEmptyBytes)
{
    EXPECT_EQ(Base32::decode(u"== - =\n"), QByteArray());
    EXPECT_EQ(Base32::decode(u""), QByteArray());
    EXPECT_EQ(Base32::decode(u"A"), QByteArray());
    // 15 bits: one whole byte, the rest dropped without complaint.
    EXPECT_EQ(Base32::decode(u"MZX"), QByteArray("f"));
}

TEST(Base32Test, InvalidCharacterNamesTheCharacter)
{
    expectInvalid(QStringLiteral("MZXW1"), QStringLiteral("1"));
    EXPECT_EQ(QStringLiteral("String contains invalid Base32 character: '1'"),
              Base32Error(QStringLiteral("1")).message());
}

// Hostile and unusual input: each row is refused with the character at fault, never a crash or
// a partial result.
TEST(Base32Test, HostileInputIsRefusedWithTheCharacter)
{
    struct Row {
        const char* name;
        QString text;
        QString character;
    };
    const Row rows[] = {
        {"digit 0", QStringLiteral("MZ0"), QStringLiteral("0")},
        {"digit 8", QStringLiteral("MZ8"), QStringLiteral("8")},
        {"digit 9 lower case context", QStringLiteral("mz9"), QStringLiteral("9")},
        {"punctuation", QStringLiteral("MZ.XW"), QStringLiteral(".")},
        {"underscore", QStringLiteral("MZ_XW"), QStringLiteral("_")},
        {"embedded NUL", QString::fromUtf16(u"MZ\0XW", 5), QString(QChar(u'\0'))},
        {"invalid UTF-8 becomes U+FFFD", QString::fromUtf8("MZ\xff\xfeXW"), QStringLiteral("\uFFFD")},
        {"full-width letter (width is not folded)", QStringLiteral("MZ\uFF21"), QStringLiteral("\uFF21")},
        {"Greek letter", QStringLiteral("MZ\u03A9"), QStringLiteral("\u03A9")},
        {"emoji outside the BMP", QStringLiteral("MZ\U0001F600"), QStringLiteral("\U0001F600")},
        {"zero-width joiner attached to a letter", QStringLiteral("MZX\u200DW"), QStringLiteral("X\u200D")},
        {"lone surrogate", QString(QChar(0xD800)), QString(QChar(0xD800))},
        {"first bad character wins", QStringLiteral("MZ1Z0"), QStringLiteral("1")},
        {"bad character at the end of 1 MiB", QString(1 << 20, u'A') + u'!', QStringLiteral("!")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectInvalid(row.text, row.character);
    }
}

TEST(Base32Test, LongInputDecodes)
{
    // A 1 MiB line of valid text is just long, not hostile.
    const QByteArray bytes = crypto::randomBytes(640 * 1024);
    const QString text = Base32::encode(bytes);
    ASSERT_EQ(text.size(), 1024 * 1024);
    EXPECT_EQ(Base32::decode(text), bytes);
    // Expanding characters: "ß" upper-cases to "SS".
    EXPECT_EQ(Base32::decode(u"\u00DF\u00DF"), Base32::decode(u"SSSS"));
}

TEST(Base32Test, RoundTripsEveryLength)
{
    for (int length = 0; length < 70; ++length) {
        SCOPED_TRACE(length);
        const QByteArray bytes = crypto::randomBytes(static_cast<std::size_t>(length));
        const QString text = Base32::encode(bytes);
        EXPECT_EQ(text.size(), (length * 8 + 4) / 5);
        EXPECT_FALSE(text.contains(u'='));
        EXPECT_EQ(Base32::decode(text), bytes);
    }
}

// coreutils base32 is an independent encoder: ours is its output without '=' (and without its
// line wrapping), and ours decodes its padded, wrapped output.
TEST(Base32Test, AgreesWithCoreutilsBase32)
{
    for (const int length : {1, 2, 3, 4, 5, 6, 10, 16, 20, 31, 32, 64, 100, 257, 1000}) {
        SCOPED_TRACE(length);
        const QByteArray bytes = crypto::randomBytes(static_cast<std::size_t>(length));
        const QByteArray theirs = runBase32({}, bytes);
        QByteArray unpadded = theirs;
        unpadded.replace('\n', QByteArray()).replace('=', QByteArray());
        EXPECT_EQ(Base32::encode(bytes).toLatin1(), unpadded);
        EXPECT_EQ(Base32::decode(QString::fromLatin1(theirs)), bytes);
        // And coreutils decodes ours once the padding is restored.
        QByteArray ours = Base32::encode(bytes).toLatin1();
        while (ours.size() % 8 != 0)
            ours.append('=');
        EXPECT_EQ(runBase32({QStringLiteral("--decode")}, ours), bytes);
    }
}
