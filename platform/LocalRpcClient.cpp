#include "platform/LocalRpcClient.h"

#include "platform/RpcReplyStream.h"
#include "platform/RpcTransportError.h"
#include "platform/UnixSocketConnect.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow {

namespace {

// As much as a local socket holds queued for one reader (the writer's default send buffer is
// about 208 KiB): a large reply, a list's tens of megabytes, is then taken in one receive each
// time the writer has filled the socket, not in three or four, each of which wakes the writer.
constexpr size_t kReadChunk = 256 * 1024;

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
}

// Waits for `events` on fd until the deadline; the revents, or 0 on timeout.
short waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return entry.revents;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

} // namespace

LocalRpcClient::LocalRpcClient(const QString& socketPath, Options options) : m_options(std::move(options))
{
    const auto deadline = Clock::now() + m_options.connectTimeout;
    const QByteArray native = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path))
        throw RpcTransportError(RpcTransportErrorCode::connectFailed, ENAMETOOLONG);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        throw RpcTransportError(RpcTransportErrorCode::connectFailed, errno);
    // A server whose backlog is full is busy, not gone: the client waits for room within the bound.
    if (const int error = connectWithin(m_fd, address, deadline); error == ETIMEDOUT)
        failAndClose(RpcTransportErrorCode::connectTimedOut);
    else if (error != 0)
        failAndClose(RpcTransportErrorCode::connectFailed, error);

    m_session.sendHello(bool(m_options.callHandler));
    try {
        writeOutput(deadline);
        std::vector<RpcMessage> messages;
        while (!m_session.isEstablished()) {
            if (!readSome(deadline, messages))
                failAndClose(RpcTransportErrorCode::connectTimedOut);
        }
        // A server that admitted us sends nothing but the welcome before our first call.
        if (messages.size() != 1)
            failAndClose(RpcTransportErrorCode::protocolViolation);
    } catch (const RpcTransportError& error) {
        close();
        if (error.code() == RpcTransportErrorCode::disconnected)
            throw RpcTransportError(RpcTransportErrorCode::refused);
        throw;
    }
}

LocalRpcClient::~LocalRpcClient()
{
    close();
}

