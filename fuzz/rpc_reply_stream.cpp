// A reply frame read while it arrives gives the session and the caller what the whole frame
// gives: a frame the session refuses whole, it refuses in its stand-in; a reply to the awaited
// call comes out as its stand-in and the response's bytes, the same bytes the whole frame's
// decoding gives; any other message comes out as the same message. The first byte of the input
// chooses how the bytes are cut and how much room decoding gets; the rest follows the awaited
// reply's opening `{"id":1,"response":"` in the frame's payload.
#include "platform/FrameReader.h"
#include "platform/FrameWriter.h"
#include "platform/RpcMessage.h"
#include "platform/RpcReplyStream.h"
#include "platform/RpcTransportError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace kestrow;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::optional<RpcMessage> decoded(QByteArrayView payload)
{
    try {
        return decodeRpcMessage(payload);
    } catch (const RpcTransportError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype step = (data[0] & 0x1f) + 1;
    const qsizetype room = 3 + (data[0] >> 5) * 5;
    const QByteArray payload =
        "{\"id\":1,\"response\":\"" + QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray bytes = FrameWriter::encode(payload);

    RpcReplyStream stream(1, kMaxServerFrameLength);
    QByteArray session;
    QByteArray response;
    char buffer[64];
    for (qsizetype at = 0; at < bytes.size() && !stream.isDone();) {
        const QByteArrayView piece = QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at));
        qsizetype written = 0;
        at += stream.feed(piece, session, buffer, room, written);
        response.append(buffer, written);
    }
    check(stream.isDone());

    FrameReader reader(kMaxServerFrameLength);
    reader.append(session);
    const std::optional<QByteArray> standIn = reader.takeFrame();
    check(standIn.has_value() && reader.bufferedBytes() == 0);
    const std::optional<RpcMessage> whole = decoded(payload);
    const std::optional<RpcMessage> part = decoded(*standIn);
    check(whole.has_value() == part.has_value());
    if (!whole)
        return 0;
    if (const auto* reply = std::get_if<RpcReply>(&*whole)) {
        const auto* partReply = std::get_if<RpcReply>(&*part);
        check(partReply && partReply->id == 1 && partReply->outcome.response == QByteArray());
        check(reply->outcome.response == response);
        return 0;
    }
    check(*whole == *part);
    return 0;
}
