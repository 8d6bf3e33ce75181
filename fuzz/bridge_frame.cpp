// Feeds arbitrary bytes to the local RPC's server session, as a peer on the bridge socket would,
// split at a point chosen by the input, and checks the session's own promises: it never throws
// anything but its transport error, never dispatches a partial frame, and answers every call it
// dispatched exactly once. The same bytes also go to the messages' JSON reader, checked
// against Qt's, and each payload is decoded both as a frame given up (which reads the written
// form without the JSON reader) and as a view (always the JSON reader), which must agree. Inputs
// reach the real frame limit, so costs that only show in a full-sized frame (a quadratic
// duplicate-key check took seconds) are in reach.
#include "platform/FrameReader.h"
#include "platform/RpcJsonReader.h"
#include "platform/RpcSession.h"
#include "platform/RpcTransportError.h"
#include "platform/RpcWrittenFormReader.h"

#include <QJsonDocument>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace kestrow;

namespace {
// One maximal frame, its header and the split byte.
constexpr std::size_t kMaxInput = std::size_t(kMaxClientFrameLength) + std::size_t(kFrameHeaderLength) + 1;
// The most one input may keep the server's loop busy: far above what a linear reader takes for
// a full frame, far below what a quadratic one does.
constexpr auto kReceiveBudget = std::chrono::seconds(2);
} // namespace

// A -max_len given on the command line would cap inputs below one full frame; ours comes last
// and wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char maxLen[64];
    std::snprintf(maxLen, sizeof maxLen, "-max_len=%zu", kMaxInput);
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(maxLen);
    arguments.push_back(nullptr);
    *argc = int(arguments.size() - 1);
    *argv = arguments.data();
    return 0;
}

namespace {
// One payload decoded as a frame given up and as a view: the same message, or a violation both
// ways.
void checkBothReadings(QByteArrayView payload)
{
    std::optional<RpcMessage> viewed, givenUp;
    try {
        viewed = decodeRpcMessage(payload);
    } catch (const RpcTransportError&) {}
    try {
        givenUp = decodeRpcMessage(QByteArray(payload.data(), payload.size()));
    } catch (const RpcTransportError&) {}
    if (viewed != givenUp)
        std::abort();
    // Read where it lies, as a session reads a whole small frame: what the written-form reader
    // takes, it takes as the JSON reader does.
    if (const std::optional<RpcMessage> lent = RpcWrittenFormReader::read(payload); lent && lent != viewed)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype split = bytes.isEmpty() ? 0 : qsizetype(data[0]) % (bytes.size() + 1);

    RpcSession session(RpcSession::Role::server);
    std::vector<std::uint64_t> calls;
    const auto started = std::chrono::steady_clock::now();
    try {
        for (const QByteArrayView part : {bytes.first(split), bytes.sliced(split)}) {
            for (const RpcMessage& message : session.receive(part))
                if (const auto* call = std::get_if<RpcCall>(&message))
                    calls.push_back(call->id);
        }
    } catch (const RpcTransportError&) {
        if (!session.isClosed())
            std::abort();
        session.close();
    }
    if (std::chrono::steady_clock::now() - started > kReceiveBudget)
        std::abort(); // one frame must never stall the server's loop
    if (session.isClosed())
        return 0;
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
    } catch (const RpcTransportError&) {}
    checkBothReadings(bytes);

    // The bare reader on the same bytes, in small steps (single bytes for the first ones),
    // never holds more than one whole frame plus one step.
    FrameReader reader(kMaxClientFrameLength);
    try {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype step = std::min<qsizetype>(at < 4096 ? 1 : 4096, bytes.size() - at);
            reader.append(bytes.sliced(at, step));
            at += step;
            while (const auto payload = reader.takeFrame())
                checkBothReadings(*payload);
            if (reader.bufferedBytes() > qsizetype(kMaxClientFrameLength) + kFrameHeaderLength + 4096)
                std::abort();
        }
    } catch (const FrameError&) {}
    return 0;
}