bool LocalRpcClient::serverHasClosed() const
{
    if (m_fd < 0)
        return true;
    pollfd descriptor{m_fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void LocalRpcClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_received.clear();
    m_receivedAt = 0;
    m_session.close();
}

void LocalRpcClient::failAndClose(RpcTransportErrorCode code, int osError)
{
    close();
    throw RpcTransportError(code, osError);
}

void LocalRpcClient::writeOutput(Clock::time_point deadline)
{
    QByteArray output = m_session.takeOutput();
    const char* cursor = output.constData();
    qsizetype left = output.size();
    while (left > 0) {
        const ssize_t sent = ::send(m_fd, cursor, size_t(left), MSG_NOSIGNAL);
        if (sent > 0) {
            cursor += sent;
            left -= sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN) {
            const short ready = waitFor(m_fd, POLLOUT, deadline);
            if (ready == 0)
                failAndClose(RpcTransportErrorCode::timedOut); // a half-written frame cannot be resumed
            if (ready & (POLLERR | POLLHUP))
                failAndClose(RpcTransportErrorCode::disconnected);
            continue;
        }
        failAndClose(RpcTransportErrorCode::disconnected, errno);
    }
    m_session.recycleOutput(std::move(output));
}

bool LocalRpcClient::receive(Clock::time_point deadline)
{
    for (;;) {
        // Right after a call or the hello the answer cannot be there yet: wait first, so a
        // round trip costs one poll and one recv rather than a recv that hears EAGAIN on top.
        // After a read that filled the buffer, more is likely waiting: read at once.
        if (!m_moreWaiting) {
            const short ready = waitFor(m_fd, POLLIN, deadline);
            if (ready == 0)
                return false;
            if ((ready & POLLERR) && !(ready & POLLIN))
                failAndClose(RpcTransportErrorCode::disconnected);
        }
        m_received.resize(qsizetype(kReadChunk));
        m_receivedAt = 0;
        const ssize_t got = ::recv(m_fd, m_received.data(), kReadChunk, 0);
        if (got > 0) {
            m_moreWaiting = size_t(got) == kReadChunk;
            m_received.resize(got);
            return true;
        }
        m_received.resize(0);
        if (got == 0)
            failAndClose(RpcTransportErrorCode::disconnected);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            failAndClose(RpcTransportErrorCode::disconnected, errno);
        m_moreWaiting = false;
    }
}

bool LocalRpcClient::readSome(Clock::time_point deadline, std::vector<RpcMessage>& messages)
{
    if (m_receivedAt == m_received.size() && !receive(deadline))
        return false;
    const QByteArrayView bytes = QByteArrayView(m_received).sliced(m_receivedAt);
    m_receivedAt = m_received.size();
    try {
        m_session.receive(bytes, messages);
    } catch (const RpcTransportError& error) {
        failAndClose(error.code());
    }
    return true;
}

void LocalRpcClient::answer(const RpcCall& call)
{
    RpcOutcome outcome = RpcOutcome::failure({QString::fromLatin1(kRpcTransportErrorDomain), kRpcErrorMethodNotExported,
                                              QStringLiteral("The client exports no such method"), std::nullopt});
    if (m_options.callHandler) {
        try {
            outcome = m_options.callHandler(call);
        } catch (const std::exception& error) {
            outcome = RpcOutcome::failure(
                {QString::fromLatin1(kRpcTransportErrorDomain), 0, QString::fromUtf8(error.what()), std::nullopt});
        }
    }
    m_session.sendReply(call.id, std::move(outcome));
}

std::uint64_t LocalRpcClient::startCall(const QString& method, std::optional<QByteArray> request,
                                        Clock::time_point deadline)
{
    if (m_fd < 0)
        throw RpcTransportError(RpcTransportErrorCode::notConnected);
    const std::uint64_t id = m_session.sendCall(method, std::move(request));
    writeOutput(deadline);
    return id;
}

RpcOutcome LocalRpcClient::call(const QString& method, std::optional<QByteArray> request,
                                std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const std::uint64_t id = startCall(method, std::move(request), deadline);
    for (;;) {
        // The list's room is kept from one call to the next (a handler that calls meanwhile
        // takes a list of its own).
        std::vector<RpcMessage> messages = std::move(m_messages);
        messages.clear();
        if (!readSome(deadline, messages)) {
            m_session.abandonCall(id);
            throw RpcTransportError(RpcTransportErrorCode::timedOut);
        }
        std::optional<RpcOutcome> result;
        for (RpcMessage& message : messages) {
            if (auto* incoming = std::get_if<RpcCall>(&message)) {
                answer(*incoming);
            } else if (auto* reply = std::get_if<RpcReply>(&message); reply && reply->id == id) {
                result = std::move(reply->outcome);
            }
        }
        messages.clear();
        m_messages = std::move(messages);
        if (m_session.hasOutput())
            writeOutput(Clock::now() + timeout);
        if (result)
            return std::move(*result);
    }
}

std::optional<RpcOutcome> LocalRpcClient::deliver(QByteArrayView bytes, std::uint64_t id,
                                                  std::chrono::milliseconds timeout)
{
    std::vector<RpcMessage> messages;
    try {
        messages = m_session.receive(bytes);
    } catch (const RpcTransportError& error) {
        failAndClose(error.code());
    }
    std::optional<RpcOutcome> result;
    for (RpcMessage& message : messages) {
        if (auto* incoming = std::get_if<RpcCall>(&message))
            answer(*incoming);
        else if (auto* reply = std::get_if<RpcReply>(&message); reply && reply->id == id)
            result = std::move(reply->outcome);
    }
    if (m_session.hasOutput())
        writeOutput(Clock::now() + timeout);
    return result;
}

// The response of the frame being streamed, pulled by the caller's reader: each read decodes
// what was received into the reader's buffer, receiving more as needed. The frame's stand-in,
// once its last byte has come, is delivered to the session.
class LocalRpcClient::StreamedResponse final : public RpcResponseSource {
public:
    StreamedResponse(LocalRpcClient& client, RpcReplyStream& stream, std::uint64_t id, Clock::time_point deadline,
                     std::chrono::milliseconds timeout)
        : m_client(client), m_stream(stream), m_id(id), m_deadline(deadline), m_timeout(timeout)
    {}

    qsizetype read(char* into, qsizetype room) override
    {
        while (!m_stream.responseEnded() && !m_stream.isDone()) {
            const qsizetype written = step(into, room);
            if (written > 0)
                return written;
        }
        return 0;
    }

    // Reads what the reader left of the frame, and its stand-in's outcome.
    std::optional<RpcOutcome> finish()
    {
        char scratch[3 * 1024];
        while (!m_stream.isDone())
            step(scratch, sizeof scratch);
        return std::move(m_outcome);
    }

private:
    qsizetype step(char* into, qsizetype room)
    {
        if (m_client.m_receivedAt == m_client.m_received.size() && !m_client.receive(m_deadline))
            m_client.failAndClose(RpcTransportErrorCode::timedOut); // a frame half read cannot be resumed
        QByteArray session;
        qsizetype written = 0;
        const QByteArrayView bytes = QByteArrayView(m_client.m_received).sliced(m_client.m_receivedAt);
        m_client.m_receivedAt += m_stream.feed(bytes, session, into, room, written);
        if (!session.isEmpty())
            m_outcome = m_client.deliver(session, m_id, m_timeout);
        return written;
    }

    LocalRpcClient& m_client;
    RpcReplyStream& m_stream;
    std::uint64_t m_id;
    Clock::time_point m_deadline;
    std::chrono::milliseconds m_timeout;
    std::optional<RpcOutcome> m_outcome;
};

RpcOutcome LocalRpcClient::call(const QString& method, std::optional<QByteArray> request,
                                std::chrono::milliseconds timeout, const ResponseReader& reader, bool& streamed)
{
    streamed = false;
    const auto deadline = Clock::now() + timeout;
    const std::uint64_t id = startCall(method, std::move(request), deadline);
    for (;;) {
        RpcReplyStream stream(id, kMaxServerFrameLength);
        while (!stream.isStreaming()) {
            if (m_receivedAt == m_received.size() && !receive(deadline)) {
                m_session.abandonCall(id);
                throw RpcTransportError(RpcTransportErrorCode::timedOut);
            }
            QByteArray session;
            qsizetype written = 0;
            char none[3];
            m_receivedAt += stream.feed(QByteArrayView(m_received).sliced(m_receivedAt), session, none, 0, written);
            if (session.isEmpty())
                continue;
            if (std::optional<RpcOutcome> outcome = deliver(session, id, timeout))
                return std::move(*outcome);
            if (stream.isDone())
                break; // a frame in the reply's form cut short, which the session took as another message
        }
        if (!stream.isDone()) {
            StreamedResponse response(*this, stream, id, deadline, timeout);
            reader(response);
            if (std::optional<RpcOutcome> outcome = response.finish()) {
                streamed = outcome->isSuccess();
                return std::move(*outcome);
            }
        }
        // The frame was another message (the session has acted on it): the reply is still to come.
    }
}

} // namespace kestrow
