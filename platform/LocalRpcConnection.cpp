#include "platform/LocalRpcConnection.h"

#include "platform/Log.h"
#include "platform/LogRateLimiter.h"
#include "platform/RpcTransportError.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("rpc", QStringLiteral("RPC"));
    return logger;
}

// Bytes read from the socket per step, so the frame reader holds at most one partial frame plus
// this much however fast the peer writes. One step takes a whole small call, and a read shorter
// than this took everything the kernel held.
constexpr qsizetype kReadChunk = 64 * 1024;

// Output queued ahead of the unsent bytes is dropped once it is this large and the larger part.
constexpr qsizetype kCompactOutputAt = 64 * 1024;

// Warnings about peers we close: one line per interval, however many peers misbehave.
void warnRateLimited(const QString& message)
{
    static LogRateLimiter limiter;
    limiter.warning(log(), message);
}

QString describeException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

RpcErrorObject unansweredError()
{
    return {QString::fromLatin1(kRpcTransportErrorDomain), 0, QStringLiteral("The handler produced no reply"),
            std::nullopt};
}

} // namespace

// ---- RpcResponder ------------------------------------------------------------------------------

struct RpcResponder::State {
    QPointer<LocalRpcConnection> connection;
    std::uint64_t id = 0;
    bool answered = false;

    ~State()
    {
        if (!answered && connection)
            connection->sendReply(id, RpcOutcome::failure(unansweredError()));
    }
};

RpcResponder::RpcResponder(LocalRpcConnection* connection, std::uint64_t id) : m_state(std::make_shared<State>())
{
    m_state->connection = connection;
    m_state->id = id;
}

bool RpcResponder::reply(RpcOutcome outcome) const
{
    if (m_state->answered)
        return false;
    m_state->answered = true;
    return m_state->connection && m_state->connection->sendReply(m_state->id, std::move(outcome));
}

bool RpcResponder::isAnswered() const
{
    return m_state->answered;
}
std::uint64_t RpcResponder::id() const
{
    return m_state->id;
}

// ---- LocalRpcConnection ------------------------------------------------------------------------

LocalRpcConnection::LocalRpcConnection(int socketDescriptor, RpcPeer peer, LocalRpcHandler& handler, QObject* parent)
    : LocalRpcConnection(socketDescriptor, std::move(peer), handler, LocalRpcLimits{}, parent)
{}

LocalRpcConnection::LocalRpcConnection(int socketDescriptor, RpcPeer peer, LocalRpcHandler& handler,
                                       const LocalRpcLimits& limits, QObject* parent)
    : QObject(parent),
      m_fd(socketDescriptor),
      m_readNotifier(new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(socketDescriptor, QSocketNotifier::Write, this)),
      m_deadline(new QTimer(this)),
      m_limits(limits),
      m_lastActivity(std::chrono::steady_clock::now()),
      m_lastCall(m_lastActivity),
      m_session(RpcSession::Role::server),
      m_peer(std::move(peer)),
      m_handler(handler)
{
    // The notifiers are level-triggered: bytes that arrived between accept and now are seen on
    // the first turn of the loop. Writing is watched only while output waits for room.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &LocalRpcConnection::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &LocalRpcConnection::writeReady);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &LocalRpcConnection::checkDeadline);
    m_deadline->start(m_limits.helloTimeout);
}

qint64 LocalRpcConnection::pendingOutput() const
{
    return m_output.size() - m_outputOffset;
}

void LocalRpcConnection::noteActivity()
{
    m_lastActivity = std::chrono::steady_clock::now();
}

bool LocalRpcConnection::hasCallInFlight() const
{
    return !m_session.unansweredCalls().empty() || !m_pendingCalls.empty();
}

std::optional<std::chrono::steady_clock::time_point> LocalRpcConnection::idleSince() const
{
    if (m_shutDown || hasCallInFlight() || pendingOutput() > 0)
        return std::nullopt;
    return m_lastCall;
}

