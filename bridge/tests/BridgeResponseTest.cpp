/*
 * Checks the reply side of the bridge: a reply has an id with either a payload or an error, and
 * session fields only on a success that was given them. The builder makes the objects, the coder
 * turns them into bytes and back, and key lists are compared to show that unset fields leave no
 * key behind. encodeWriteSuccessReply produces the same document by a second path, so its bytes
 * are held against the coder's output. The remaining tests cover error codes and the ping payload.
 */
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgePingPayload.h"
#include "bridge/BridgeResponse.h"
#include "bridge/BridgeResponseBuilder.h"
#include "bridge/WriteResultPayload.h"

#include "BridgeTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;

// The payload type is a template argument, but a failure has no payload to match it. A reply built
// for a write can therefore be read as a list reply and still give its error.
TEST(BridgeResponseTest, FailureHasOnlyIdAndErrorAndDecodesUnderAnyPayload)
{
    const QUuid id = QUuid::createUuid();
    const auto failure = BridgeResponseBuilder::failure<WriteResultPayload>(id, BridgeErrorCode::policyDenied,
                                                                            QStringLiteral("SSH access not allowed"));
    const QJsonObject json = failure.toJson();
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever order
    // the fields were set in.
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("error"), QStringLiteral("id")}));
    EXPECT_EQ(json.value(QStringLiteral("error")).toObject().keys(),
              (QStringList{QStringLiteral("code"), QStringLiteral("message")}));
    const QByteArray bytes = BridgeCoder::encode(failure);
    EXPECT_EQ(BridgeCoder::decode<BridgeResponse<WriteResultPayload>>(bytes), failure);
    const auto asList = BridgeCoder::decode<BridgeResponse<BridgeListPayload>>(bytes);
    EXPECT_FALSE(asList.payload);
    EXPECT_EQ(asList.error, failure.error);
    // A failure never carries session fields, whatever the caller holds.
    EXPECT_FALSE(failure.sessionToken);
    EXPECT_FALSE(failure.sessionExpiresAt);
}

TEST(BridgeResponseTest, SuccessCarriesSessionFieldsOnlyWhenGiven)
{
    const QUuid id = QUuid::createUuid();
    const WriteResultPayload payload{json::uuidText(id), QStringLiteral("Password added")};
    const auto plain = BridgeResponseBuilder::success(id, payload);
    EXPECT_EQ(plain.toJson().keys(), (QStringList{QStringLiteral("id"), QStringLiteral("payload")}));
    expectRoundTrip(plain);
    const auto withSession =
        BridgeResponseBuilder::success(id, payload, QString(44, u'x'), date("2026-03-01T12:15:00Z"));
    EXPECT_EQ(withSession.toJson().keys(),
              (QStringList{QStringLiteral("id"), QStringLiteral("payload"), QStringLiteral("sessionExpiresAt"),
                           QStringLiteral("sessionToken")}));
    expectRoundTrip(withSession);
    // Catches an unset field written as null. Searching the bytes is enough, because neither the
    // hexadecimal id nor the message can contain that word.
    EXPECT_FALSE(BridgeCoder::encode(plain).contains("null"));
}

