/*
 * Checks that a JSON writer gives exactly one byte form for a value: exact bytes for hand-picked
 * inputs, then stability and pinned output for random ones. Fixed rows go from text through Qt's
 * reader into the writer, and the expected bytes go round again to show that they reproduce
 * themselves. Random values come from a generator whose single engine feeds each choice in turn,
 * so a seed fixes the values only as long as the number and order of its draws stay the same. The
 * last test depends on that, because it compares a digest of everything written.
 */
#include "platform/CanonicalJson.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace kestrow;

namespace {

// The text is wrapped in an array because QJsonDocument takes just an object or array at the top
// level, and rows such as a bare string must parse too. Broken text fails the expectation and then
// yields an undefined value, since the array is empty.
QJsonValue parse(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return document.array().at(0);
}

// Writing, reading back and writing again gives the same bytes.
void expectStable(const QByteArray& canonical)
{
    EXPECT_EQ(canonicalJson::write(parse(canonical)), canonical);
}

// Random JSON values from a fixed seed: strings drawn from `pool`, containers of a few members.
struct RandomJson {
    std::mt19937 random;
    std::vector<char32_t> pool;
    // Exclusive bound, counted in code points: 8 gives strings of 0 to 7. Zero would make the
    // modulo in text() undefined.
    unsigned maxTextLength = 8;
    unsigned loneSurrogateOneIn = 0; // 0: never end a string with a lone surrogate
    unsigned maxMembers = 4;

    QString text()
    {
        QString s;
        const int length = int(random() % maxTextLength);
        for (int i = 0; i < length; ++i) {
            const char32_t c = pool[random() % pool.size()];
            s += QString::fromUcs4(&c, 1);
        }
        // The zero test comes first, so a generator without lone surrogates neither divides by
        // zero nor spends a draw here.
        if (loneSurrogateOneIn != 0 && random() % loneSurrogateOneIn == 0)
            s += QChar(0xdc00);
        return s;
    }

    QJsonValue value(int depth = 0)
    {
        // Past depth 3 only the five scalar cases can be drawn, which ends the recursion: a
        // container at depth 3 holds scalars at depth 4 and nothing deeper.
        switch (random() % (depth > 3 ? 5 : 7)) {
        case 0:
            return QJsonValue(bool(random() % 2));
        case 1:
            return QJsonValue(QJsonValue::Null);
        // Each draw in a statement of its own, so the values do not hang on evaluation order.
        case 2: {
            const qint64 low = qint64(random());
            // The engine yields 32-bit values, so the result stays within about 2^48 of zero,
            // where a double also holds each integer exactly.
            return QJsonValue(low - qint64(random()) * 65536);
        }
        case 3: {
            const double numerator = double(std::int32_t(random()));
            return QJsonValue(numerator / double(1 + random() % 1000));
        }
        case 4:
            return QJsonValue(text());
        case 5: {
            QJsonArray array;
            // The bound is drawn anew at each step, so an array has at most 3 elements and short
            // ones are likelier. Drawing it once before the loop would change the later values and
            // the pinned digest.
            for (unsigned i = 0; i < random() % 4; ++i)
                array.append(value(depth + 1));
            return array;
        }
        default: {
            QJsonObject object;
            for (unsigned i = 0; i < random() % maxMembers; ++i) {
                const QString key = text();
                // A key drawn twice replaces the earlier member, so an object may end up smaller
                // than the loop count.
                object.insert(key, value(depth + 1));
            }
            return object;
        }
        }
    }
};

} // namespace

