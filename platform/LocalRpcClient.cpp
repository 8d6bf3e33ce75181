#include "platform/LocalRpcClient.h"

#include "platform/RpcTransportError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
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

LocalRpcClient::LocalRpcClient(const QString& socketPath, Options options)
    : m_options(std::move(options))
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
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A Unix socket whose backlog is full answers EAGAIN; wait for room within the bound.
        if (errno != EAGAIN && errno != EINPROGRESS)
            failAndClose(RpcTransportErrorCode::connectFailed, errno);
        const short ready = waitFor(m_fd, POLLOUT, deadline);
        if (ready == 0)
            failAndClose(RpcTransportErrorCode::connectTimedOut);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            failAndClose(RpcTransportErrorCode::connectFailed, error);
    }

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

LocalRpcClient::~LocalRpcClient() { close(); }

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
    m_session.close();
}

void LocalRpcClient::failAndClose(RpcTransportErrorCode code, int osError)
{
    close();
    throw RpcTransportError(code, osError);
}

void LocalRpcClient::writeOutput(Clock::time_point deadline)
{
    const QByteArray output = m_session.takeOutput();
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
}

bool LocalRpcClient::readSome(Clock::time_point deadline, std::vector<RpcMessage>& messages)
{
    char buffer[kReadChunk];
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
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_moreWaiting = size_t(got) == sizeof buffer;
            try {
                auto received = m_session.receive(QByteArrayView(buffer, got));
                std::move(received.begin(), received.end(), std::back_inserter(messages));
            } catch (const RpcTransportError& error) {
                failAndClose(error.code());
            }
            return true;
        }
        if (got == 0)
            failAndClose(RpcTransportErrorCode::disconnected);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            failAndClose(RpcTransportErrorCode::disconnected, errno);
        m_moreWaiting = false;
    }
}

void LocalRpcClient::answer(const RpcCall& call)
{
    RpcOutcome outcome = RpcOutcome::failure(
        {QString::fromLatin1(kRpcTransportErrorDomain), kRpcErrorMethodNotExported,
         QStringLiteral("The client exports no such method"), std::nullopt});
    if (m_options.callHandler) {
        try {
            outcome = m_options.callHandler(call);
        } catch (const std::exception& error) {
            outcome = RpcOutcome::failure({QString::fromLatin1(kRpcTransportErrorDomain), 0,
                                           QString::fromUtf8(error.what()), std::nullopt});
        }
    }
    m_session.sendReply(call.id, std::move(outcome));
}

RpcOutcome LocalRpcClient::call(const QString& method, std::optional<QByteArray> request,
                                std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        throw RpcTransportError(RpcTransportErrorCode::notConnected);
    const auto deadline = Clock::now() + timeout;
    const std::uint64_t id = m_session.sendCall(method, std::move(request));
    writeOutput(deadline);
    for (;;) {
        std::vector<RpcMessage> messages;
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
        if (m_session.hasOutput())
            writeOutput(Clock::now() + timeout);
        if (result)
            return std::move(*result);
    }
}

} // namespace kestrow
