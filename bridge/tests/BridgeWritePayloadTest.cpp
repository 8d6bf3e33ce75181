/*
 * Checks how the write payloads travel between C++ structs and JSON through BridgeCoder. The item
 * payloads can be wholly empty, so the tests follow an absent field, and a given false or empty
 * list, in both directions. The password payload has a second reader, decodePlain, which is held
 * to the general decoder's results and must answer nothing for text it does not handle. Tag
 * clean-up belongs to make, while decoding hands on what it was given. The last test fixes which
 * inputs fail, including those that lack a field the folder, conversion and result payloads
 * require.
 */
#include "bridge/APIKeyWritePayload.h"
#include "bridge/CertificateWritePayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordConversionPayload.h"
#include "bridge/PasswordWritePayload.h"
#include "bridge/SSHKeyWritePayload.h"
#include "bridge/VaultFolderWritePayload.h"
#include "bridge/WriteResultPayload.h"

#include "BridgeTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// A default payload and an empty object stand for each other: no field is required, and an absent
// one is left out of the text rather than written as null. A new field that is written even when
// unset would break the last check.
template <typename Payload>
void expectEmptyObjectRoundTrip()
{
    const auto payload = BridgeCoder::decode<Payload>("{}");
    EXPECT_EQ(payload, Payload{});
    EXPECT_EQ(BridgeCoder::encode(payload), "{}");
}

} // namespace

TEST(BridgeWritePayloadTest, EveryItemPayloadRoundTripsFullAndEmpty)
{
    expectEmptyObjectRoundTrip<PasswordWritePayload>();
    expectEmptyObjectRoundTrip<APIKeyWritePayload>();
    expectEmptyObjectRoundTrip<CertificateWritePayload>();
    expectEmptyObjectRoundTrip<NoteWritePayload>();
    expectEmptyObjectRoundTrip<SSHKeyWritePayload>();

    const QStringList tags{QStringLiteral("prod")};
    // These initialisers are positional, so a field added or moved in a struct shifts the values
    // after it. The false before the tags is a given value and must come back as false, not as
    // absent.
    expectRoundTrip(PasswordWritePayload{QStringLiteral("db"), QStringLiteral("admin"), QStringLiteral("s3cret"),
                                         QStringLiteral("https://x"), QStringLiteral("n"), true, QStringLiteral("Work"),
                                         QStringLiteral("m"), QStringLiteral("M-1"), date("2026-06-01T00:00:00Z"),
                                         false, tags});
    // Here {} leaves a field absent, while QStringList() gives an empty list; the round trip must
    // not turn one into the other.
    expectRoundTrip(APIKeyWritePayload{
        QStringLiteral("k"), QStringLiteral("sk_live"), {}, {}, false, {}, {}, {}, {}, true, QStringList()});
    expectRoundTrip(CertificateWritePayload{
        QStringLiteral("tls"), QStringLiteral("-----BEGIN CERTIFICATE-----"), {}, true, {}, {}, {}, {}, {}, tags});
    expectRoundTrip(
        NoteWritePayload{QStringLiteral("t"), QStringLiteral("body"), false, QStringLiteral("F"), {}, {}, {}});
    // Runs over each pair of key type and approval policy, so a value in these lists that the
    // coder cannot both write and read back fails here.
    for (const SSHKeyType type : kAllSSHKeyTypes)
        for (const SSHKeyApprovalPolicy policy : kAllSSHKeyApprovalPolicies)
            expectRoundTrip(SSHKeyWritePayload{QStringLiteral("k"),
                                               QStringLiteral("ssh-ed25519 AAAA"),
                                               QStringLiteral("-----BEGIN"),
                                               QStringLiteral("c"),
                                               QStringLiteral("SHA256:x"),
                                               QStringLiteral("pp"),
                                               false,
                                               {},
                                               {},
                                               {},
                                               type,
                                               policy,
                                               QStringList{QStringLiteral("github.com")},
                                               {}});
}

TEST(BridgeWritePayloadTest, GivenValuesDifferFromAbsentOnes)
{
    // A null counts as absent for an optional field, so the result equals the default payload.
    EXPECT_EQ(BridgeCoder::decode<PasswordWritePayload>(R"({"name":null})"), PasswordWritePayload{});
    // false and [] are given values: they make the payload unequal to the default one, and they
    // are written out again.
    const auto cleared = BridgeCoder::decode<PasswordWritePayload>(R"({"clearExpiresAt":false,"environments":[]})");
    EXPECT_EQ(cleared.clearExpiresAt, false);
    EXPECT_EQ(cleared.environments, QStringList());
    EXPECT_NE(cleared, PasswordWritePayload{});
    EXPECT_EQ(BridgeCoder::encode(cleared), R"({"clearExpiresAt":false,"environments":[]})");
    const auto noKey = BridgeCoder::decode<CertificateWritePayload>(R"({"clearPrivateKey":false})");
    EXPECT_EQ(noKey.clearPrivateKey, false);
    // A misspelt key is just an unknown key.
    EXPECT_FALSE(BridgeCoder::decode<PasswordWritePayload>(R"({"nmae":"db"})").name);
}