void LocalRpcConnection::checkDeadline()
{
    if (m_shutDown)
        return;
    if (!m_session.isEstablished()) {
        closeWithWarning(QStringLiteral("no hello within %1 ms").arg(m_limits.helloTimeout.count()));
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto since = [&](std::chrono::steady_clock::time_point moment) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - moment);
    };
    // Output stuck for the whole bound: the peer reads nothing we send. Output that moves, or a
    // call in flight with nothing queued, keeps the connection; otherwise it may idle no longer
    // than the bound since its last call.
    std::chrono::milliseconds waited{0};
    if (pendingOutput() > 0) {
        waited = since(m_lastActivity);
        if (waited >= m_limits.idleTimeout) {
            closeWithWarning(QStringLiteral("it reads nothing we send"));
            return;
        }
    } else if (!hasCallInFlight()) {
        waited = since(m_lastCall);
        if (waited >= m_limits.idleTimeout) {
            closeWithWarning(QStringLiteral("no call for %1 s").arg(waited.count() / 1000));
            return;
        }
    }
    m_deadline->start(std::max(m_limits.idleTimeout - waited, std::chrono::milliseconds(1)));
}

void LocalRpcConnection::closeWithWarning(const QString& reason)
{
    warnRateLimited(QStringLiteral("Closing connection of pid %1: %2").arg(m_peer.pid).arg(reason));
    shutDown();
}

LocalRpcConnection::~LocalRpcConnection()
{
    for (auto& [id, pending] : m_pendingCalls)
        delete pending.timer;
    if (m_fd >= 0) {
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
        ::close(m_fd);
    }
}

void LocalRpcConnection::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    // While paused the peer's bytes stay in the kernel, which bounds them; resuming needs no
    // call from here (a reply sent from a handler must not re-enter it with the next call): the
    // notifier fires on the next turn of the loop if bytes wait.
    if (!m_shutDown)
        m_readNotifier->setEnabled(!paused);
}

void LocalRpcConnection::readAvailable()
{
    while (!m_shutDown) {
        // A peer that does not read its replies gets no more calls served until it does.
        if (pendingOutput() >= m_limits.pauseReadingAtOutput) {
            setReadingPaused(true);
            return;
        }
        char buffer[kReadChunk];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) {
            shutDown();
            return;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                if (errno != ECONNRESET)
                    log().debug(QStringLiteral("Connection of pid %1 failed: %2")
                                    .arg(m_peer.pid)
                                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
                shutDown();
            }
            return;
        }
        noteActivity();
        // The list's room is kept from one read to the next; a handler that runs a loop of its
        // own and reads again meanwhile takes a list of its own.
        std::vector<RpcMessage> messages = std::move(m_messages);
        messages.clear();
        try {
            m_session.receive(QByteArrayView(buffer, got), messages);
        } catch (const RpcTransportError& error) {
            closeWithWarning(error.message());
            return;
        } catch (...) {
            closeWithWarning(describeException(std::current_exception()));
            return;
        }
        if (!m_idleDeadlineArmed && m_session.isEstablished()) {
            m_idleDeadlineArmed = true;
            m_deadline->start(m_limits.idleTimeout);
        }
        flush();
        for (RpcMessage& message : messages) {
            if (m_shutDown)
                return;
            dispatch(message);
        }
        messages.clear();
        m_messages = std::move(messages);
        // A short read emptied the kernel's queue; asking again would only hear EAGAIN.
        if (got < kReadChunk)
            return;
    }
}

void LocalRpcConnection::dispatch(RpcMessage& message)
{
    // A message counts from the moment the read that carried it returned.
    m_lastCall = m_lastActivity;
    if (auto* call = std::get_if<RpcCall>(&message)) {
        RpcResponder responder(this, call->id);
        try {
            m_handler.handleCall(*this, *call, responder);
        } catch (...) {
            // No exception of any type crosses the event loop; the caller still gets its one reply.
            log().error(QStringLiteral("Handler of %1 failed: %2")
                            .arg(call->method, describeException(std::current_exception())));
            responder.reply(RpcOutcome::failure(unansweredError()));
        }
        return;
    }
    if (auto* reply = std::get_if<RpcReply>(&message))
        finishCall(reply->id, std::move(reply->outcome));
}

