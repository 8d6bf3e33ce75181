#include "platform/FrameWriter.h"
#include "platform/RpcMessage.h"
#include "platform/RpcSession.h"
#include "platform/RpcTransportError.h"
#include "platform/RpcWrittenFormReader.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace kestrow;

namespace {

QByteArray frame(const char* json)
{
    return FrameWriter::encode(QByteArray(json));
}

const QByteArray kHello = frame(R"({"type":"hello","version":1,"exportsApprovalCallback":true})");

// Messages exchanged between two sessions, as a socket would carry them.
void pump(RpcSession& from, RpcSession& to, std::vector<RpcMessage>& received)
{
    const QByteArray bytes = from.takeOutput();
    auto messages = to.receive(bytes);
    std::move(messages.begin(), messages.end(), std::back_inserter(received));
}

} // namespace

TEST(RpcMessageTest, EveryMessageRoundTrips)
{
    const std::vector<RpcMessage> messages = {
        RpcHello{1, true},
        RpcHello{1, false},
        RpcWelcome{1},
        RpcCall{1, QStringLiteral("ping:"), std::nullopt},
        RpcCall{kMaxRpcId, QStringLiteral("getPassword::"), QByteArray("{\"id\":\"x\"}\0\xff", 12)},
        RpcReply{7, RpcOutcome::success(QByteArray())},
        RpcReply{8, RpcOutcome::failure({QStringLiteral("com.kestrow.bridge.xpc"), -1,
                                         QStringLiteral("Failed to decode getPassword request"),
                                         QStringLiteral("invalidRequest")})},
        RpcReply{9, RpcOutcome::failure({QStringLiteral("com.kestrow.rpc"), 1, QStringLiteral("x"), std::nullopt})},
    };
    for (const auto& message : messages)
        EXPECT_EQ(decodeRpcMessage(encodeRpcMessage(message)), message) << encodeRpcMessage(message).constData();
}

TEST(RpcMessageTest, WireFormIsTheDocumentedOne)
{
    EXPECT_EQ(encodeRpcMessage(RpcCall{3, QStringLiteral("status::"), QByteArray("{}")}),
              R"({"id":3,"method":"status::","request":"e30=","type":"call"})");
    EXPECT_EQ(encodeRpcMessage(RpcCall{12, QStringLiteral("ping:"), std::nullopt}),
              R"({"id":12,"method":"ping:","type":"call"})");
    EXPECT_EQ(encodeRpcMessage(RpcCall{1, QStringLiteral("a\"\u00e9"), std::nullopt}),
              "{\"id\":1,\"method\":\"a\\\"\xc3\xa9\",\"type\":\"call\"}");
    EXPECT_EQ(encodeRpcMessage(RpcReply{kMaxRpcId, RpcOutcome::success("ab")}),
              R"({"id":9007199254740991,"response":"YWI=","type":"reply"})");
    EXPECT_EQ(encodeRpcMessage(RpcReply{2, RpcOutcome::success("")}), R"({"id":2,"response":"","type":"reply"})");
    EXPECT_EQ(
        encodeRpcMessage(RpcReply{3, RpcOutcome::failure({QStringLiteral("com.kestrow.bridge.xpc"), -1,
                                                          QStringLiteral("No"), QStringLiteral("notFound")})}),
        R"({"error":{"BridgeErrorCode":"notFound","code":-1,"domain":"com.kestrow.bridge.xpc","message":"No"},"id":3,"type":"reply"})");
}

