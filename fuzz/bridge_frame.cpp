// Feeds arbitrary bytes to the local RPC's server session, as a peer on the bridge socket would,
// split at a point chosen by the input, and checks the session's own promises: it never throws
// anything but its transport error, never dispatches a partial frame, and answers every call it
// dispatched exactly once. The same bytes also go to the messages' JSON reader, checked
// against Qt's.
#include "platform/FrameReader.h"
#include "platform/RpcJsonReader.h"
#include "platform/RpcSession.h"
#include "platform/RpcTransportError.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype split = bytes.isEmpty() ? 0 : qsizetype(data[0]) % (bytes.size() + 1);

    RpcSession session(RpcSession::Role::server, 64 * 1024);
    std::vector<std::uint64_t> calls;
    try {
        for (const QByteArrayView part : {bytes.first(split), bytes.sliced(split)}) {
            for (const RpcMessage& message : session.receive(part))
                if (const auto* call = std::get_if<RpcCall>(&message))
                    calls.push_back(call->id);
        }
    } catch (const RpcTransportError&) {
        if (!session.isClosed())
            std::abort();
        return 0;
    }
    for (const std::uint64_t id : calls) {
        if (!session.sendReply(id, RpcOutcome::success(QByteArray("{}"))))
            std::abort(); // a dispatched call must be answerable
        if (session.sendReply(id, RpcOutcome::success(QByteArray("{}"))))
            std::abort(); // a second reply to the same call
    }
    if (!session.unansweredCalls().empty())
        std::abort();

    // The messages' own JSON reader is stricter than Qt's, never looser: what it accepts as an
    // object, Qt's reader accepts as the same kind of document.
    try {
        RpcJsonReader::parseObject(bytes);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(bytes.data(), bytes.size()), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            std::abort();
    } catch (const RpcTransportError&) {
    }

    // The bare reader on the same bytes, one byte at a time, never holds a whole frame back.
    FrameReader reader(64 * 1024);
    try {
        for (const char c : bytes) {
            reader.append(QByteArrayView(&c, 1));
            while (reader.takeFrame()) {
            }
            if (reader.bufferedBytes() > 64 * 1024 + kFrameHeaderLength)
                std::abort();
        }
    } catch (const FrameError&) {
    }
    return 0;
}
