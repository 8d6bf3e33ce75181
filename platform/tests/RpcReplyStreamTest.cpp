#include "platform/FrameReader.h"
#include "platform/FrameWriter.h"
#include "platform/RpcMessage.h"
#include "platform/RpcReplyStream.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

QByteArray frame(QByteArrayView json)
{
    return FrameWriter::encode(json.toByteArray());
}

// What a stream awaiting the reply to call 7 makes of `bytes` fed `step` bytes at a time, with
// `room` bytes for decoded ones per feed: the bytes for the session and the decoded response.
struct Sorted {
    QByteArray session;
    QByteArray decoded;
    bool done = false;
};

Sorted sortOut(QByteArrayView bytes, qsizetype step, qsizetype room = 3 * 1024, std::uint32_t maxFrameLength = 1u << 20)
{
    RpcReplyStream stream(7, maxFrameLength);
    Sorted out;
    QByteArray buffer(room, '\0');
    qsizetype at = 0;
    while (at < bytes.size() && !stream.isDone()) {
        const QByteArrayView piece = bytes.sliced(at, std::min(step, bytes.size() - at));
        qsizetype used = 0;
        while (used < piece.size() && !stream.isDone()) {
            qsizetype written = 0;
            const qsizetype took = stream.feed(piece.sliced(used), out.session, buffer.data(), room, written);
            out.decoded.append(buffer.constData(), written);
            if (took == 0 && written == 0)
                break; // wants what the next piece brings
            used += took;
        }
        at += used;
    }
    out.done = stream.isDone();
    return out;
}

} // namespace

