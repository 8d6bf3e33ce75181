/*
 * Pins down how a bridge request travels as JSON: what decodes, what is refused, and which keys
 * appear when it is encoded again. The request tests start from two fixtures, a minimal JSON text
 * that is edited by string replacement to get each variant, and a request object with its optional
 * fields filled in. Two readers of the same text are held against each other: the general decoder,
 * which throws on bad input, and the plain reader, which returns nullopt for what it leaves alone.
 * The closing tests cover the native host name check and the environment scope, both its JSON
 * forms and the tags it lets through.
 */
#include "bridge/BridgeRequest.h"
#include "bridge/EnvironmentAccessScope.h"

#include "BridgeTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// The tests below cut and replace exact fragments of this text, so its spelling and spacing
// matter. A space added after a colon would make a replacement match nothing, and the row would
// then run on the unchanged request.
const char* kMinimalRequest = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","type":"getPassword","query":"github",
  "options":{"copy":false},
  "context":{"isTTY":true,"isPiped":false,"isSSH":false,"isCI":false,"timestamp":"2026-03-01T12:00:00Z"}})";

// The id is random on each call, so a test has to compare against the object it holds and not
// against a second call.
BridgeRequest fullRequest()
{
    BridgeRequest request;
    request.id = QUuid::createUuid();
    request.type = BridgeRequestType::workspaceMetadata;
    request.query = QStringLiteral("services");
    request.options = BridgeOptions{QStringLiteral("password"), true};
    request.context.isTTY = true;
    request.context.isPiped = true;
    request.context.timestamp = date("2026-03-01T12:00:00Z");
    request.context.automationCredentialID = QStringLiteral("5A1B7C1E-0000-4000-8000-000000000001");
    request.context.automationScope = QStringLiteral("folders:v1:WyJhIl0=");
    request.context.requestedCommand = BridgeContext::workspaceStatusCommand;
    request.context.fullCommand = QStringLiteral("kestrow workspace status");
    request.context.sessionScope = QStringLiteral("tty:/dev/pts/3:sid:4242");
    request.context.workingDirectory = QStringLiteral("/home/ada/src");
    // The leading space in the second value would be lost if either direction trimmed text, and
    // the round trip would then fail.
    request.context.agentRuntimeContext =
        AgentRuntimeContext{QStringLiteral("cursor"), QStringLiteral(" s1"), {}, {}, {}, QStringLiteral("t")};
    request.context.workspaceContext =
        WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("services"), QStringLiteral("Work/API")};
    // These are raw bytes that happen to be JSON. In the encoded request the body is base64 text,
    // so this object is never nested in the outer one.
    request.body = QByteArray(R"({"workspaceFolder":"Work/API","mode":"status","references":[]})");
    request.sessionToken = QString(44, u'A');
    return request;
}

} // namespace