TEST(CanonicalJsonTest, WritesTheFixedForm)
{
    // The emoji key is stored as the units D83D DE00 and so sorts before U+FF5A, although its code
    // point is higher. 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row
    // passes only if integers stay 64-bit.
    const struct {
        const char* name;
        QByteArray input;
        QByteArray canonical;
    } rows[] = {
        {"sorted keys, no white space", R"({ "b" : 1 , "a" : [ true , false , null ] })",
         R"({"a":[true,false,null],"b":1})"},
        {"nested objects sorted too", R"({"z":{"y":1,"x":2},"a":{}})", R"({"a":{},"z":{"x":2,"y":1}})"},
        {"keys by UTF-16 code unit", R"({"b":1,"B":2,"é":3,"a":4,"😀":5,"ｚ":6})",
         "{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3,\"\xf0\x9f\x98\x80\":5,\"\xef\xbd\x9a\":6}"},
        {"short escapes", R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
        {"other controls as lower-case \\u", R"("\u0001\u001F\u0000")", R"("\u0001\u001f\u0000")"},
        {"slash and non-ASCII literal", R"("a\/b \u00e9 \ud83d\ude00")", "\"a/b \xc3\xa9 \xf0\x9f\x98\x80\""},
        {"DEL literal", "\"\x7f\"", "\"\x7f\""},
        {"integers", "[0,-0,1.0,-17,2147483648,9007199254740993,-9223372036854775808]",
         "[0,0,1,-17,2147483648,9007199254740993,-9223372036854775808]"},
        {"fractions in shortest form", "[0.1,1.5,-2.25,1e-7,3.0e300,123456789.125]",
         "[0.1,1.5,-2.25,1e-07,3e+300,123456789.125]"},
        {"empty containers", R"([{},[],""])", R"([{},[],""])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canonicalJson::write(parse(row.input)), row.canonical);
        expectStable(row.canonical);
    }
}

TEST(CanonicalJsonTest, LoneSurrogateIsWrittenAsReplacementCharacter)
{
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x");
    EXPECT_EQ(canonicalJson::write(QJsonValue(lone)), "\"\xef\xbf\xbdx\"");
}

TEST(CanonicalJsonTest, RandomValuesAreStableThroughQtsReader)
{
    RandomJson random{std::mt19937(20260301), // fixed seed: the same values every run
                      {U'a', U'"', U'\\', U'\n', U'\x01', U'\x1f', U'/', U'\u00e9', U'\u2028', U'\U0001F600', U' '}};
    for (int i = 0; i < 500; ++i) {
        const QByteArray canonical = canonicalJson::write(random.value());
        SCOPED_TRACE(canonical.constData());
        expectStable(canonical);
    }
}

TEST(CanonicalJsonTest, EscapesAmongRunsOfPlainBytes)
{
    const struct {
        const char* name;
        QString input;
        QByteArray canonical;
    } rows[] = {
        {"escape first", QStringLiteral("\"abc"), R"("\"abc")"},
        {"escape last", QStringLiteral("abc\n"), R"("abc\n")"},
        {"escapes side by side", QStringLiteral("a\\\"\t\x01z"), R"("a\\\"\t\u0001z")"},
        {"only escapes", QStringLiteral("\r\n\x1f"), R"("\r\n\u001f")"},
        {"long runs between", QStringLiteral("Work/API/GitHub token\x02kestrow exec -- make deploy\"end"),
         R"("Work/API/GitHub token\u0002kestrow exec -- make deploy\"end")"},
        {"non-ASCII next to an escape", QString::fromUtf8("\xc3\xa9\n\xf0\x9f\x98\x80"),
         "\"\xc3\xa9\\n\xf0\x9f\x98\x80\""},
        {"a lone low surrogate among plain text", QStringLiteral("ab") + QChar(0xdc00) + QStringLiteral("\tc"),
         "\"ab\xef\xbf\xbd\\tc\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canonicalJson::write(QJsonValue(row.input)), row.canonical);
    }
}

// Many random values, strings full of characters that need escapes, lone surrogates, nested
// objects and numbers of every kind, all written out: their bytes are pinned by digest and size,
// so any change to what the writer produces shows here.
TEST(CanonicalJsonTest, TheBytesOfManyRandomValuesArePinned)
{
    // The trailing 12, 10 and 5 allow strings of up to 11 code points, end about one string in ten
    // with a lone surrogate, and cap objects at 4 members.
    RandomJson random{std::mt19937(20260417), // fixed seed: the same values every run
                      {U'a', U'Z', U'"', U'\\', U'\n', U'\b', U'\f', U'\r', U'\t', U'\x01', U'\x1f', U'\x7f', U'/',
                       U'\u00e9', U'\u2028', U'\U0001F600', U' ', U'\uffff'},
                      12,
                      10,
                      5};
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 size = 0;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray bytes = canonicalJson::write(random.value());
        digest.addData(bytes);
        // The newline marks where each value ends, so bytes moving from one value to the next
        // change the digest. It is not counted in the size.
        digest.addData("\n");
        size += bytes.size();
    }
    EXPECT_EQ(size, 40032);
    EXPECT_EQ(digest.result().toHex(), "a63026b16b022f785790a42969a1398b05e4856b172f0bf47e94158c67b6b715");
}