// Both writers have to agree on key order, on leaving out spaces and on escaping, or the bytes of
// a reply would depend on the path that wrote it.
TEST(BridgeResponseTest, WriteSuccessReplyIsTheEncodedResponseByteForByte)
{
    const QUuid id(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    const QDateTime expiry = date("2026-03-01T12:15:00Z");
    const QString token = QStringLiteral("tOk_en-0123/+=");
    struct Case {
        WriteResultPayload payload;
        std::optional<QString> token;
        std::optional<QDateTime> expiry;
        QByteArray expected;
    };
    const std::vector<Case> cases{
        {{QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000F"), QStringLiteral("Password added")},
         std::nullopt,
         std::nullopt,
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":"0A1B2C3D-0000-4000-8000-00000000000F",)"
         R"("message":"Password added"}})"},
        {{QStringLiteral("~/work/vault folder"), QStringLiteral("Vault folder ready")},
         token,
         expiry,
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":"~/work/vault folder",)"
         R"("message":"Vault folder ready"},"sessionExpiresAt":"2026-03-01T12:15:00Z","sessionToken":"tOk_en-0123/+="})"},
        {{QString(), QStringLiteral("Deleted")},
         token,
         std::nullopt,
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":"","message":"Deleted"},)"
         R"("sessionToken":"tOk_en-0123/+="})"},
        // Texts the writer has to escape or encode: a quote, a backslash, control characters,
        // DEL, and characters beyond ASCII.
        {{QString::fromUtf8("a\"b\\c\nd\te\x01\x7f" "\xC3\xA9\xF0\x9F\x94\x91"), QStringLiteral("Password added")},
         std::nullopt,
         expiry,
         "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"payload\":{\"id\":\"a\\\"b\\\\c\\nd\\te\\u0001\x7f"
         "\xC3\xA9\xF0\x9F\x94\x91\",\"message\":\"Password added\"},\"sessionExpiresAt\":\"2026-03-01T12:15:00Z\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeWriteSuccessReply(id, c.payload, c.token, c.expiry), c.expected) << c.payload.id.toStdString();
        // Holding the coder to the same literal means that a change in its output shows here too,
        // and not only a difference between the two writers.
        EXPECT_EQ(BridgeCoder::encode(BridgeResponseBuilder::success(id, c.payload, c.token, c.expiry)), c.expected);
    }
    // A lone surrogate is written as the response's own encoder writes it.
    const WriteResultPayload lone{QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("Password added")};
    // A lone surrogate has no valid UTF-8 form, so no literal is given; only agreement between the
    // two writers is required.
    EXPECT_EQ(encodeWriteSuccessReply(id, lone, token, expiry),
              BridgeCoder::encode(BridgeResponseBuilder::success(id, lone, token, expiry)));
}

TEST(BridgeResponseTest, EveryErrorCodeRoundTripsAndCaseMatters)
{
    for (const BridgeErrorCode code : kAllBridgeErrorCodes) {
        EXPECT_EQ(bridgeErrorCodeFromRawValue(rawValue(code)), code);
        expectRoundTrip(
            BridgeResponseBuilder::failure<BridgePingPayload>(QUuid::createUuid(), code, QStringLiteral("m")));
    }
    // Each text up to the next comment breaks one requirement: the exact case of the code, the
    // message inside the error, the presence of the id, and an id that is a UUID.
    expectDecodeFails<BridgeResponse<BridgePingPayload>>(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","error":{"code":"NotFound","message":"x"}})");
    expectDecodeFails<BridgeResponse<BridgePingPayload>>(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","error":{"code":"notFound"}})");
    expectDecodeFails<BridgeResponse<BridgePingPayload>>(R"({"error":{"code":"notFound","message":"x"}})");
    expectDecodeFails<BridgeResponse<BridgePingPayload>>(R"({"id":"x","payload":{"protocolVersion":"1"}})");
    // A payload that is not the expected record fails the whole reply.
    expectDecodeFails<BridgeResponse<BridgePingPayload>>(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"valid":true}})");
}

TEST(BridgePingPayloadTest, OptionalFieldsAndTheirAbsence)
{
    // The protocol version is the one field a ping payload cannot do without; an app version alone
    // is refused below.
    const auto minimal = BridgeCoder::decode<BridgePingPayload>(R"({"protocolVersion":"1"})");
    EXPECT_EQ(minimal.protocolVersion, BridgePingPayload::kProtocolVersion);
    EXPECT_FALSE(minimal.sessionActive); // absent, which is not false
    expectDecodeFails<BridgePingPayload>(R"({"appVersion":"0.1.0"})");
    const BridgePingPayload idle{QStringLiteral("1"), QStringLiteral("0.1.0"),
                                 QStringLiteral("/opt/kestrow/libexec/kestrow"), false, std::nullopt};
    EXPECT_NE(idle, minimal);
    expectRoundTrip(idle);
    // A false value is still written, so the receiver can tell an inactive session from one that
    // was not reported.
    EXPECT_TRUE(idle.toJson().contains(QStringLiteral("sessionActive")));
    expectRoundTrip(
        BridgePingPayload{QStringLiteral("1"), std::nullopt, std::nullopt, true, date("2026-03-01T12:15:00Z")});
    expectRoundTrip(BridgeResponseBuilder::success(QUuid::createUuid(), idle));
}