// One request is retyped for each command, so each type is carried with the same filled fields.
// The minimal text then covers the opposite shape, where the optional fields are absent.
TEST(BridgeRequestTest, EveryCommandAndBothShapesRoundTrip)
{
    BridgeRequest request = fullRequest();
    for (const BridgeRequestType type : kAllBridgeRequestTypes) {
        // The two mappings have to be inverses: a listed type whose text is not mapped back to it
        // fails here, before any JSON is involved.
        EXPECT_EQ(bridgeRequestTypeFromRawValue(rawValue(type)), type);
        request.type = type;
        expectRoundTrip(request);
    }
    const auto minimal = BridgeCoder::decode<BridgeRequest>(kMinimalRequest);
    EXPECT_EQ(minimal.type, BridgeRequestType::getPassword);
    // A missing key has to give an empty optional, not an optional that holds empty text or bytes.
    EXPECT_FALSE(minimal.body);
    EXPECT_FALSE(minimal.sessionToken);
    EXPECT_FALSE(minimal.options.field);
    expectRoundTrip(minimal);
    const QJsonObject encoded = minimal.toJson();
    // An unset optional leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(encoded.contains(QStringLiteral("body")));
    EXPECT_FALSE(encoded.contains(QStringLiteral("sessionToken")));
    // QUuid's own text form is lower case inside braces, so this fixes the bare upper-case form
    // that the encoder has to produce.
    EXPECT_EQ(encoded.value(QStringLiteral("id")).toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
}

TEST(BridgeRequestTest, DecodingFailuresHold)
{
    // QString::replace edits in place, which is why the rows work on QString(base), a copy.
    // Without the copy the edits would pile up from row to row, and a later row could fail because
    // of an earlier one.
    QString base = QString::fromLatin1(kMinimalRequest);
    // Each of these rows but the last breaks one thing in a request that otherwise decodes.
    // Command names are matched with case, a timestamp needs whole seconds and a zone (12:00:00.5Z
    // and 12:00:00 both fail), and an optional key may be missing but not hold another kind of
    // value, as with a sessionScope of 5.
    const struct {
        const char* name;
        QString json;
    } rows[] = {
        {"type differing only in case",
         QString(base).replace(QStringLiteral("\"getPassword\""), QStringLiteral("\"GetPassword\""))},
        {"type Ping for ping", QString(base).replace(QStringLiteral("\"getPassword\""), QStringLiteral("\"Ping\""))},
        {"unknown type", QString(base).replace(QStringLiteral("\"getPassword\""), QStringLiteral("\"sshAgentSignX\""))},
        {"no options", QString(base).replace(QStringLiteral("\"options\":{\"copy\":false},"), QStringLiteral(""))},
        {"options without copy",
         QString(base).replace(QStringLiteral("{\"copy\":false}"), QStringLiteral("{\"field\":\"password\"}"))},
        {"fractional timestamp", QString(base).replace(QStringLiteral("12:00:00Z"), QStringLiteral("12:00:00.5Z"))},
        {"timestamp without zone", QString(base).replace(QStringLiteral("12:00:00Z"), QStringLiteral("12:00:00"))},
        {"missing query", QString(base).replace(QStringLiteral("\"query\":\"github\","), QStringLiteral(""))},
        {"query of wrong type", QString(base).replace(QStringLiteral("\"github\""), QStringLiteral("7"))},
        {"id not a UUID",
         QString(base).replace(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("not-a-uuid"))},
        {"isTTY as text",
         QString(base).replace(QStringLiteral("\"isTTY\":true"), QStringLiteral("\"isTTY\":\"true\""))},
        {"optional of wrong type",
         QString(base).replace(QStringLiteral("\"isCI\":false"), QStringLiteral("\"isCI\":false,\"sessionScope\":5"))},
        {"body not base64",
         QString(base).replace(QStringLiteral("\"query\""), QStringLiteral("\"body\":\"***\",\"query\""))},
        {"agent context value not text",
         QString(base).replace(QStringLiteral("\"isCI\":false"),
                               QStringLiteral("\"isCI\":false,\"agentRuntimeContext\":{\"turnID\":3}"))},
        {"not an object", QStringLiteral("[]")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(BridgeCoder::decode<BridgeRequest>(row.json.toUtf8()), Error);
    }
    // The command is checked before the rest: a wrong command is reported even with no context.
    try {
        BridgeCoder::decode<BridgeRequest>(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","type":"nope"})");
        // Reached only if nothing was thrown. An error of another class is not caught below and
        // fails the test as well.
        FAIL();
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.key(), QStringLiteral("type"));
    }
}

// For an optional field null means the same as a missing key, and unknown keys are skipped both at
// the top level ("extra") and inside the context ("future").
TEST(BridgeRequestTest, NullOptionalsAndUnknownKeysAreIgnored)
{
    QString json = QString::fromLatin1(kMinimalRequest)
                       .replace(QStringLiteral("\"query\""),
                                QStringLiteral("\"body\":null,\"sessionToken\":null,\"extra\":[1],\"query\""))
                       .replace(QStringLiteral("\"isCI\":false"),
                                QStringLiteral("\"isCI\":false,\"fullCommand\":null,\"future\":{}"));
    const auto request = BridgeCoder::decode<BridgeRequest>(json.toUtf8());
    // Comparing with the unedited text covers all compared fields at once, but it proves something
    // only while both replacements above still find their fragment.
    EXPECT_EQ(request, BridgeCoder::decode<BridgeRequest>(kMinimalRequest));
}

// The plain reader either gives exactly what the general decoder gives, or leaves the text to it:
// a repeated key, a field it does not read, text that is not strict JSON, anything of another kind.
TEST(BridgeRequestTest, ThePlainReaderGivesTheGeneralDecodersRequestOrLeavesTheTextToIt)
{
    const QByteArray minimal(kMinimalRequest);
    // Works on a copy, since QByteArray::replace also edits in place and the same minimal text
    // serves all rows. It replaces each occurrence, so a fragment passed in should occur once in
    // the text.
    const auto replaced = [&minimal](const char* from, const QByteArray& to) {
        return QByteArray(minimal).replace(from, to);
    };

    // Built field by field and not decoded, so a mistake shared by both readers still shows. The
    // id is in lower case here and in upper case in the text; QUuid compares the value, not the
    // spelling.
    BridgeRequest expectedMinimal;
    expectedMinimal.id = QUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    expectedMinimal.type = BridgeRequestType::getPassword;
    expectedMinimal.query = QStringLiteral("github");
    expectedMinimal.context.isTTY = true;
    expectedMinimal.context.timestamp = date("2026-03-01T12:00:00Z");
    BridgeRequest escaped = expectedMinimal;
    escaped.query = QString::fromUtf8("gi\"t\\h\n\xC3\xA9\xF0\x9F\x94\x91/");
    BridgeRequest full = fullRequest();
    // The plain reader leaves a request with a nested agent context to the general decoder, as the
    // second table shows, so the full request fits the first table only without its nested
    // objects.
    full.context.agentRuntimeContext.reset();
    full.context.workspaceContext.reset();

    // Texts the plain reader has to handle itself. The white space row puts spaces, tabs and line
    // ends around commas and colons; its patterns include the quote next to them, so the colons
    // inside the timestamp stay as they are.
    const struct {
        const char* name;
        QByteArray text;
        BridgeRequest expected;
    } read[] = {
        {"the minimal request", minimal, expectedMinimal},
        {"every field it reads", BridgeCoder::encode(full), full},
        {"escapes and characters beyond ASCII",
         replaced("\"github\"", R"("gi\"t\\h\n\u00e9)" "\xF0\x9F\x94\x91" R"(\/")"), escaped},
        {"null optionals",
         replaced("\"query\"", R"("body":null,"sessionToken":null,"query")")
             .replace("\"copy\":false", "\"field\":null,\"copy\":false")
             .replace("\"isCI\":false", "\"isCI\":false,\"fullCommand\":null"),
         expectedMinimal},
        {"white space between tokens",
         " \n" + QByteArray(minimal).replace(",\"", " ,\t\"").replace("\":", "\"\r\n: ") + " ", expectedMinimal},
    };
    for (const auto& row : read) {
        SCOPED_TRACE(row.name);
        // The reader returns an optional, and nullopt differs from any request, so declining one
        // of these texts is a failure too.
        EXPECT_EQ(BridgeRequest::decodePlain(row.text), row.expected);
        EXPECT_EQ(BridgeCoder::decode<BridgeRequest>(row.text), row.expected);
    }

    // A nullopt does not say that the request is bad. The general decoder accepts some of these
    // texts, such as the one with an unknown key, and throws for others, such as the unknown type.
    // A caller therefore has to pass the text on and let that decoder decide.
    const struct {
        const char* name;
        QByteArray text;
    } left[] = {
        {"a repeated key", replaced("\"query\":\"github\"", R"("query":"a","query":"b")")},
        {"an unknown key", replaced("\"query\"", R"("extra":[1],"query")")},
        {"an unknown key of the context", replaced("\"isCI\":false", R"("isCI":false,"future":{})")},
        {"an unknown key of the options", replaced("\"copy\":false", R"("copy":false,"more":true)")},
        {"a nested agent context", replaced("\"isCI\":false", R"("isCI":false,"agentRuntimeContext":{"agent":"x"})")},
        {"a lone surrogate", replaced("\"github\"", R"("git\ud800hub")")},
        {"bytes that are not UTF-8", replaced("\"github\"", "\"git\xFFhub\"")},
        {"copy as text", replaced("\"copy\":false", R"("copy":"false")")},
        {"a null required field", replaced("\"github\"", "null")},
        {"query of another kind", replaced("\"github\"", "7")},
        {"an optional of another kind", replaced("\"isCI\":false", R"("isCI":false,"sessionScope":5)")},
        {"an id that is no UUID", replaced("6F9619FF-8B86-D011-B42D-00C04FC964FF", "not-a-uuid")},
        {"an unknown type", replaced("\"getPassword\"", "\"GetPassword\"")},
        {"a timestamp with a fraction", replaced("12:00:00Z", "12:00:00.5Z")},
        {"a body that is no base64", replaced("\"query\"", R"("body":"***","query")")},
        {"no options", replaced("\"options\":{\"copy\":false},", "")},
        {"not an object", "[]"},
    };
    for (const auto& row : left) {
        SCOPED_TRACE(row.name);
        // The reader has to decline by its return value: an exception for a malformed text would
        // fail the row as well.
        EXPECT_EQ(BridgeRequest::decodePlain(row.text), std::nullopt);
    }
    // Why a repeated key is left to the general decoder: it keeps the last.
    EXPECT_EQ(BridgeCoder::decode<BridgeRequest>(left[0].text).query, QStringLiteral("b"));
}

// The name is compared as a whole and with case: a lower-case spelling, a trailing space or a
// missing name are all refused. In a process chain the host may stand at any place; here it is
// second, after a shell.
TEST(BridgeContextTest, NativeHostNameIsExact)
{
    EXPECT_TRUE(BridgeContext::isNativeHostProcessName(QStringLiteral("KestrowNativeHost")));
    EXPECT_FALSE(BridgeContext::isNativeHostProcessName(QStringLiteral("kestrownativehost")));
    EXPECT_FALSE(BridgeContext::isNativeHostProcessName(std::nullopt));
    EXPECT_TRUE(BridgeContext::chainContainsNativeHost(
        {{QStringLiteral("zsh"), {}, {}}, {QStringLiteral("KestrowNativeHost"), {}, {}}}));
    EXPECT_FALSE(BridgeContext::chainContainsNativeHost({{QStringLiteral("KestrowNativeHost "), {}, {}}}));
}

// A scope is an object whose single known key names the case. The name of a named scope sits one
// level down, under "_0", and defaultOnly holds an empty object.
TEST(EnvironmentAccessScopeTest, JsonFormsAndDecodingRules)
{
    EXPECT_EQ(BridgeCoder::encode(EnvironmentAccessScope::defaultOnly()), R"({"defaultOnly":{}})");
    EXPECT_EQ(BridgeCoder::encode(EnvironmentAccessScope::named(QStringLiteral("prod"))), R"({"named":{"_0":"prod"}})");
    // An empty name has to survive as well. Qt treats a null and an empty QString as equal, so
    // either may come back.
    expectRoundTrip(EnvironmentAccessScope::named(QString()));

    // Only known keys are counted, and the count has to be one. "named" with "defaultOnly" makes
    // two and "other" alone makes none, so both fail on the count, while "named" with "other"
    // makes one and decodes. After that the value is checked: defaultOnly needs an object but
    // ignores what is in it, and a name keeps its outer spaces.
    const struct {
        const char* json;
        std::optional<EnvironmentAccessScope> expected; // nullopt: fails
        bool keyCountError;
    } rows[] = {
        {R"({"named":{"_0":"prod"},"defaultOnly":{}})", std::nullopt, true},
        {R"({})", std::nullopt, true},
        {R"({"other":{}})", std::nullopt, true},
        {R"({"named":{"_0":" prod "},"other":1})", EnvironmentAccessScope::named(QStringLiteral(" prod ")), false},
        {R"({"defaultOnly":{"x":1}})", EnvironmentAccessScope::defaultOnly(), false},
        {R"({"defaultOnly":true})", std::nullopt, false},
        {R"({"named":{}})", std::nullopt, false},
        {R"({"named":"prod"})", std::nullopt, false},
        {R"({"named":{"_0":3}})", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        if (row.expected) {
            EXPECT_EQ(BridgeCoder::decode<EnvironmentAccessScope>(row.json), *row.expected);
            continue;
        }
        try {
            BridgeCoder::decode<EnvironmentAccessScope>(row.json);
            // ADD_FAILURE records the failure and goes on, so the remaining rows still run; FAIL
            // would leave the test here.
            ADD_FAILURE() << "decoded";
        } catch (const BridgeCodingError& error) {
            // The class of the exception tells the two kinds of failure apart: BridgeCodingError
            // for a wrong number of keys, JsonDecodingError for a right number with an unusable
            // value.
            EXPECT_TRUE(row.keyCountError);
            EXPECT_EQ(error.message(), QStringLiteral("Invalid number of keys found, expected one."));
        } catch (const JsonDecodingError&) {
            EXPECT_FALSE(row.keyCountError);
        }
    }
}

// The tag "All" opens an item to both scopes. Otherwise a named scope needs its own name among the
// tags, in any case, and the default scope needs an item with no tags. So "staging" alone is
// closed to both, and adding "All" opens it to both.
TEST(EnvironmentAccessScopeTest, AllowsByTags)
{
    const auto prod = EnvironmentAccessScope::named(QStringLiteral("prod"));
    const auto defaultOnly = EnvironmentAccessScope::defaultOnly();
    const struct {
        const char* name;
        QStringList tags;
        // The answers expected from the scope named prod and from the default scope, in that
        // order.
        bool named;
        bool byDefault;
    } rows[] = {
        {"untagged", {}, false, true},
        {"All", {QStringLiteral("All")}, true, true},
        {"prod", {QStringLiteral("prod")}, true, false},
        {"PROD in other case", {QStringLiteral("PROD")}, true, false},
        {"staging only", {QStringLiteral("staging")}, false, false},
        {"staging and All", {QStringLiteral("All"), QStringLiteral("staging")}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(prod.allows(row.tags), row.named);
        EXPECT_EQ(defaultOnly.allows(row.tags), row.byDefault);
    }
}