void LocalRpcConnection::flush()
{
    if (!m_session.hasOutput() || m_shutDown)
        return;
    if (pendingOutput() == 0) {
        m_output = m_session.takeOutput();
        m_outputOffset = 0;
    } else {
        if (m_outputOffset > kCompactOutputAt && m_outputOffset > m_output.size() / 2) {
            m_output.remove(0, m_outputOffset);
            m_outputOffset = 0;
        }
        m_output.append(m_session.takeOutput());
    }
    // Hand the bytes to the kernel now rather than on a later turn of the event loop: a reply
    // waiting for the loop to come round again costs the caller a wake-up.
    if (!sendPending())
        return;
    if (pendingOutput() > m_limits.maxPendingOutput)
        closeWithWarning(QStringLiteral("%1 bytes of replies wait unread").arg(pendingOutput()));
}

bool LocalRpcConnection::sendPending()
{
    while (pendingOutput() > 0) {
        const ssize_t sent =
            ::send(m_fd, m_output.constData() + m_outputOffset, size_t(pendingOutput()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            m_outputOffset += sent;
            noteActivity();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent < 0 && errno != EPIPE && errno != ECONNRESET)
            log().debug(QStringLiteral("Connection of pid %1 failed: %2")
                            .arg(m_peer.pid)
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        shutDown();
        return false;
    }
    if (pendingOutput() == 0) {
        m_session.recycleOutput(std::move(m_output));
        m_output = QByteArray();
        m_outputOffset = 0;
    }
    m_writeNotifier->setEnabled(pendingOutput() > 0);
    if (m_readingPaused && pendingOutput() < m_limits.pauseReadingAtOutput / 2)
        setReadingPaused(false);
    return true;
}

void LocalRpcConnection::writeReady()
{
    if (!m_shutDown)
        sendPending();
}

bool LocalRpcConnection::sendReply(std::uint64_t id, RpcOutcome outcome)
{
    if (m_shutDown || !m_session.sendReply(id, std::move(outcome)))
        return false;
    const auto activityBefore = m_lastActivity;
    flush();
    // The reply counts from the moment the kernel took its bytes, which flush() noted, or from
    // now when they wait for room.
    m_lastCall = m_lastActivity != activityBefore ? m_lastActivity : std::chrono::steady_clock::now();
    return true;
}

void LocalRpcConnection::call(const QString& method, std::optional<QByteArray> request,
                              std::chrono::milliseconds timeout, CallCompletion completion)
{
    if (m_shutDown)
        throw RpcTransportError(RpcTransportErrorCode::notConnected);
    const std::uint64_t id = m_session.sendCall(method, std::move(request));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] {
        m_session.abandonCall(id);
        finishCall(id, std::nullopt);
    });
    m_pendingCalls.emplace(id, PendingCall{std::move(completion), timer});
    timer->start(timeout);
    flush();
}

void LocalRpcConnection::finishCall(std::uint64_t id, std::optional<RpcOutcome> outcome)
{
    const auto found = m_pendingCalls.find(id);
    if (found == m_pendingCalls.end())
        return;
    PendingCall pending = std::move(found->second);
    m_pendingCalls.erase(found);
    pending.timer->stop();
    pending.timer->deleteLater();
    try {
        pending.completion(std::move(outcome));
    } catch (...) {
        log().error(QStringLiteral("Callback completion failed: %1").arg(describeException(std::current_exception())));
    }
}

void LocalRpcConnection::close()
{
    shutDown();
}

void LocalRpcConnection::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_session.close();
    m_deadline->stop();
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_output.clear();
    m_outputOffset = 0;
    while (!m_pendingCalls.empty())
        finishCall(m_pendingCalls.begin()->first, std::nullopt);
    try {
        m_handler.connectionClosed(*this);
    } catch (...) {
        log().error(QStringLiteral("Handler failed on a closed connection: %1")
                        .arg(describeException(std::current_exception())));
    }
    deleteLater();
}

} // namespace kestrow
