/*
 * Exercises the helpers that read typed values from a QJsonObject and report trouble as a
 * JsonDecodingError. The tests parse small JSON texts, call a reader and compare either its value
 * or its error code, with failureOf() turning a throw into a value that a table can hold. The
 * codes tell apart an absent key, a null, a wrong JSON type and content that cannot be used.
 * Writers are covered too, for Base64 bytes and for optional values that are left out.
 */
#include "core/JsonDecoding.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;

namespace {

// parseObject() throws on malformed text, so a typo in a test's JSON fails that test instead of
// giving an empty object.
QJsonObject parse(const char* json)
{
    return json::parseObject(QByteArray(json));
}

// The error code a read throws, or nullopt when it succeeds.
std::optional<JsonDecodingErrorCode> failureOf(const std::function<void()>& read)
{
    // Other exception types are not caught, so they fail the test rather than pass for an expected
    // code.
    try {
        read();
    } catch (const JsonDecodingError& error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace

TEST(JsonDecodingTest, ParseObjectAcceptsOnlyAnObject)
{
    EXPECT_EQ(parse(R"({"a":1})").value("a").toInt(), 1);
    // `[1]` and `"text"` are well-formed JSON but no objects, and `{"a":1}x` has text after the
    // object; all get the same code as malformed input.
    for (const char* bad : {"", "[1]", "\"text\"", "{", "{\"a\":1}x", "nul"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf([&] { json::parseObject(QByteArray(bad)); }), JsonDecodingErrorCode::invalidJson);
    }
}

TEST(JsonDecodingTest, RequiredOptionalAndDefaultedReads)
{
    const QJsonObject o = parse(R"({"s":"x","n":null,"b":true,"i":42,"f":1.5,"big":1e300,
        "list":["a","b"],"mixed":["a",1],"u":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(json::requireString(o, "s"), "x");
    EXPECT_EQ(json::optionalString(o, "n"), std::nullopt);
    EXPECT_EQ(json::optionalString(o, "absent"), std::nullopt);
    EXPECT_TRUE(json::boolOr(o, "b", false));
    // A null counts as absent for a reader with a default: the true comes from the fallback, not
    // from the JSON.
    EXPECT_TRUE(json::boolOr(o, "n", true));
    EXPECT_EQ(json::requireInteger(o, "i"), 42);
    EXPECT_EQ(json::requireDouble(o, "f"), 1.5);
    EXPECT_EQ(json::stringListOr(o, "list"), (QStringList{"a", "b"}));
    EXPECT_EQ(json::stringListOr(o, "absent"), QStringList());
    // The input is in lower case, so this also pins that uuidText() writes upper case.
    EXPECT_EQ(json::uuidText(json::requireUuid(o, "u")), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));

    struct Row {
        const char* name;
        // Held as a function so that nothing throws while the table is built; failureOf() runs it
        // later, when `o` is still in scope for the captured reference.
        std::function<void()> read;
        JsonDecodingErrorCode code;
    };
    // The split between the last two codes shows in the integers: 1.5 and 1e300 are JSON numbers,
    // so the type fits and the value does not, giving dataCorrupted, while 42 read as a string is
    // a typeMismatch. In `mixed` a single number is enough to refuse the whole list.
    const Row rows[] = {
        {"missing", [&] { json::requireString(o, "absent"); }, JsonDecodingErrorCode::keyNotFound},
        {"null", [&] { json::requireString(o, "n"); }, JsonDecodingErrorCode::valueNotFound},
        {"number as string", [&] { json::requireString(o, "i"); }, JsonDecodingErrorCode::typeMismatch},
        {"string as bool", [&] { json::boolOr(o, "s", false); }, JsonDecodingErrorCode::typeMismatch},
        {"fraction as integer", [&] { json::requireInteger(o, "f"); }, JsonDecodingErrorCode::dataCorrupted},
        {"huge integer", [&] { json::requireInteger(o, "big"); }, JsonDecodingErrorCode::dataCorrupted},
        {"mixed list", [&] { json::stringListOr(o, "mixed"); }, JsonDecodingErrorCode::typeMismatch},
        {"string as list", [&] { json::stringListOr(o, "s"); }, JsonDecodingErrorCode::typeMismatch},
        {"bad uuid", [&] { json::requireUuid(o, "s"); }, JsonDecodingErrorCode::dataCorrupted},
        {"bad date", [&] { json::requireDate(o, "s"); }, JsonDecodingErrorCode::dataCorrupted},
        {"object expected", [&] { json::requireObject(o, "list"); }, JsonDecodingErrorCode::typeMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf(row.read), row.code);
    }
}

TEST(JsonDecodingTest, ErrorTextNamesTheKeyNeverTheValue)
{
    const QJsonObject o = parse(R"({"password":"hunter2-not-base64!"})");
    try {
        json::requireBytes(o, "password");
        // Without this, a read that does not throw would skip the checks in the handler and the
        // test would pass.
        FAIL() << "expected a decoding error";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.code(), JsonDecodingErrorCode::dataCorrupted);
        EXPECT_EQ(error.key(), "password");
        EXPECT_EQ(error.message(), QStringLiteral("Unreadable value for key password"));
        // The text that fails to decode is itself the secret, so no part of it may show up in the
        // message.
        EXPECT_FALSE(error.message().contains("hunter2"));
    }
}

TEST(JsonDecodingTest, UuidTextIsStrict)
{
    EXPECT_TRUE(json::parseUuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(json::parseUuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // QUuid uses the all-zero value as its null, so parseUuid() has to report a failure some other
    // way than by returning that value.
    EXPECT_TRUE(json::parseUuid("00000000-0000-0000-0000-000000000000"));
    // Each bad row but the empty one breaks one thing: braces, no hyphens, a digit too few, a
    // letter beyond f, an underscore for a hyphen.
    for (const char* bad : {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e",
                            "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
                            "0f8fad5b_d9cb-469f-a165-70867728950e", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::parseUuid(bad));
    }
}

TEST(JsonDecodingTest, BytesAreStandardBase64)
{
    QJsonObject o;
    // The length is spelled out because the data begins with a NUL, where a plain C string would
    // end. Nine bytes are three full groups, hence twelve Base64 characters without padding.
    o.insert("b", json::encodeBytes(QByteArray("\x00\xff secret", 9)));
    EXPECT_EQ(o.value("b").toString(), QStringLiteral("AP8gc2VjcmV0"));
    EXPECT_EQ(json::requireBytes(o, "b"), QByteArray("\x00\xff secret", 9));
    o.insert("bad", "not base64 at all!");
    EXPECT_EQ(failureOf([&] { json::requireBytes(o, "bad"); }), JsonDecodingErrorCode::dataCorrupted);
}

TEST(JsonDecodingTest, OptionalWritersLeaveAbsentValuesOut)
{
    QJsonObject o;
    json::insertOptional(o, "a", std::optional<QString>());
    json::insertOptional(o, "d", std::optional<QDateTime>());
    json::insertOptional(o, "s", std::optional<QString>(QStringLiteral("x")));
    // Absent values leave no key behind, not even a null, which the optional readers take back as
    // nullopt.
    EXPECT_EQ(o.keys(), QStringList{"s"});
}

TEST(JsonDecodingTest, RawValuesFailAsCorruptedData)
{
    // Plays the part of a conversion from stored text to a value: nullopt means an unknown word.
    // The comparison is exact, so `One` is unknown.
    const auto fromRaw = [](QStringView raw) -> std::optional<int> {
        return raw == u"one" ? std::optional<int>(1) : std::nullopt;
    };
    const QJsonObject o = parse(R"({"good":"one","bad":"One","number":1,"null":null})");
    EXPECT_EQ(json::requireRawValue(o, "good", fromRaw), 1);
    EXPECT_EQ(json::optionalRawValue(o, "null", fromRaw), std::nullopt);
    EXPECT_EQ(json::optionalRawValue(o, "absent", fromRaw), std::nullopt);
    EXPECT_EQ(failureOf([&] { json::requireRawValue(o, "bad", fromRaw); }), JsonDecodingErrorCode::dataCorrupted);
    // Optional covers null and absent, not a value that fails to convert. Here a wrong JSON type
    // gives dataCorrupted, where the plain readers above give typeMismatch.
    EXPECT_EQ(failureOf([&] { json::optionalRawValue(o, "number", fromRaw); }), JsonDecodingErrorCode::dataCorrupted);
    EXPECT_EQ(failureOf([&] { json::requireRawValue(o, "absent", fromRaw); }), JsonDecodingErrorCode::keyNotFound);
    EXPECT_EQ(failureOf([&] { json::requireRawValue(o, "null", fromRaw); }), JsonDecodingErrorCode::valueNotFound);
}
