#pragma once

#include "platform/FrameReader.h"
#include "platform/RpcMessage.h"
#include "platform/RpcTransportError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <memory_resource>
#include <set>
#include <vector>

namespace kestrow {

// The protocol state of one local RPC connection, as a function of bytes: received bytes go in,
// whole messages come out, and every message to send is appended to an output buffer that the
// socket adapter drains. It holds no socket, timer or thread, so the same core serves the
// server, the client, unit tables and the fuzzer.
//
// Rules it enforces (docs/bridge-protocol.md):
//  - the client's first message is a hello; the server answers it with a welcome (queued by
//    receive()); nothing else may come before, and neither comes twice;
//  - each side numbers its own calls 1, 2, 3 ... and answers every call it receives exactly once;
//    a call whose id is still awaiting its reply is a violation; a reply to an id that is not
//    awaited (the caller gave up) is dropped;
//  - the server may call the client only when the client's hello exported the approval callback.
// A violation throws RpcTransportError(protocolViolation or frameTooLarge) and closes the
// session for good: every later receive() throws the same way and nothing more is sent.
class RpcSession final {
public:
    enum class Role { server, client };

    // Each direction has its own frame bound: what a client sends is bounded tightly
    // (kMaxClientFrameLength), what the server sends more widely (kMaxServerFrameLength), so the
    // server reads with the first and writes with the second, and the client the other way round.
    explicit RpcSession(Role role);
    // Explicit bounds, for tests: frames read above `maxReadFrameLength` close the session, and a
    // message to send above `maxWriteFrameLength` is refused as frameTooLarge (or, for a reply,
    // replaced by an error reply).
    RpcSession(Role role, std::uint32_t maxReadFrameLength, std::uint32_t maxWriteFrameLength);
    RpcSession(RpcSession&&) = default;
    // Assigning would hand the ids to a set of another pool, which is about to go.
    RpcSession& operator=(RpcSession&&) = delete;

    Role role() const { return m_role; }

    // Feeds received bytes; returns the whole messages they complete, in order. A hello and a
    // welcome are returned too, after the session has acted on them.
    std::vector<RpcMessage> receive(QByteArrayView bytes);
    // The same, appending the messages to `messages` (whose room a caller may keep using).
    void receive(QByteArrayView bytes, std::vector<RpcMessage>& messages);

    // Client: the first message, sent once.
    void sendHello(bool exportsApprovalCallback);

    // Queues a call and returns its id. Throws RpcTransportError(notConnected) before the hello
    // (client) or before the peer's hello (server) and after close; on the server,
    // RpcTransportError(notExported) when the client exports no approval callback.
    std::uint64_t sendCall(const QString& method, std::optional<QByteArray> request);

    // Queues the reply to a received call. Answers false and sends nothing when no received call
    // with that id awaits its reply (it was answered already, or the session is closed). An
    // outcome must carry exactly one of response and error; anything else is sent as an error.
    bool sendReply(std::uint64_t id, RpcOutcome outcome);

    // Stops awaiting the reply to one of our calls (the caller timed out); a late reply is dropped.
    void abandonCall(std::uint64_t id);

    // The bytes queued for the peer, emptied by the call.
    QByteArray takeOutput();
    // Hands back a buffer taken from takeOutput() once its bytes are sent, so the next message is
    // written into its room rather than into a fresh allocation. A large one is let go.
    void recycleOutput(QByteArray&& sent);
    bool hasOutput() const { return !m_output.isEmpty(); }

    // Our calls still awaiting their reply, and the peer's calls still awaiting ours.
    using Ids = std::pmr::set<std::uint64_t>;
    const Ids& awaitedReplies() const { return m_awaitedReplies; }
    const Ids& unansweredCalls() const { return m_unansweredCalls; }

    // Server: whether the client declared that it answers the approval callback.
    bool peerExportsApprovalCallback() const { return m_peerExportsCallback; }
    // Both handshake messages have been seen (client: the welcome arrived; server: the hello).
    bool isEstablished() const { return m_state == State::established; }
    bool isClosed() const { return m_state == State::closed; }
    // Marks the session closed (the socket went away); pending ids are kept for the adapter to fail.
    void close() { m_state = State::closed; }

private:
    enum class State { awaitingHandshake, established, closed };

    void handle(RpcMessage& message);
    void decodeAndHandle(QByteArrayView payload, std::vector<RpcMessage>& messages);
    void queue(const RpcMessage& message);
    [[noreturn]] void fail(RpcTransportErrorCode code);

    Role m_role;
    State m_state = State::awaitingHandshake;
    bool m_helloSent = false;
    bool m_peerExportsCallback = false;
    std::uint64_t m_nextId = 1;
    FrameReader m_reader;
    std::uint32_t m_maxReadFrameLength;
    // The method name of the last call received, shared with the next call naming it.
    QString m_knownMethod;
    std::uint32_t m_maxWriteFrameLength;
    QByteArray m_output;
    // Every call adds an id to one of these and its reply takes it out again: their nodes come
    // from a pool of the session's own, so a call's round trip allocates none.
    // The pool is held by pointer so that a session can be moved with its ids (a moved set
    // keeps the pool it allocates from).
    std::unique_ptr<std::pmr::unsynchronized_pool_resource> m_idNodes =
        std::make_unique<std::pmr::unsynchronized_pool_resource>();
    Ids m_awaitedReplies{m_idNodes.get()};
    Ids m_unansweredCalls{m_idNodes.get()};
};

} // namespace kestrow
