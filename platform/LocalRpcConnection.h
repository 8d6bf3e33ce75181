#pragma once

#include "platform/ProcessHandle.h"
#include "platform/RpcMessage.h"
#include "platform/RpcSession.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace kestrow {

class LocalRpcConnection;

// Who is at the other end of an accepted connection, read with SO_PEERCRED at accept, before any
// byte of theirs was read.
struct RpcPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The peer process's start time (ProcessInfo), so a later look at the pid can tell whether it
    // still names the same process; absent when /proc did not tell. Read through `process`, so
    // it is the connecting process's even if that process exits and its pid is reused at once.
    std::optional<std::uint64_t> startTime;
    // The connecting process itself, held by its pidfd (taken with SO_PEERPIDFD at accept, or
    // pidfd_open right after on older kernels). Read later facts (executable path, stat)
    // through it rather than by pid. Null when the kernel gave no pidfd.
    std::shared_ptr<const ProcessHandle> process;

    bool operator==(const RpcPeer&) const = default;
};

// What one connection may cost the server, so that no single peer can stall or exhaust it.
struct LocalRpcLimits {
    // A new connection must send its hello within this time.
    std::chrono::milliseconds helloTimeout{5'000};
    // An established connection that has sent no call for this long, with none of its calls
    // (or of ours to it) still in flight, is closed; so is one whose queued replies have not
    // moved for this long. A call in flight may take as long as it needs (an approval waits for
    // the user). Short, so idle connections cannot keep the server's table full: a client makes
    // its calls at once and connects again for later ones.
    std::chrono::milliseconds idleTimeout{10'000};
    // Replies queued for a peer past which no more of its calls are read until it drains them:
    // a client that never reads then stops itself, instead of growing our memory.
    qint64 pauseReadingAtOutput = 4 << 20;
    // Replies queued past which the peer is cut off (a reply of a paused connection's calls
    // still in flight can add to the queue). One largest reply on top of 16 MiB, so a single
    // big reply (a long list) is never taken for a peer that stopped reading.
    qint64 maxPendingOutput = (qint64(16) << 20) + kMaxServerFrameLength;

    bool operator==(const LocalRpcLimits&) const = default;
};

// The one way out of a received call. Copies share one reply: the first reply() sends it, later
// ones do nothing. When the last copy goes away unanswered, an error reply is sent, so every
// call gets exactly one reply however the handler ends. Use it on the server's thread.
class RpcResponder final {
public:
    RpcResponder(LocalRpcConnection* connection, std::uint64_t id);

    // Sends the reply unless one was sent already or the connection is gone. Returns whether
    // this call sent it.
    bool reply(RpcOutcome outcome) const;
    bool isAnswered() const;
    std::uint64_t id() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Receives the calls of every admitted connection of a LocalRpcServer.
class LocalRpcHandler {
public:
    virtual ~LocalRpcHandler() = default;
    // A call from the client. Answer it through `responder`, now or later.
    virtual void handleCall(LocalRpcConnection& connection, const RpcCall& call, RpcResponder responder) = 0;
    // The connection closed (peer gone, protocol violation or server shut down); it is deleted
    // after this returns.
    virtual void connectionClosed(LocalRpcConnection& /*connection*/) {}
};

// One admitted client connection: a thin adapter between a socket and an RpcSession.
class LocalRpcConnection final : public QObject {
    Q_OBJECT

public:
    using CallCompletion = std::function<void(std::optional<RpcOutcome> outcome)>;

    // Takes ownership of the connected socket descriptor.
    LocalRpcConnection(int socketDescriptor, RpcPeer peer, LocalRpcHandler& handler, QObject* parent = nullptr);
    LocalRpcConnection(int socketDescriptor, RpcPeer peer, LocalRpcHandler& handler, const LocalRpcLimits& limits,
                       QObject* parent = nullptr);
    ~LocalRpcConnection() override;

    const RpcPeer& peer() const { return m_peer; }
    // Whether the client declared, in its hello, that it answers the approval callback.
    bool peerExportsApprovalCallback() const { return m_session.peerExportsApprovalCallback(); }
    bool isOpen() const { return !m_session.isClosed(); }
    // Whether the hello has arrived.
    bool isEstablished() const { return m_session.isEstablished(); }
    // Bytes of replies and calls not yet taken by the kernel.
    qint64 pendingOutput() const;
    // Whether reading the peer's calls waits for its pending output to drain.
    bool isReadingPaused() const { return m_readingPaused; }
    // Since when the connection has been idle: no call of its own or of ours in flight and no
    // reply waiting to go out, since its last call or our last reply (or since it was accepted).
    // nullopt while it is busy; a server that must make room closes the longest idle first.
    std::optional<std::chrono::steady_clock::time_point> idleSince() const;

    // Calls the client (the approval callback) while it may be waiting on one of its own calls.
    // `completion` runs exactly once on this thread: with the client's outcome, or with nullopt
    // when no reply came within `timeout` or the connection closed. Throws RpcTransportError
    // (notExported, notConnected) when the call cannot be sent at all.
    void call(const QString& method, std::optional<QByteArray> request, std::chrono::milliseconds timeout,
              CallCompletion completion);

    // Closes the connection; awaited callbacks complete with nullopt.
    void close();

private:
    friend class RpcResponder;
    struct PendingCall {
        CallCompletion completion;
        QTimer* timer = nullptr;
    };

    bool sendReply(std::uint64_t id, RpcOutcome outcome);
    void readAvailable();
    void dispatch(RpcMessage& message);
    void flush();
    // Sends what the kernel takes of the queued output without waiting; false when the
    // connection failed (and was shut down).
    bool sendPending();
    void writeReady();
    void setReadingPaused(bool paused);
    void finishCall(std::uint64_t id, std::optional<RpcOutcome> outcome);
    void shutDown();
    bool hasCallInFlight() const;
    void closeWithWarning(const QString& reason);
    void checkDeadline();
    void noteActivity();

    // The socket is driven with plain calls rather than through QLocalSocket: each turn of a
    // call then costs one recv and one send, with no size query or extra wake-ups between.
    int m_fd;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    // Bytes queued for the peer that the kernel has not taken yet, from m_outputOffset on.
    QByteArray m_output;
    qsizetype m_outputOffset = 0;
    QTimer* m_deadline;
    LocalRpcLimits m_limits;
    std::chrono::steady_clock::time_point m_lastActivity;
    // The last call received or reply sent; what idleness is measured from.
    std::chrono::steady_clock::time_point m_lastCall;
    bool m_readingPaused = false;
    bool m_idleDeadlineArmed = false;
    RpcSession m_session;
    RpcPeer m_peer;
    LocalRpcHandler& m_handler;
    std::map<std::uint64_t, PendingCall> m_pendingCalls;
    // Room for the messages of one read, kept for the next.
    std::vector<RpcMessage> m_messages;
    bool m_shutDown = false;
};

} // namespace kestrow
