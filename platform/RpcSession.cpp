#include "platform/RpcSession.h"

#include "platform/FrameWriter.h"
#include "platform/RpcBuffers.h"
#include "platform/RpcTransportError.h"
#include "platform/RpcWrittenFormReader.h"

#include <algorithm>

namespace kestrow {

RpcSession::RpcSession(Role role)
    : RpcSession(role, role == Role::server ? kMaxClientFrameLength : kMaxServerFrameLength,
                 role == Role::server ? kMaxServerFrameLength : kMaxClientFrameLength)
{}

RpcSession::RpcSession(Role role, std::uint32_t maxReadFrameLength, std::uint32_t maxWriteFrameLength)
    : m_role(role),
      m_reader(maxReadFrameLength),
      m_maxReadFrameLength(maxReadFrameLength),
      m_maxWriteFrameLength(maxWriteFrameLength)
{}

namespace {
// Whole frames up to this length are read where they lie in the received bytes rather than
// copied into the frame reader first; larger ones go through it, so that a large reply is
// decoded into its own frame's memory.
constexpr std::uint32_t kReadInPlaceUpTo = 64 * 1024;
// Output buffers up to this capacity are kept for the next message.
constexpr qsizetype kRecycledOutputCapacity = 64 * 1024;
} // namespace

void RpcSession::fail(RpcTransportErrorCode code)
{
    m_state = State::closed;
    m_output.clear();
    throw RpcTransportError(code);
}

std::vector<RpcMessage> RpcSession::receive(QByteArrayView bytes)
{
    std::vector<RpcMessage> messages;
    receive(bytes, messages);
    return messages;
}

void RpcSession::receive(QByteArrayView bytes, std::vector<RpcMessage>& messages)
{
    if (m_state == State::closed)
        throw RpcTransportError(RpcTransportErrorCode::disconnected);
    try {
        // One read usually brings one whole small call or reply: with nothing of an earlier
        // frame held, such frames are decoded where they lie. A frame over the bound, one cut
        // short and anything behind it go to the reader, which refuses or keeps them.
        while (m_reader.bufferedBytes() == 0 && bytes.size() >= kFrameHeaderLength) {
            const std::uint32_t length = FrameReader::readLength(bytes);
            if (length > m_maxReadFrameLength || length > kReadInPlaceUpTo ||
                bytes.size() - kFrameHeaderLength < qsizetype(length))
                break;
            decodeAndHandle(bytes.sliced(kFrameHeaderLength, length), messages);
            bytes = bytes.sliced(kFrameHeaderLength + qsizetype(length));
        }
        m_reader.append(bytes);
        while (auto frame = m_reader.takeFrame()) {
            RpcMessage message = decodeRpcMessage(std::move(*frame));
            handle(message);
            messages.push_back(std::move(message));
        }
    } catch (const FrameError&) {
        fail(RpcTransportErrorCode::frameTooLarge);
    } catch (const RpcTransportError& error) {
        fail(error.code());
    }
}

void RpcSession::decodeAndHandle(QByteArrayView payload, std::vector<RpcMessage>& messages)
{
    std::optional<RpcMessage> message = RpcWrittenFormReader::read(payload, &m_knownMethod);
    if (!message)
        message = decodeRpcMessage(payload);
    handle(*message);
    messages.push_back(std::move(*message));
}

void RpcSession::handle(RpcMessage& message)
{
    const bool established = m_state == State::established;
    if (const auto* hello = std::get_if<RpcHello>(&message)) {
        if (m_role != Role::server || established || hello->version != kRpcProtocolVersion)
            fail(RpcTransportErrorCode::protocolViolation);
        m_peerExportsCallback = hello->exportsApprovalCallback;
        m_state = State::established;
        queue(RpcWelcome{});
        return;
    }
    if (const auto* welcome = std::get_if<RpcWelcome>(&message)) {
        if (m_role != Role::client || established || !m_helloSent || welcome->version != kRpcProtocolVersion)
            fail(RpcTransportErrorCode::protocolViolation);
        m_state = State::established;
        return;
    }
    if (!established)
        fail(RpcTransportErrorCode::protocolViolation);
    if (const auto* call = std::get_if<RpcCall>(&message)) {
        if (!m_unansweredCalls.insert(call->id).second)
            fail(RpcTransportErrorCode::protocolViolation);
        return;
    }
    const auto& reply = std::get<RpcReply>(message);
    // A reply nobody waits for any more is not the peer's fault: we may have given up first.
    m_awaitedReplies.erase(reply.id);
}

void RpcSession::queue(const RpcMessage& message)
{
    // The message is written straight behind its frame's header in the output, the header filled
    // in once the length is known: a multi-megabyte reply is written once, into memory mapped in
    // one step, instead of into a buffer of its own that is then copied.
    const qsizetype base64 = rpcMessageBase64Length(message);
    if (base64 > qsizetype(m_maxWriteFrameLength))
        throw FrameError(FrameErrorCode::frameTooLarge); // its text alone is over the bound
    const qsizetype start = m_output.size();
    const qsizetype needed = start + kFrameHeaderLength + kRpcMessageFieldsRoom + base64;
    if (m_output.capacity() < needed)
        RpcBuffers::reserveResident(m_output, std::max(needed, m_output.capacity() + m_output.capacity() / 2));
    m_output.resize(start + kFrameHeaderLength);
    appendRpcMessage(m_output, message);
    const qsizetype length = m_output.size() - start - kFrameHeaderLength;
    if (length > qsizetype(m_maxWriteFrameLength)) {
        m_output.resize(start);
        throw FrameError(FrameErrorCode::frameTooLarge);
    }
    FrameWriter::writeHeader(m_output.data() + start, std::uint32_t(length));
}

void RpcSession::sendHello(bool exportsApprovalCallback)
{
    if (m_role != Role::client || m_helloSent || m_state == State::closed)
        throw RpcTransportError(RpcTransportErrorCode::notConnected);
    m_helloSent = true;
    queue(RpcHello{kRpcProtocolVersion, exportsApprovalCallback});
}

std::uint64_t RpcSession::sendCall(const QString& method, std::optional<QByteArray> request)
{
    if (m_state == State::closed || (m_role == Role::client ? !m_helloSent : !isEstablished()))
        throw RpcTransportError(RpcTransportErrorCode::notConnected);
    if (m_role == Role::server && !m_peerExportsCallback)
        throw RpcTransportError(RpcTransportErrorCode::notExported);
    const std::uint64_t id = m_nextId++;
    try {
        queue(RpcCall{id, method, std::move(request)});
    } catch (const FrameError&) {
        throw RpcTransportError(RpcTransportErrorCode::frameTooLarge);
    }
    m_awaitedReplies.insert(id);
    return id;
}

bool RpcSession::sendReply(std::uint64_t id, RpcOutcome outcome)
{
    if (m_state == State::closed || m_unansweredCalls.erase(id) == 0)
        return false;
    if (outcome.response.has_value() == outcome.error.has_value())
        outcome = RpcOutcome::failure(
            {QString::fromLatin1(kRpcTransportErrorDomain), 0, QStringLiteral("The handler produced no reply"), {}});
    try {
        queue(RpcReply{id, std::move(outcome)});
    } catch (const FrameError&) {
        // A response over the frame limit cannot travel; the caller still gets its one reply.
        queue(RpcReply{id, RpcOutcome::failure({QString::fromLatin1(kRpcTransportErrorDomain),
                                                0,
                                                QStringLiteral("The reply exceeds the frame limit"),
                                                {}})});
    }
    return true;
}

void RpcSession::abandonCall(std::uint64_t id)
{
    m_awaitedReplies.erase(id);
}

QByteArray RpcSession::takeOutput()
{
    QByteArray output;
    output.swap(m_output);
    return output;
}

void RpcSession::recycleOutput(QByteArray&& sent)
{
    if (!m_output.isEmpty() || m_output.capacity() > 0 || sent.capacity() > kRecycledOutputCapacity ||
        !sent.isDetached())
        return;
    sent.resize(0); // keeps the room
    m_output = std::move(sent);
}

} // namespace kestrow