TEST(RpcMessageTest, EscapedBase64ReadsAsThePlainSpelling)
{
    // JSON may spell any character of the base64 text as an escape; the bytes are the same.
    const struct {
        const char* text;
        QByteArray response;
    } rows[] = {
        {R"({"id":1,"response":"e30=","type":"reply"})", QByteArray("{}")},
        {R"({"id":1,"response":"e30\u003d","type":"reply"})", QByteArray("{}")},
        {R"({"id":1,"response":"\/\/8=","type":"reply"})", QByteArray("\xff\xff", 2)},
        {R"({"id":1,"response":"//8=","type":"reply"})", QByteArray("\xff\xff", 2)},
        {R"({"id":1,"response":"","type":"reply"})", QByteArray()},
        {R"({"id":1,"response":"\u0065\u0033\u0030\u003d","type":"reply"})", QByteArray("{}")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const RpcMessage message = decodeRpcMessage(QByteArray(row.text));
        const auto* reply = std::get_if<RpcReply>(&message);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->outcome.response);
        EXPECT_EQ(*reply->outcome.response, row.response);
    }
    // The method of a call outlives the frame it was read from.
    RpcMessage call;
    {
        const QByteArray text(R"({"id":2,"method":"status::","type":"call"})");
        call = decodeRpcMessage(text);
    }
    EXPECT_EQ(std::get<RpcCall>(call).method, QStringLiteral("status::"));
}

TEST(RpcMessageTest, AFrameGivenUpHoldsItsOwnDecodedBytes)
{
    // 300,000 bytes of every value in turn: their base64 text is a frame of about 400 KB.
    QByteArray bytes(300'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 256);
    const QByteArray text = encodeRpcMessage(RpcReply{5, RpcOutcome::success(bytes)});
    ASSERT_TRUE(text.startsWith(R"({"id":5,"response":"AAcOFRwjKjE4P0ZN)"));

    const RpcMessage read = decodeRpcMessage(QByteArrayView(text));
    QByteArray frame = text;
    frame.detach();
    const char* storage = frame.constData();
    const RpcMessage given = decodeRpcMessage(std::move(frame));
    ASSERT_EQ(read, given);
    const QByteArray& response = *std::get<RpcReply>(given).outcome.response;
    EXPECT_EQ(response, bytes);
    // Decoded where the frame was: no second buffer of the reply's size.
    EXPECT_EQ(response.constData(), storage);

    // A shared frame is left as it was.
    QByteArray shared = text;
    const QByteArray keep = shared;
    EXPECT_EQ(std::get<RpcReply>(decodeRpcMessage(std::move(shared))).outcome.response, bytes);
    EXPECT_EQ(keep, text);
}

TEST(RpcMessageTest, AFrameInTheWrittenFormReadsAsTheLongWayReadsIt)
{
    // A frame given up is read without the JSON reader when it is spelt exactly as we write it;
    // each row is read both ways and must give the same message, or a violation both ways.
    const QString method = QStringLiteral("getPassword::");
    const struct {
        const char* name;
        QByteArray text;
        std::optional<RpcMessage> expected; // nullopt: a violation
    } rows[] = {
        {"call", R"({"id":3,"method":"status::","request":"e30=","type":"call"})",
         RpcCall{3, QStringLiteral("status::"), QByteArray("{}")}},
        {"call without request", R"({"id":12,"method":"ping:","type":"call"})",
         RpcCall{12, QStringLiteral("ping:"), std::nullopt}},
        {"empty request", R"({"id":1,"method":"a_b:","request":"","type":"call"})",
         RpcCall{1, QStringLiteral("a_b:"), QByteArray("")}},
        {"largest id, one pad",
         R"({"id":9007199254740991,"method":"getPassword::","request":"AP8A/w==","type":"call"})",
         RpcCall{kMaxRpcId, method, QByteArray("\x00\xff\x00\xff", 4)}},
        {"reply, no pad", R"({"id":7,"response":"+/+/","type":"reply"})",
         RpcReply{7, RpcOutcome::success(QByteArray("\xfb\xff\xbf", 3))}},
        {"reply, two pads", R"({"id":7,"response":"YWI=","type":"reply"})", RpcReply{7, RpcOutcome::success("ab")}},
        {"empty response", R"({"id":2,"response":"","type":"reply"})", RpcReply{2, RpcOutcome::success("")}},
        // Near misses: read the long way, whatever it makes of them.
        {"id as 1.0", R"({"id":1.0,"method":"a:","type":"call"})", RpcCall{1, QStringLiteral("a:"), std::nullopt}},
        {"escaped base64", R"({"id":1,"response":"e30\u003d","type":"reply"})", RpcReply{1, RpcOutcome::success("{}")}},
        {"white space", R"({"id":1, "method":"a:","type":"call"})", RpcCall{1, QStringLiteral("a:"), std::nullopt}},
        {"unknown key", R"({"id":1,"method":"a:","type":"call","x":[1]})",
         RpcCall{1, QStringLiteral("a:"), std::nullopt}},
        {"leading zero id", R"({"id":01,"method":"a:","type":"call"})", std::nullopt},
        {"id zero", R"({"id":0,"method":"a:","type":"call"})", std::nullopt},
        {"id past 2^53-1", R"({"id":9007199254740992,"method":"a:","type":"call"})", std::nullopt},
        {"id of seventeen digits", R"({"id":10000000000000001,"method":"a:","type":"call"})", std::nullopt},
        {"blank in method", R"({"id":1,"method":"a b:","type":"call"})", std::nullopt},
        {"empty method", R"({"id":1,"method":"","type":"call"})", std::nullopt},
        {"trailing bits", R"({"id":1,"method":"a:","request":"e31=","type":"call"})", std::nullopt},
        {"no padding", R"({"id":1,"method":"a:","request":"e30","type":"call"})", std::nullopt},
        {"pad inside", R"({"id":1,"response":"e3=0AAAA","type":"reply"})", std::nullopt},
        {"not base64", R"({"id":1,"response":"e3*=","type":"reply"})", std::nullopt},
        {"call of type reply", R"({"id":1,"method":"a:","request":"e30=","type":"reply"})", std::nullopt},
        {"bytes after the object", R"({"id":1,"response":"","type":"reply"}x)", std::nullopt},
        {"repeated key after", R"({"id":1,"response":"","type":"reply","id":2})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool givenUp : {false, true}) {
            SCOPED_TRACE(givenUp ? "frame given up" : "view");
            QByteArray frame = row.text;
            frame.detach();
            if (!row.expected) {
                EXPECT_THROW(givenUp ? decodeRpcMessage(std::move(frame)) : decodeRpcMessage(QByteArrayView(frame)),
                             RpcTransportError);
                continue;
            }
            const RpcMessage message =
                givenUp ? decodeRpcMessage(std::move(frame)) : decodeRpcMessage(QByteArrayView(frame));
            EXPECT_EQ(message, *row.expected);
        }
    }
    // The method names more than the 128 characters a method may have.
    const QByteArray longMethod = R"({"id":1,"method":")" + QByteArray(129, 'a') + R"(","type":"call"})";
    EXPECT_THROW(decodeRpcMessage(QByteArray(longMethod)), RpcTransportError);
    EXPECT_EQ(std::get<RpcCall>(decodeRpcMessage(QByteArray(longMethod).remove(18, 1))).method, QString(128, u'a'));
}

TEST(RpcMessageTest, BytesOfEveryShortLengthTravelAsQtsBase64AndBack)
{
    // Lengths around every step the coder takes (groups of three, steps of six and eight), each
    // byte value in turn; the expected text is Qt's own base64 of the same bytes.
    for (qsizetype length = 0; length <= 50; ++length) {
        SCOPED_TRACE(length);
        QByteArray bytes(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i)
            bytes[i] = char((i * 37 + length * 11) % 256);
        const QByteArray text = encodeRpcMessage(RpcReply{4, RpcOutcome::success(bytes)});
        ASSERT_EQ(text, R"({"id":4,"response":")" + bytes.toBase64() + R"(","type":"reply"})");
        const RpcReply expected{4, RpcOutcome::success(bytes)};
        EXPECT_EQ(decodeRpcMessage(QByteArray(text)), RpcMessage(expected));
        EXPECT_EQ(decodeRpcMessage(QByteArrayView(text)), RpcMessage(expected));
        // A character that is not base64 in any place of the text is a violation both ways.
        const qsizetype start = text.indexOf(":\"") + 2, end = text.indexOf("\",\"type");
        for (qsizetype at = start; at < end; ++at) {
            SCOPED_TRACE(at);
            QByteArray spoilt = text;
            spoilt[at] = '*';
            EXPECT_THROW(decodeRpcMessage(QByteArrayView(spoilt)), RpcTransportError);
            EXPECT_THROW(decodeRpcMessage(std::move(spoilt)), RpcTransportError);
        }
    }
}

TEST(RpcMessageTest, EveryByteValueInEveryPlaceOfAGroupIsReadAsBase64OrRefused)
{
    // Each byte value in turn at each of the first sixteen places of a forty-character text;
    // the alphabet's characters read as Qt decodes them, every other byte is refused (a lent
    // text and a frame given up alike).
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const QByteArray base = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk"; // forty characters
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        for (qsizetype at = 0; at < 16; ++at) {
            QByteArray text = base;
            text[at] = char(value);
            const QByteArray payload = R"({"id":1,"response":")" + text + R"(","type":"reply"})";
            const std::optional<RpcMessage> lent = RpcWrittenFormReader::read(QByteArrayView(payload));
            QByteArray frame = payload;
            const std::optional<RpcMessage> givenUp = RpcWrittenFormReader::read(frame);
            if (!alphabet.contains(char(value))) {
                EXPECT_FALSE(lent) << at;
                EXPECT_FALSE(givenUp) << at;
                EXPECT_EQ(frame, payload) << at; // left as it came
                continue;
            }
            const RpcMessage expected = RpcReply{1, RpcOutcome::success(QByteArray::fromBase64(text))};
            EXPECT_EQ(lent, expected) << at;
            EXPECT_EQ(givenUp, expected) << at;
        }
    }
}

TEST(RpcMessageTest, MalformedMessagesAreViolations)
{
    const char* rows[] = {
        "",
        "[]",
        "not json",
        R"({"type":"call","id":1})",                                 // no method
        R"({"type":"call","id":0,"method":"a:"})",                   // id below 1
        R"({"type":"call","id":1.5,"method":"a:"})",                 // fractional id
        R"({"type":"call","id":9007199254740992,"method":"a:"})",    // id above 2^53-1
        R"({"type":"call","id":"1","method":"a:"})",                 // id as text
        R"({"type":"call","id":1,"method":""})",                     // empty method
        R"({"type":"call","id":1,"method":"get Password"})",         // blank in method
        R"({"type":"call","id":1,"method":"a:\u0000"})",             // NUL in method
        R"({"type":"call","id":1,"method":"a:","request":"e30"})",   // base64 without padding
        R"({"type":"call","id":1,"method":"a:","request":"e3 0="})", // stray character
        R"({"type":"call","id":1,"method":"a:","request":"e31="})",  // non-canonical trailing bits
        R"({"type":"call","id":1,"method":"a:","request":5})",       // request not text
        R"({"type":"reply","id":1})",                                // neither response nor error
        R"({"type":"reply","id":1,"response":"","error":{"domain":"d","code":-1,"message":"m"}})",
        R"({"type":"reply","id":1,"error":{"domain":"d","message":"m"}})",
        R"({"type":"reply","id":1,"error":{"domain":"d","code":-1,"message":"m","BridgeErrorCode":3}})",
        R"({"type":"hello","version":1})", // no export declaration
        R"({"type":"hello","version":1,"exportsApprovalCallback":"yes"})",
        R"({"type":"bye"})",
        R"({"id":1,"method":"a:"})",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        EXPECT_THROW(decodeRpcMessage(QByteArray(row)), RpcTransportError);
    }
}

TEST(RpcSessionTest, HandshakeCallsAndRepliesBetweenTwoSessions)
{
    RpcSession client(RpcSession::Role::client);
    RpcSession server(RpcSession::Role::server);
    std::vector<RpcMessage> atServer, atClient;

    client.sendHello(true);
    const std::uint64_t first = client.sendCall(QStringLiteral("status::"), QByteArray("{}"));
    pump(client, server, atServer);
    ASSERT_EQ(atServer.size(), 2u);
    EXPECT_EQ(std::get<RpcHello>(atServer[0]).exportsApprovalCallback, true);
    EXPECT_TRUE(server.isEstablished());
    EXPECT_TRUE(server.peerExportsApprovalCallback());

    // The server calls back while the client's call is pending; ids of the two directions are
    // separate, so both sides number their first call 1.
    const std::uint64_t callback =
        server.sendCall(QStringLiteral("requestApprovalWithPrompt:command:itemLabel:field:reply:"), QByteArray("{}"));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(callback, 1u);
    pump(server, client, atClient);
    ASSERT_EQ(atClient.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<RpcWelcome>(atClient[0]));
    EXPECT_EQ(std::get<RpcCall>(atClient[1]).id, callback);

    EXPECT_TRUE(client.sendReply(callback, RpcOutcome::success("{\"approved\":true}")));
    EXPECT_FALSE(client.sendReply(callback, RpcOutcome::success("again"))); // exactly one reply
    pump(client, server, atServer);
    EXPECT_EQ(std::get<RpcReply>(atServer.back()).outcome.response, QByteArray("{\"approved\":true}"));
    EXPECT_TRUE(server.awaitedReplies().empty());

    EXPECT_TRUE(server.sendReply(first, RpcOutcome::success("{\"ok\":1}")));
    pump(server, client, atClient);
    EXPECT_EQ(std::get<RpcReply>(atClient.back()), (RpcReply{first, RpcOutcome::success("{\"ok\":1}")}));
    EXPECT_TRUE(client.awaitedReplies().empty());
}

TEST(RpcSessionTest, ServerRefusesToCallAClientThatExportsNothing)
{
    RpcSession server(RpcSession::Role::server);
    EXPECT_THROW(server.sendCall(QStringLiteral("x:"), std::nullopt), RpcTransportError); // before hello
    server.receive(frame(R"({"type":"hello","version":1,"exportsApprovalCallback":false})"));
    try {
        server.sendCall(QStringLiteral("x:"), std::nullopt);
        FAIL() << "expected notExported";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::notExported);
    }
}

TEST(RpcSessionTest, LateAndUnknownRepliesAreDropped)
{
    RpcSession client(RpcSession::Role::client);
    client.sendHello(false);
    client.receive(frame(R"({"type":"welcome","version":1})"));
    const auto id = client.sendCall(QStringLiteral("slow:"), std::nullopt);
    client.abandonCall(id);
    const auto messages = client.receive(frame(R"({"type":"reply","id":1,"response":""})") +
                                         frame(R"({"type":"reply","id":99,"response":""})"));
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_FALSE(client.isClosed());
    EXPECT_TRUE(client.awaitedReplies().empty());
}

struct HostileRow {
    const char* name;
    QByteArray bytes;
    RpcTransportErrorCode expected;
};

TEST(RpcSessionTest, HostileServerInputClosesTheSession)
{
    const QByteArray call = frame(R"({"type":"call","id":1,"method":"status::","request":"e30="})");
    const HostileRow rows[] = {
        {"call before hello", call, RpcTransportErrorCode::protocolViolation},
        {"second hello", kHello + kHello, RpcTransportErrorCode::protocolViolation},
        {"unknown version", frame(R"({"type":"hello","version":2,"exportsApprovalCallback":true})"),
         RpcTransportErrorCode::protocolViolation},
        {"welcome sent to server", frame(R"({"type":"welcome","version":1})"),
         RpcTransportErrorCode::protocolViolation},
        {"duplicate pending id", kHello + call + call, RpcTransportErrorCode::protocolViolation},
        {"garbage frame", kHello + frame("{\"type\":"), RpcTransportErrorCode::protocolViolation},
        {"oversized header", kHello + QByteArray("\x00\x10\x00\x01", 4), RpcTransportErrorCode::frameTooLarge},
        {"maximal header", QByteArray("\xff\xff\xff\xff", 4), RpcTransportErrorCode::frameTooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RpcSession server(RpcSession::Role::server);
        try {
            server.receive(row.bytes);
            FAIL() << "no violation";
        } catch (const RpcTransportError& error) {
            EXPECT_EQ(error.code(), row.expected);
        }
        EXPECT_TRUE(server.isClosed());
        EXPECT_FALSE(server.hasOutput()); // nothing more goes out, not even the welcome
        EXPECT_THROW(server.receive(kHello), RpcTransportError);
        EXPECT_FALSE(server.sendReply(1, RpcOutcome::success("")));
    }
}

TEST(RpcSessionTest, FramesOfEverySplitComeOutWholeAndInOrder)
{
    // Calls in the written form and in another spelling, cut at every byte: each read may end
    // inside a header, inside a payload or between frames, and whole frames lie behind torn ones.
    const QByteArray stream = kHello + frame(R"({"id":1,"method":"status::","request":"e30=","type":"call"})") +
                              frame(R"({"type":"call","method":"ping:","id":2})") +
                              frame(R"({"id":3,"method":"status::","request":"YWI=","type":"call"})");
    const std::vector<RpcMessage> expected = {
        RpcHello{1, true},
        RpcCall{1, QStringLiteral("status::"), QByteArray("{}")},
        RpcCall{2, QStringLiteral("ping:"), std::nullopt},
        RpcCall{3, QStringLiteral("status::"), QByteArray("ab")},
    };
    for (qsizetype split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        RpcSession server(RpcSession::Role::server);
        std::vector<RpcMessage> received;
        server.receive(stream.first(split), received);
        server.receive(stream.sliced(split), received);
        EXPECT_EQ(received, expected);
        EXPECT_EQ(server.unansweredCalls(), (RpcSession::Ids{1, 2, 3}));
    }
}

TEST(RpcSessionTest, ARecycledOutputBufferCarriesOnlyTheNextFrame)
{
    RpcSession server(RpcSession::Role::server);
    server.receive(kHello);
    QByteArray welcome = server.takeOutput();
    EXPECT_EQ(welcome, frame(R"({"type":"welcome","version":1})"));
    server.recycleOutput(std::move(welcome));
    server.receive(frame(R"({"id":1,"method":"status::","type":"call"})"));
    ASSERT_TRUE(server.sendReply(1, RpcOutcome::success("{}")));
    EXPECT_EQ(server.takeOutput(), frame(R"({"id":1,"response":"e30=","type":"reply"})"));
    // A buffer still shared with its sender is not taken back: writing into it would change
    // bytes someone holds.
    RpcSession second(RpcSession::Role::server);
    second.receive(kHello);
    QByteArray shared = second.takeOutput();
    const QByteArray held = shared;
    second.recycleOutput(std::move(shared));
    second.receive(frame(R"({"id":1,"method":"status::","type":"call"})"));
    ASSERT_TRUE(second.sendReply(1, RpcOutcome::success("{}")));
    EXPECT_EQ(held, frame(R"({"type":"welcome","version":1})"));
}

TEST(RpcSessionTest, TornFrameWaitsAndAnsweredIdMayBeReused)
{
    RpcSession server(RpcSession::Role::server);
    const QByteArray call = frame(R"({"type":"call","id":1,"method":"status::"})");
    EXPECT_EQ(server.receive(kHello + call.first(7)).size(), 1u); // only the hello is whole
    EXPECT_EQ(server.receive(call.sliced(7)).size(), 1u);
    EXPECT_TRUE(server.sendReply(1, RpcOutcome::success("")));
    // Once answered, the id is free again; a client that restarts its numbering is no violation.
    EXPECT_EQ(server.receive(call).size(), 1u);
    EXPECT_EQ(server.unansweredCalls().size(), 1u);
}

TEST(RpcSessionTest, ReplyWithoutAnOutcomeIsSentAsAnError)
{
    RpcSession server(RpcSession::Role::server);
    server.receive(kHello + frame(R"({"type":"call","id":5,"method":"a:"})"));
    server.takeOutput();
    EXPECT_TRUE(server.sendReply(5, RpcOutcome{}));
    const QByteArray out = server.takeOutput();
    const auto reply = std::get<RpcReply>(decodeRpcMessage(QByteArrayView(out).sliced(4)));
    ASSERT_TRUE(reply.outcome.error);
    EXPECT_EQ(reply.outcome.error->domain, QStringLiteral("com.kestrow.rpc"));
}

namespace {

// A server session past the handshake with calls 1 and 2 awaiting its replies.
RpcSession serverAwaitingTwoCalls()
{
    RpcSession server(RpcSession::Role::server);
    server.receive(kHello + frame(R"({"type":"call","id":1,"method":"list::"})") +
                   frame(R"({"type":"call","id":2,"method":"list::"})"));
    server.takeOutput(); // the welcome
    return server;
}

} // namespace

TEST(RpcSessionTest, ServerRepliesUpToItsWiderBoundAndAnswersAnErrorPastIt)
{
    RpcSession server = serverAwaitingTwoCalls();
    // 50,331,618 bytes are 67,108,824 of base64; with the reply's 37 other bytes the frame holds
    // 67,108,861, three under 64 MiB.
    ASSERT_TRUE(server.sendReply(1, RpcOutcome::success(QByteArray(50'331'618, 'r'))));
    const QByteArray under = server.takeOutput();
    EXPECT_EQ(under.size(), 4 + 67'108'861);
    EXPECT_EQ(under.first(24), QByteArray("\x03\xff\xff\xfd"
                                          R"({"id":1,"response":")",
                                          24));
    EXPECT_EQ(under.last(17), QByteArray(R"(","type":"reply"})"));

    // A client reads it whole.
    RpcSession client(RpcSession::Role::client);
    client.sendHello(false);
    client.sendCall(QStringLiteral("list::"), QByteArray("{}"));
    client.receive(frame(R"({"type":"welcome","version":1})"));
    const auto messages = client.receive(under);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::get<RpcReply>(messages[0]).outcome.response->size(), 50'331'618);
    EXPECT_TRUE(client.awaitedReplies().empty());

    // Three bytes more make 67,108,865: the caller gets the transport's error instead.
    ASSERT_TRUE(server.sendReply(2, RpcOutcome::success(QByteArray(50'331'621, 'r'))));
    EXPECT_EQ(
        server.takeOutput(),
        frame(
            R"({"error":{"code":0,"domain":"com.kestrow.rpc","message":"The reply exceeds the frame limit"},"id":2,"type":"reply"})"));
}

