/*
 * Feeds JSON texts to the reader and checks the tree of values it returns, or that it throws
 * RpcTransportError. Accepted values are looked up by key with member() and compared with literals
 * or with what Qt's own parser makes of the same bytes. Refused texts cover syntax, number range,
 * UTF-8, nesting depth and repeated keys. The last test builds one very large object to check the
 * search for repeats at that size.
 */
#include "platform/RpcJsonReader.h"
#include "platform/RpcTransportError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kestrow;

TEST(RpcJsonReaderTest, ReadsStringsNumbersAndNesting)
{
    const auto value = RpcJsonReader::parseObject(
        " {\"s\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\xc3\xa9\", \"n\":-12.5e1,\"z\":0,\"t\":true,"
        "\"f\":false,\"nil\":null,\"o\":{\"k\":[1,[2,{\"deep\":{}}],\"x\"]},\"a\":[]}\r\n");
    ASSERT_EQ(value.kind, RpcJsonValue::Kind::object);
    EXPECT_EQ(value.member("s")->string, QByteArray("a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9"));
    EXPECT_EQ(value.member("n")->number, -125.0);
    EXPECT_EQ(value.member("z")->number, 0.0);
    EXPECT_TRUE(value.member("t")->boolean);
    EXPECT_EQ(value.member("f")->kind, RpcJsonValue::Kind::boolean);
    EXPECT_EQ(value.member("nil")->kind, RpcJsonValue::Kind::null);
    EXPECT_EQ(value.member("o")->member("k")->kind, RpcJsonValue::Kind::array);
    EXPECT_EQ(value.member("a")->kind, RpcJsonValue::Kind::array);
    // An absent key gives null, so the lines above may dereference the result only because their
    // keys are in the text.
    EXPECT_EQ(value.member("missing"), nullptr);
    EXPECT_EQ(RpcJsonReader::parseObject("{}").members.size(), 0u);
}

TEST(RpcJsonReaderTest, RefusesWhatStrictJsonRefuses)
{
    // The brackets balance, so this is well-formed JSON; what gets it refused is its depth, 70
    // arrays inside an object.
    const QByteArray deep = QByteArray("{\"a\":") + QByteArray(70, '[') + QByteArray(70, ']') + "}";
    // Some rows are less plain than the rest: 1e999 is too large for a double, c0 af is an
    // overlong slash, ed a0 80 encodes a surrogate, f4 90 80 80 is U+110000, one past the last
    // code point, and ef bb bf is a byte order mark.
    const QByteArray rows[] = {
        "",
        "   ",
        "[]",
        "\"x\"",
        "{",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{,}",
        "{\"a\":1}x",
        "{\"a\":1}{}",
        "{a:1}",
        "{'a':1}",
        "{\"a\":01}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":-}",
        "{\"a\":1e}",
        "{\"a\":+1}",
        "{\"a\":1e999}",
        "{\"a\":NaN}",
        "{\"a\":tru}",
        "{\"a\":nul}",
        "{\"a\":[1 2]}",
        "{\"a\":[1,]}",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12\"}",
        "{\"a\":\"\\ud800\"}",
        "{\"a\":\"\\udc00\"}",
        "{\"a\":\"\\ud800\\u0041\"}",
        QByteArray("{\"a\":\"\x01\"}"),
        QByteArray("{\"a\":\"\n\"}"),
        QByteArray("{\"a\":\"\xc3\"}"),
        QByteArray("{\"a\":\"\xc0\xaf\"}"),
        QByteArray("{\"a\":\"\xed\xa0\x80\"}"),
        QByteArray("{\"a\":\"\xf4\x90\x80\x80\"}"),
        QByteArray("{\"a\":\"\xff\"}"),
        QByteArray("{\"a\":1,\"a\":2}"),
        QByteArray("{\"e\":{\"k\":1,\"k\":1}}"),
        QByteArray("\xef\xbb\xbf{}"),
        deep,
    };
    for (const QByteArray& row : rows) {
        SCOPED_TRACE(row.toStdString());
        EXPECT_THROW(RpcJsonReader::parseObject(row), RpcTransportError);
    }
    // A repeated key below the member depth is checked for syntax only, like every deep value.
    EXPECT_NO_THROW(RpcJsonReader::parseObject("{\"e\":{\"k\":{\"d\":1,\"d\":2}}}"));
}

TEST(RpcJsonReaderTest, AgreesWithQtOnWhatItAccepts)
{
    // The id is 2^53 - 1, the end of the range in which a double holds every integer exactly.
    const QByteArray samples[] = {
        R"({"type":"call","id":9007199254740991,"method":"getPassword::","request":"e30="})",
        R"({"x":[{"y":[true,false,null,-0.0,1E+2]}],"s":"\u0000\u001f"})",
        "{\"k\":\"\xe2\x80\xa8 \xf0\x9f\x98\x80\"}",
    };
    for (const QByteArray& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        const auto ours = RpcJsonReader::parseObject(sample);
        const QJsonObject qt = QJsonDocument::fromJson(sample).object();
        // Qt returns an empty object for text it cannot parse, so this stops a comparison against
        // nothing.
        ASSERT_FALSE(qt.isEmpty());
        // Strings and numbers at the top level are compared by value; an array such as x only has
        // to be accepted.
        for (const auto& [key, value] : ours.members) {
            const QJsonValue theirs = qt.value(QString::fromUtf8(key));
            if (value.kind == RpcJsonValue::Kind::string) {
                EXPECT_EQ(value.string, theirs.toString().toUtf8());
            } else if (value.kind == RpcJsonValue::Kind::number) {
                EXPECT_EQ(value.number, theirs.toDouble());
            }
        }
    }
}

// An object of 100,000 keys fills most of one frame; repeats are found in it as in a small one.
// (That it is read fast enough to keep serving others is shown over the socket in LocalRpcTest.)
TEST(RpcJsonReaderTest, ManyKeysAreCheckedForRepeatsInLinearTime)
{
    constexpr int kKeys = 100'000;
    QByteArray distinct = "{";
    for (int i = 0; i < kKeys; ++i)
        distinct += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\":0";
    // Copied before the closing brace is added, because after it the extra key would be refused as
    // trailing text and not as a repeat. The key 0 is the first one written, so the two stand
    // 100,000 members apart.
    const QByteArray repeated = distinct + ",\"0\":1}";
    distinct += "}";
    ASSERT_LT(distinct.size(), qsizetype(1 << 20));

    const RpcJsonValue value = RpcJsonReader::parseObject(distinct);
    EXPECT_EQ(value.members.size(), std::size_t(kKeys));
    EXPECT_EQ(value.member("255r")->number, 0.0); // the last key, 99999 in base 36
    EXPECT_THROW(RpcJsonReader::parseObject(repeated), RpcTransportError);
    // The repeat is found wherever it sits, in a small object as in a large one.
    EXPECT_THROW(RpcJsonReader::parseObject("{\"a\":1,\"b\":2,\"c\":3,\"b\":4}"), RpcTransportError);
    // Nine different keys come first, and the tenth member repeats the first of them, one level
    // down.
    EXPECT_THROW(RpcJsonReader::parseObject("{\"e\":{\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":7,"
                                            "\"8\":8,\"9\":9,\"1\":0}}"),
                 RpcTransportError);
    // Same size without a repeat: the key 10 only begins like the key 1.
    EXPECT_NO_THROW(RpcJsonReader::parseObject("{\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":7,"
                                               "\"8\":8,\"9\":9,\"10\":0}"));
}
