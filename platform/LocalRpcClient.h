#pragma once

#include "platform/RpcSession.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrow {

class RpcReplyStream;

// Where a response read while it arrives comes from (LocalRpcClient::call with a reader).
class RpcResponseSource {
public:
    // Up to `room` (3 or more) further bytes of the response into `into`; 0 once it has ended.
    // Throws RpcTransportError as the call does.
    virtual qsizetype read(char* into, qsizetype room) = 0;

protected:
    ~RpcResponseSource() = default;
};

// The client end of the local RPC: a blocking connection for a process that makes one call at a
// time (the command-line tool, the application's ping of the bridge, tests). It needs no event
// loop; every wait is bounded. While a call waits for its reply, calls from the server (the
// approval callback) are answered on the calling thread through the call handler.
// Not thread-safe: use one client per thread.
class LocalRpcClient final {
public:
    using CallHandler = std::function<RpcOutcome(const RpcCall& call)>;

    struct Options {
        // Bound on connecting and on the handshake that follows.
        std::chrono::milliseconds connectTimeout{2'000};
        // Answers the server's calls. With a handler the client declares, once in its hello,
        // that it exports the approval callback; without one it declares that it does not, and
        // a server's call is answered with an error.
        CallHandler callHandler;
    };

    // Connects and completes the handshake. Throws RpcTransportError: connectFailed (no server),
    // connectTimedOut, refused (closed by the server, as for a peer it does not admit).
    LocalRpcClient(const QString& socketPath, Options options);
    explicit LocalRpcClient(const QString& socketPath) : LocalRpcClient(socketPath, Options{}) {}
    ~LocalRpcClient();
    LocalRpcClient(const LocalRpcClient&) = delete;
    LocalRpcClient& operator=(const LocalRpcClient&) = delete;

    // Sends one call and waits at most `timeout` for its reply, answering server calls
    // meanwhile. Returns the reply's outcome (response bytes or the server's error object).
    // Throws RpcTransportError: timedOut (the connection stays usable; a late reply is dropped),
    // disconnected, protocolViolation or frameTooLarge (the connection is then closed).
    RpcOutcome call(const QString& method, std::optional<QByteArray> request, std::chrono::milliseconds timeout);

    // The same for a reply that may be large: one in the server's own form hands its response
    // to `reader` while it arrives (RpcReplyStream), so it is never held whole, and `streamed`
    // is set; the outcome is then a success with no bytes. The reader may stop before the end:
    // the rest is read and dropped. It may be called more than once (a frame that begins as the
    // reply does but is another message), each time on a response of its own, and only its last
    // call read the reply: it must act on what it read only once this returns. A reply in any
    // other form comes back as call() gives it.
    using ResponseReader = std::function<void(RpcResponseSource& source)>;
    RpcOutcome call(const QString& method, std::optional<QByteArray> request, std::chrono::milliseconds timeout,
                    const ResponseReader& reader, bool& streamed);

    bool isConnected() const { return m_fd >= 0; }
    // Whether the server has already closed the connection (it closes one that sent no call for
    // a while); asking never waits. A call sent on it would never reach the server, so the
    // caller connects again instead.
    bool serverHasClosed() const;
    void close();

private:
    using Clock = std::chrono::steady_clock;

    void writeOutput(Clock::time_point deadline);
    // Sends a call and returns its id.
    std::uint64_t startCall(const QString& method, std::optional<QByteArray> request, Clock::time_point deadline);
    // Reads once (waiting until the deadline) and feeds the session; false on timeout.
    bool readSome(Clock::time_point deadline, std::vector<RpcMessage>& messages);
    // Receives the next bytes into m_received (waiting until the deadline); false on timeout.
    bool receive(Clock::time_point deadline);
    // Feeds the session and answers its calls; the outcome of the reply to `id` if it came.
    std::optional<RpcOutcome> deliver(QByteArrayView bytes, std::uint64_t id, std::chrono::milliseconds timeout);
    class StreamedResponse;
    void answer(const RpcCall& call);
    [[noreturn]] void failAndClose(RpcTransportErrorCode code, int osError = 0);

    int m_fd = -1;
    // The last read filled its buffer, so more bytes probably wait in the kernel.
    bool m_moreWaiting = false;
    // Bytes received and not yet fed anywhere, from m_receivedAt on.
    QByteArray m_received;
    qsizetype m_receivedAt = 0;
    Options m_options;
    RpcSession m_session{RpcSession::Role::client};
    // Room for the messages of one read, kept for the next call.
    std::vector<RpcMessage> m_messages;
};

} // namespace kestrow