TEST(RpcSessionTest, RepliesQueueBehindUnsentOutputAndARefusedOneLeavesNothingBehind)
{
    RpcSession server(RpcSession::Role::server);
    server.receive(kHello + frame(R"({"type":"call","id":1,"method":"list::"})") +
                   frame(R"({"type":"call","id":2,"method":"list::"})") +
                   frame(R"({"type":"call","id":3,"method":"list::"})"));
    // The welcome is still unsent when the replies are queued behind it; the second is three
    // bytes past the bound and its error reply takes its place; the third is 300,000 bytes.
    ASSERT_TRUE(server.sendReply(1, RpcOutcome::success("{}")));
    ASSERT_TRUE(server.sendReply(2, RpcOutcome::success(QByteArray(50'331'621, 'r'))));
    ASSERT_TRUE(server.sendReply(3, RpcOutcome::success(QByteArray(300'000, 'x'))));
    const QByteArray expected =
        QByteArray("\x00\x00\x00\x1e"
                   R"({"type":"welcome","version":1})",
                   34) +
        QByteArray("\x00\x00\x00\x29"
                   R"({"id":1,"response":"e30=","type":"reply"})",
                   45) +
        QByteArray(
            "\x00\x00\x00\x73"
            R"({"error":{"code":0,"domain":"com.kestrow.rpc","message":"The reply exceeds the frame limit"},"id":2,"type":"reply"})",
            119) +
        QByteArray("\x00\x06\x1a\xa5"
                   R"({"id":3,"response":")",
                   24) +
        QByteArray("eHh4").repeated(100'000) + QByteArray(R"(","type":"reply"})");
    const QByteArray output = server.takeOutput();
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "the queued frames differ from their written-out bytes";
    EXPECT_TRUE(server.unansweredCalls().empty());
}

TEST(RpcSessionTest, ClientReadsAtMostTheServerBound)
{
    RpcSession client(RpcSession::Role::client);
    client.sendHello(false);
    client.receive(frame(R"({"type":"welcome","version":1})"));
    try {
        client.receive(QByteArray("\x04\x00\x00\x01", 4));
        FAIL() << "a frame past 64 MiB was taken";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::frameTooLarge);
    }
    EXPECT_TRUE(client.isClosed());
}

TEST(RpcSessionTest, ClientFramesKeepTheTightBound)
{
    // A call's frame is 49 bytes besides the request's base64: 786,393 bytes make 1,048,573,
    // 786,396 make 1,048,577, past 1 MiB.
    RpcSession client(RpcSession::Role::client);
    client.sendHello(true);
    client.takeOutput();
    EXPECT_EQ(client.sendCall(QStringLiteral("m:"), QByteArray(786'393, 'q')), 1u);
    EXPECT_EQ(client.takeOutput().first(4), QByteArray("\x00\x0f\xff\xfd", 4));
    try {
        client.sendCall(QStringLiteral("m:"), QByteArray(786'396, 'q'));
        FAIL() << "a call past 1 MiB was queued";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::frameTooLarge);
    }
    EXPECT_FALSE(client.hasOutput());
    EXPECT_EQ(client.awaitedReplies(), (RpcSession::Ids{1}));

    // The client's answer to a callback is bounded alike: a reply's frame is 37 bytes besides
    // the base64, so 786,402 bytes make 1,048,573 and go, 786,405 make 1,048,577 and become an
    // error reply.
    client.receive(frame(R"({"type":"welcome","version":1})"));
    client.receive(
        frame(R"({"type":"call","id":6,"method":"requestApprovalWithPrompt:command:itemLabel:field:reply:"})"));
    client.receive(
        frame(R"({"type":"call","id":7,"method":"requestApprovalWithPrompt:command:itemLabel:field:reply:"})"));
    ASSERT_TRUE(client.sendReply(6, RpcOutcome::success(QByteArray(786'402, 'a'))));
    EXPECT_EQ(client.takeOutput().first(4), QByteArray("\x00\x0f\xff\xfd", 4));
    ASSERT_TRUE(client.sendReply(7, RpcOutcome::success(QByteArray(786'405, 'a'))));
    EXPECT_EQ(
        client.takeOutput(),
        frame(
            R"({"error":{"code":0,"domain":"com.kestrow.rpc","message":"The reply exceeds the frame limit"},"id":7,"type":"reply"})"));

    // The server takes a frame of exactly 1 MiB (a call padded with white space) and no more.
    const QByteArray call = R"({"type":"call","id":1,"method":"m:"})";
    RpcSession server(RpcSession::Role::server);
    const auto atBound = server.receive(kHello + FrameWriter::encode(call + QByteArray(1'048'576 - call.size(), ' ')));
    EXPECT_EQ(atBound.size(), 2u);
    RpcSession refusing(RpcSession::Role::server);
    EXPECT_THROW(refusing.receive(kHello + FrameWriter::encode(call + QByteArray(1'048'577 - call.size(), ' '),
                                                               kMaxServerFrameLength)),
                 RpcTransportError);
}

TEST(RpcMessageTest, AFrameDecodedInPlaceGivesBackOnlyItsOwnPages)
{
    // Buffers mapped before the frame's: the next mapping down lies right below them, so pages
    // given back past the frame's allocation would be theirs.
    std::vector<QByteArray> around;
    for (int i = 0; i < 8; ++i)
        around.emplace_back(1 << 20, 's');
    // A frame whose buffer had 400,000 bytes taken from its front (as a reader does that
    // compacts): its capacity() counts that room too.
    QByteArray frame;
    frame.reserve(1'200'000);
    frame.append(QByteArray(400'000, ' '));
    frame.append(encodeRpcMessage(RpcReply{2, RpcOutcome::success(QByteArray(225'000, 'b'))}));
    frame.remove(0, 400'000);
    const RpcMessage message = decodeRpcMessage(std::move(frame));
    EXPECT_EQ(std::get<RpcReply>(message).outcome.response, QByteArray(225'000, 'b'));
    for (const QByteArray& buffer : around)
        EXPECT_EQ(buffer.count('s'), 1 << 20);
}