// The plain reader of a password's fields gives what the general decoder gives, or leaves the
// text to it.
TEST(BridgeWritePayloadTest, ThePlainPasswordReaderGivesTheDecodersPayloadOrLeavesTheTextToIt)
{
    // Covers what needs care in a JSON string: a quote to escape, a line break, and characters of
    // two and four UTF-8 bytes, the last of which takes a surrogate pair in a QString. The
    // environments stay absent because decodePlain does not read that key.
    const PasswordWritePayload every{QStringLiteral("db \"main\""),
                                     QStringLiteral("admin"),
                                     QString::fromUtf8("s3cr\xC3\xA9t\n\xF0\x9F\x94\x91"),
                                     QStringLiteral("https://x/y"),
                                     QStringLiteral("n"),
                                     true,
                                     QStringLiteral("Work/DB"),
                                     QStringLiteral("m"),
                                     QStringLiteral("M-1"),
                                     date("2026-06-01T00:00:00Z"),
                                     false,
                                     std::nullopt};
    PasswordWritePayload named;
    named.name = QStringLiteral("bench");
    named.username = QStringLiteral("bench");
    named.password = QStringLiteral("a new password");
    // The first row feeds the encoder's own output to both readers, so a change in how BridgeCoder
    // writes these fields shows up here too.
    const struct {
        const char* name;
        QByteArray text;
        PasswordWritePayload expected;
    } read[] = {
        {"every field it reads", BridgeCoder::encode(every), every},
        {"the fields a tool sends", R"({"name":"bench","username":"bench","password":"a new password"})", named},
        {"nulls and nothing", R"({"name":null,"isScraped":null,"expiresAt":null})", PasswordWritePayload{}},
        {"an empty object", "{}", PasswordWritePayload{}},
    };
    for (const auto& row : read) {
        SCOPED_TRACE(row.name);
        // An empty optional never equals a payload, so this also proves that the plain reader took
        // the text instead of leaving it.
        EXPECT_EQ(PasswordWritePayload::decodePlain(row.text), row.expected);
        EXPECT_EQ(BridgeCoder::decode<PasswordWritePayload>(row.text), row.expected);
    }
    // Being left is not the same as being invalid. The general decoder accepts some of these, such
    // as the repeated key, and refuses others, such as isScraped given as text. The plain reader
    // must give up on them all without handing back a partial payload.
    const char* left[] = {
        R"({"name":"a","name":"b"})",           // a repeated key (the general decoder keeps the last)
        R"({"name":"db","environments":[]})",   // environments, an array
        R"({"name":"db","nmae":"x"})",          // a key it does not read
        R"({"isScraped":"yes"})",               // a value of another kind
        R"({"name":7})",                        // a text of another kind
        R"({"expiresAt":"2026-06-01"})",        // a date the decoder refuses
        R"({"name":"\udc00"})",                 // a lone surrogate
        "{\"name\":\"\xC3\"}",                  // bytes that are not UTF-8
        "[]",                                   // not an object
    };
    for (const char* text : left)
        EXPECT_EQ(PasswordWritePayload::decodePlain(text), std::nullopt) << text;
}

TEST(BridgeWritePayloadTest, MakeNormalisesTagsButDecodingKeepsThem)
{
    PasswordWritePayload fields;
    // make trims and respells: " prod " becomes "prod", "all" becomes "All", and "All" comes out
    // first although it went in second. Decoding the same two tags keeps spelling and order, so
    // code that needs tidy tags has to call make.
    fields.environments = QStringList{QStringLiteral(" prod "), QStringLiteral("all")};
    EXPECT_EQ(PasswordWritePayload::make(fields).environments,
              (QStringList{QStringLiteral("All"), QStringLiteral("prod")}));
    EXPECT_EQ(BridgeCoder::decode<PasswordWritePayload>(R"({"environments":[" prod ","all"]})").environments,
              (QStringList{QStringLiteral(" prod "), QStringLiteral("all")}));
    // No list stays no list; an empty one would count as a given value.
    EXPECT_FALSE(PasswordWritePayload::make(PasswordWritePayload{}).environments);
}

TEST(BridgeWritePayloadTest, DecodingFailures)
{
    // An unknown enum text fails the whole decode, unlike an unknown key, which is skipped.
    expectDecodeFails<SSHKeyWritePayload>(R"({"keyType":"ED25519"})");
    expectDecodeFails<SSHKeyWritePayload>(R"({"approvalPolicy":"AutoApprove"})");
    // A fraction of a second in a date is refused rather than rounded away.
    expectDecodeFails<PasswordWritePayload>(R"({"expiresAt":"2026-06-01T00:00:00.5Z"})");
    expectDecodeFails<PasswordWritePayload>(R"({"isScraped":"yes"})");
    // One element of the wrong kind fails the list; the good tag before it is not kept.
    expectDecodeFails<APIKeyWritePayload>(R"({"environments":["a",1]})");
    expectDecodeFails<NoteWritePayload>(R"({"content":5})");
    // These three payloads have required fields. WriteResultPayload needs more than its id, and a
    // null does not satisfy the folder's path, though an optional field accepts one.
    expectDecodeFails<VaultFolderWritePayload>("{}");
    expectDecodeFails<PasswordConversionPayload>("{}");
    expectDecodeFails<WriteResultPayload>("{}");
    expectDecodeFails<WriteResultPayload>(R"({"id":"x"})");
    expectDecodeFails<VaultFolderWritePayload>(R"({"path":null})");
    // Decoding takes targetType as free text, so a successful decode does not mean that such a
    // type exists.
    EXPECT_EQ(BridgeCoder::decode<PasswordConversionPayload>(R"({"targetType":"anything"})").targetType,
              QStringLiteral("anything"));
    // The outer spaces survive the round trip, so decoding does not normalise the path.
    expectRoundTrip(VaultFolderWritePayload{QStringLiteral(" Work/API ")});
    expectRoundTrip(
        WriteResultPayload{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("Password added")});
}
