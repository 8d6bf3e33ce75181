#include "platform/LocalRpcConnection.h"

#include "platform/Log.h"
#include "platform/RpcTransportError.h"

#include <QLocalSocket>
#include <QTimer>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("rpc", QStringLiteral("RPC"));
    return logger;
}

// Bytes read from the socket per step, so the frame reader holds at most one partial frame plus
// this much however fast the peer writes.
constexpr qint64 kReadChunk = 64 * 1024;

RpcErrorObject unansweredError()
{
    return {QString::fromLatin1(kRpcTransportErrorDomain), 0,
            QStringLiteral("The handler produced no reply"), std::nullopt};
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

RpcResponder::RpcResponder(LocalRpcConnection* connection, std::uint64_t id)
    : m_state(std::make_shared<State>())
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

bool RpcResponder::isAnswered() const { return m_state->answered; }
std::uint64_t RpcResponder::id() const { return m_state->id; }

// ---- LocalRpcConnection ------------------------------------------------------------------------

LocalRpcConnection::LocalRpcConnection(int socketDescriptor, RpcPeer peer, LocalRpcHandler& handler,
                                       QObject* parent)
    : QObject(parent), m_socket(new QLocalSocket(this)), m_session(RpcSession::Role::server),
      m_peer(peer), m_handler(handler)
{
    m_socket->setSocketDescriptor(socketDescriptor, QLocalSocket::ConnectedState);
    connect(m_socket, &QLocalSocket::readyRead, this, &LocalRpcConnection::readAvailable);
    connect(m_socket, &QLocalSocket::disconnected, this, &LocalRpcConnection::shutDown);
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError)
            log().debug(QStringLiteral("Connection of pid %1 failed: %2").arg(m_peer.pid).arg(int(error)));
        shutDown();
    });
    // Bytes may have arrived between accept and now; readyRead fires only for new ones.
    QMetaObject::invokeMethod(this, &LocalRpcConnection::readAvailable, Qt::QueuedConnection);
}

LocalRpcConnection::~LocalRpcConnection()
{
    for (auto& [id, pending] : m_pendingCalls)
        delete pending.timer;
}

void LocalRpcConnection::readAvailable()
{
    while (!m_shutDown && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(std::min(m_socket->bytesAvailable(), kReadChunk));
        if (bytes.isEmpty())
            break;
        std::vector<RpcMessage> messages;
        try {
            messages = m_session.receive(bytes);
        } catch (const RpcTransportError& error) {
            log().warning(QStringLiteral("Closing connection of pid %1: %2").arg(m_peer.pid).arg(error.message()));
            shutDown();
            return;
        }
        flush();
        for (RpcMessage& message : messages) {
            if (m_shutDown)
                return;
            dispatch(message);
        }
    }
}

void LocalRpcConnection::dispatch(RpcMessage& message)
{
    if (auto* call = std::get_if<RpcCall>(&message)) {
        RpcResponder responder(this, call->id);
        try {
            m_handler.handleCall(*this, *call, responder);
        } catch (const std::exception& error) {
            // No exception crosses the event loop; the caller still gets its one reply.
            log().error(QStringLiteral("Handler of %1 failed: %2").arg(call->method, QString::fromUtf8(error.what())));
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
    const QByteArray output = m_session.takeOutput();
    if (m_socket->write(output) != output.size()) {
        shutDown();
        return;
    }
    // Hand the bytes to the kernel now rather than on a later turn of the event loop: a reply
    // waiting for the loop to come round again costs the caller a wake-up.
    m_socket->flush();
}

bool LocalRpcConnection::sendReply(std::uint64_t id, RpcOutcome outcome)
{
    if (m_shutDown || !m_session.sendReply(id, std::move(outcome)))
        return false;
    flush();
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
    } catch (const std::exception& error) {
        log().error(QStringLiteral("Callback completion failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

void LocalRpcConnection::close() { shutDown(); }

void LocalRpcConnection::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_session.close();
    m_socket->abort();
    while (!m_pendingCalls.empty())
        finishCall(m_pendingCalls.begin()->first, std::nullopt);
    m_handler.connectionClosed(*this);
    deleteLater();
}

} // namespace kestrow