TEST(RpcReplyStreamTest, TheAwaitedReplyIsDecodedAsItComesAndTheSessionGetsItsStandIn)
{
    // One frame of another call's reply first: it goes to the session as it came.
    const QByteArray other = frame(R"({"id":6,"response":"AAAA","type":"reply"})");
    const struct {
        const char* label;
        const char* json;
        QByteArray decoded;
        const char* standIn;
    } rows[] = {
        {"the host's form", R"({"id":7,"response":"aGVsbG8gd29ybGQ=","type":"reply"})", "hello world",
         R"({"id":7,"response":"","type":"reply"})"},
        {"two padding characters", R"({"id":7,"response":"YQ==","type":"reply"})", "a",
         R"({"id":7,"response":"","type":"reply"})"},
        {"escapes that spell base64", R"({"id":7,"response":"e3\u0030\/Lw\u003d\u003d","type":"reply"})", "{}?/",
         R"({"id":7,"response":"","type":"reply"})"},
        {"empty", R"({"id":7,"response":"","type":"reply","x":[1]})", "",
         R"({"id":7,"response":"","type":"reply","x":[1]})"},
        // From the first character that is not base64 on, the text stays; `!` stands for the rest.
        {"not base64", R"({"id":7,"response":"aGVs-bG8=","type":"reply"})", "hel",
         R"({"id":7,"response":"!-bG8=","type":"reply"})"},
        {"a group cut short", R"({"id":7,"response":"aGVsbG8","type":"reply"})", "hel",
         R"({"id":7,"response":"!","type":"reply"})"},
        {"bits below the padding", R"({"id":7,"response":"YR==","type":"reply"})", "",
         R"({"id":7,"response":"!=","type":"reply"})"},
        {"text after the padding", R"({"id":7,"response":"YQ==YQ==","type":"reply"})", "a",
         R"({"id":7,"response":"!YQ==","type":"reply"})"},
        {"an escape of another character", R"({"id":7,"response":"YQ\n==","type":"call","method":"m"})", "",
         R"({"id":7,"response":"!\n==","type":"call","method":"m"})"},
        {"a surrogate escape", R"({"id":7,"response":"\ud83d\ude00"})", "", R"({"id":7,"response":"!\ud83d\ude00"})"},
        {"ends inside the text", R"({"id":7,"response":"aGVsbG8gd29y)", "hello wor", R"({"id":7,"response":"!)"},
        {"ends inside an escape", R"({"id":7,"response":"\u00)", "", R"({"id":7,"response":"!\u00)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QByteArray bytes = other + frame(row.json);
        const QByteArray session = other + frame(row.standIn);
        for (qsizetype step = 1; step <= bytes.size(); ++step) {
            SCOPED_TRACE(step);
            const Sorted out = sortOut(bytes, step);
            EXPECT_TRUE(out.done);
            EXPECT_EQ(out.session, session);
            EXPECT_EQ(out.decoded, row.decoded);
        }
    }
}

TEST(RpcReplyStreamTest, EveryOtherFrameGoesToTheSessionWhole)
{
    const char* rows[] = {
        R"({"error":{"code":1,"domain":"d","message":"m"},"id":7,"type":"reply"})",
        R"({"id":7, "response":"AAAA","type":"reply"})",
        R"({"id":70,"response":"AAAA","type":"reply"})",
        R"({"id":7,"method":"requestApproval:","type":"call"})",
        R"({"id":7,"respo)",
        R"({})",
        "",
    };
    for (const char* json : rows) {
        SCOPED_TRACE(json);
        const QByteArray bytes = frame(json) + frame(json);
        for (qsizetype step = 1; step <= bytes.size(); ++step) {
            const Sorted out = sortOut(bytes, step);
            EXPECT_FALSE(out.done);
            EXPECT_EQ(out.session, bytes);
            EXPECT_EQ(out.decoded, QByteArray());
        }
    }
    // A header over the bound goes to the session at once, which refuses it.
    const QByteArray huge = QByteArray::fromHex("00100001") + "{\"id\":7";
    EXPECT_EQ(sortOut(huge, 1).session, huge);
}

TEST(RpcReplyStreamTest, AResponseLargerThanEveryBufferComesOutWholeInPiecesOfTheRoomGiven)
{
    // 3 MB of every byte value: far more than one read or one decoding room.
    QByteArray response(3'000'000, '\0');
    for (qsizetype i = 0; i < response.size(); ++i)
        response[i] = char((i * 131) % 251);
    const QByteArray bytes =
        FrameWriter::encode(encodeRpcMessage(RpcReply{7, RpcOutcome::success(response)}), kMaxServerFrameLength);
    for (const qsizetype step : {qsizetype(4096), qsizetype(65536), qsizetype(99991)}) {
        for (const qsizetype room : {qsizetype(3), qsizetype(4), qsizetype(49152)}) {
            SCOPED_TRACE(QStringLiteral("step %1, room %2").arg(step).arg(room).toStdString());
            const Sorted out = sortOut(bytes, step, room, kMaxServerFrameLength);
            EXPECT_TRUE(out.done);
            EXPECT_EQ(out.session, frame(R"({"id":7,"response":"","type":"reply"})"));
            EXPECT_TRUE(out.decoded == response);
        }
    }
}

TEST(RpcReplyStreamTest, ACharacterThatIsNotPlainBase64StopsTheBulkAtItsOwnPlace)
{
    // 96 bytes whose base64 (128 characters) holds every alphabet character, so each place of
    // the text's first blocks of sixteen has one changed in turn: spelt as an escape, replaced
    // by a character that is not base64, or the text ended there.
    QByteArray bytes(96, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 67 + 13) % 256);
    const QByteArray text = bytes.toBase64();
    ASSERT_EQ(text.size(), 128);
    const auto reply = [](QByteArrayView response) {
        return frame("{\"id\":7,\"response\":\"" + response.toByteArray() + "\",\"type\":\"reply\"}");
    };
    for (qsizetype at = 0; at < 64; ++at) {
        SCOPED_TRACE(at);
        const QByteArray before = text.first(at), after = text.sliced(at + 1);
        // Whole groups before the place: what is decoded of a text spoilt there.
        const QByteArray kept = QByteArray::fromBase64(text.first(at / 4 * 4));
        const QByteArray escaped = QStringLiteral("\\u%1").arg(int(text[at]), 4, 16, QLatin1Char('0')).toLatin1();
        const struct {
            const char* label;
            QByteArray bytes;
            QByteArray decoded;
            QByteArray standIn;
        } rows[] = {
            {"an escape of a base64 character", reply(before + escaped + after), bytes, reply("")},
            {"a character that is not base64", reply(before + '-' + after), kept, reply("!-" + after)},
            // Ended inside a group, that group is cut short.
            {"the text ends", reply(before), kept, reply(at % 4 == 0 ? "" : "!")},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.label);
            for (const qsizetype step : {qsizetype(1), qsizetype(17), row.bytes.size()}) {
                for (const qsizetype room : {qsizetype(3), qsizetype(28), qsizetype(4096)}) {
                    SCOPED_TRACE(QStringLiteral("step %1, room %2").arg(step).arg(room).toStdString());
                    const Sorted out = sortOut(row.bytes, step, room);
                    EXPECT_TRUE(out.done);
                    EXPECT_EQ(out.session, row.standIn);
                    EXPECT_EQ(out.decoded, row.decoded);
                }
            }
        }
    }
}
