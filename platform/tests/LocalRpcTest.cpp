#include "platform/Files.h"
#include "platform/FrameWriter.h"
#include "platform/LocalRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcTransportError.h"

#include "testing/PeerProcess.h"
#include "testing/ServerThread.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrow;
using namespace std::chrono_literals;

namespace {

constexpr auto kCallTimeout = 10s;
const QString kCallback = QStringLiteral("requestApprovalWithPrompt:command:itemLabel:field:reply:");

// A handler with a few methods that exercise every path of a reply.
class TestHandler final : public LocalRpcHandler {
public:
    std::atomic<int> closedConnections{0};
    std::atomic<pid_t> lastPeerPid{0};

    // How many dispatched calls carried this request, so a test can show a call never arrived.
    int dispatchedWith(const QByteArray& request)
    {
        const std::lock_guard lock(m_dispatchedMutex);
        return int(std::count(m_dispatched.cbegin(), m_dispatched.cend(), request));
    }

    void handleCall(LocalRpcConnection& connection, const RpcCall& call, RpcResponder responder) override
    {
        lastPeerPid = connection.peer().pid;
        const QByteArray request = call.request.value_or(QByteArray());
        {
            const std::lock_guard lock(m_dispatchedMutex);
            m_dispatched.push_back(request);
        }
        if (call.method == u"echo:") {
            responder.reply(RpcOutcome::success(request));
        } else if (call.method == u"slow:") {
            // Replies later from the event loop, as a handler waiting on an approval does.
            QTimer::singleShot(request.toInt(), &connection,
                               [responder, request] { responder.reply(RpcOutcome::success(request)); });
        } else if (call.method == u"ask:") {
            // Asks the client's approval callback and answers with what it said.
            try {
                connection.call(kCallback, request, std::chrono::milliseconds(request.isEmpty() ? 5000 : 300),
                                [responder](std::optional<RpcOutcome> outcome) {
                                    if (!outcome)
                                        responder.reply(RpcOutcome::failure({"test", 2, "no answer", {}}));
                                    else
                                        responder.reply(RpcOutcome::success("callback said " +
                                                                            outcome->response.value_or("error")));
                                });
            } catch (const RpcTransportError& error) {
                responder.reply(RpcOutcome::failure({"test", 3, error.message(), {}}));
            }
        } else if (call.method == u"sized:") {
            // As many bytes as the request names: a reply far larger than its call, as a list's is.
            responder.reply(RpcOutcome::success(QByteArray(request.toLongLong(), 'r')));
        } else if (call.method == u"fail:") {
            responder.reply(RpcOutcome::failure({"com.kestrow.bridge.xpc", -1, "refused", "notAuthorized"}));
        } else if (call.method == u"throw:") {
            throw std::runtime_error("handler bug");
        }
        // Any other method: the responder goes away unanswered.
    }
    void connectionClosed(LocalRpcConnection&) override { ++closedConnections; }

private:
    std::mutex m_dispatchedMutex;
    std::vector<QByteArray> m_dispatched;
};

// Waits (bounded) until the condition holds.
bool becomesTrue(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 10'000);
}

// The test handler's server on a thread of its own with an event loop, so blocking clients can
// run on others.
class ServerThread {
public:
    template <typename F>
    auto runOnServer(F function)
    {
        return m_thread.run(std::move(function));
    }

    explicit ServerThread(QString path, LocalRpcServer::AdmissionRule admission = {},
                          const std::optional<LocalRpcServer::Limits>& limits = std::nullopt)
        : m_thread(std::move(path), m_handler, [&](LocalRpcServer& listening) {
              listening.setAdmissionRule(std::move(admission));
              if (limits)
                  listening.setLimits(*limits);
          })
    {}

    // Waits (bounded) until the server has as many open connections as expected.
    bool waitForConnections(qsizetype expected)
    {
        return QTest::qWaitFor([&] { return runOnServer([&] { return server().connectionCount(); }) == expected; },
                               5'000);
    }

    TestHandler& handler() { return m_handler; }
    LocalRpcServer& server() { return m_thread.server(); }

private:
    TestHandler m_handler;
    kestrow::testing::RpcServerThread m_thread;
};

} // namespace

namespace {

// The address of the Unix socket at `path`.
sockaddr_un unixAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), std::min(size_t(native.size()), sizeof address.sun_path - 1));
    return address;
}

// Holds a server's loop (it accepts and reads nothing) until released, and releases it on every
// way out of a test, before the server it holds is gone, so the server thread never stays held.
class HeldLoop {
public:
    explicit HeldLoop(ServerThread& server)
    {
        QMetaObject::invokeMethod(
            &server.server(), [released = m_promise.get_future().share()] { released.wait(); }, Qt::QueuedConnection);
    }
    ~HeldLoop() { release(); }
    HeldLoop(const HeldLoop&) = delete;
    HeldLoop& operator=(const HeldLoop&) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_promise.set_value();
    }

private:
    std::promise<void> m_promise;
    bool m_released = false;
};

// A raw socket peer that sends whatever bytes a test wants, for hostile input.
class RawPeer {
public:
    explicit RawPeer(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = unixAddress(path);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawPeer() { close(); }
    int fd() const { return m_fd; }
    void send(const QByteArray& bytes) { ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // True when the server closed the connection (EOF), reading and discarding what came first.
    bool closedByServer()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got == 0)
                return true;
            if (got < 0)
                return errno == ECONNRESET;
        }
    }

private:
    int m_fd = -1;
};

QByteArray hello(bool exports = false)
{
    return FrameWriter::encode(encodeRpcMessage(RpcHello{1, exports}));
}

QByteArray callFrame(std::uint64_t id, const char* method, const QByteArray& request)
{
    return FrameWriter::encode(encodeRpcMessage(RpcCall{id, QString::fromLatin1(method), request}));
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

class LocalRpcTest : public kestrow::testing::TempHomeTest {
protected:
    QString socketPath() const { return LocalRpcServer::defaultSocketPath(paths()); }
};

} // namespace

TEST_F(LocalRpcTest, ServesCallsOverTheBridgeSocketWithPrivateModes)
{
    ServerThread server(socketPath());
    EXPECT_EQ(socketPath(), home.path() + QStringLiteral("/.kestrow/bridge.sock"));
    EXPECT_EQ(modeOf(paths().kestrowDir()), 0700u);
    EXPECT_EQ(modeOf(socketPath()), 0600u);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    LocalRpcClient client(socketPath());
    EXPECT_EQ(client.call("echo:", QByteArray("{\"x\":1}"), kCallTimeout), RpcOutcome::success("{\"x\":1}"));
    EXPECT_EQ(client.call("echo:", std::nullopt, kCallTimeout), RpcOutcome::success(""));
    EXPECT_EQ(client.call("fail:", QByteArray(), kCallTimeout),
              RpcOutcome::failure({"com.kestrow.bridge.xpc", -1, "refused", "notAuthorized"}));
    // A handler that forgets to reply, or throws, still answers exactly once, with an error.
    const RpcOutcome dropped = client.call("unknown:", QByteArray(), kCallTimeout);
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->domain, "com.kestrow.rpc");
    EXPECT_TRUE(client.call("throw:", QByteArray(), kCallTimeout).error);
    EXPECT_EQ(server.handler().lastPeerPid, ::getpid());
}

TEST_F(LocalRpcTest, ConcurrentClientsEachGetTheirOwnReplies)
{
    ServerThread server(socketPath());
    constexpr int kClients = 8;
    constexpr int kCalls = 150;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            LocalRpcClient client(socketPath());
            for (int i = 0; i < kCalls; ++i) {
                const QByteArray payload = QByteArray::number(c) + ':' + QByteArray::number(i);
                // Every fifth call waits in the server's event loop, so replies to different
                // clients interleave.
                const char* method = i % 5 == 0 ? "slow:" : "echo:";
                const QByteArray request = i % 5 == 0 ? QByteArray::number(i % 3) : payload;
                if (client.call(method, request, kCallTimeout) != RpcOutcome::success(request))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : clients)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(server.waitForConnections(0));
    EXPECT_EQ(server.handler().closedConnections, kClients);
}

TEST_F(LocalRpcTest, ApprovalCallbackIsAnsweredWhileTheCallWaits)
{
    ServerThread server(socketPath());
    QList<RpcCall> seen;
    LocalRpcClient::Options options;
    options.callHandler = [&](const RpcCall& call) {
        seen.append(call);
        return RpcOutcome::success("yes to " + call.request.value_or(""));
    };
    LocalRpcClient client(socketPath(), options);
    EXPECT_EQ(client.call("ask:", QByteArray("prompt"), kCallTimeout),
              RpcOutcome::success("callback said yes to prompt"));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, kCallback);
    // The connection carries on normally afterwards.
    EXPECT_EQ(client.call("echo:", QByteArray("after"), kCallTimeout), RpcOutcome::success("after"));

    // A client that declared no export is never called back: the server is told so locally.
    LocalRpcClient plain(socketPath());
    const RpcOutcome refused = plain.call("ask:", QByteArray("prompt"), kCallTimeout);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message, RpcTransportError(RpcTransportErrorCode::notExported).message());
}

TEST_F(LocalRpcTest, ServerStopsWaitingForASlowCallbackAndStillReplies)
{
    ServerThread server(socketPath());
    LocalRpcClient::Options options;
    options.callHandler = [](const RpcCall&) {
        QThread::msleep(600); // longer than the server's 300 ms bound for this call
        return RpcOutcome::success("late");
    };
    LocalRpcClient client(socketPath(), options);
    // The late answer is dropped by the server; the call gets its one reply, the timeout's.
    EXPECT_EQ(client.call("ask:", QByteArray("short"), kCallTimeout),
              RpcOutcome::failure({"test", 2, "no answer", {}}));
    EXPECT_EQ(client.call("echo:", QByteArray("still fine"), kCallTimeout), RpcOutcome::success("still fine"));
}

TEST_F(LocalRpcTest, ClientWaitsAreBounded)
{
    ServerThread server(socketPath());
    LocalRpcClient client(socketPath());
    try {
        client.call("slow:", QByteArray("1500"), 100ms);
        FAIL() << "expected a timeout";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::timedOut);
    }
    // The late reply to the abandoned call is dropped; the next call gets its own reply.
    EXPECT_EQ(client.call("slow:", QByteArray("1600"), kCallTimeout), RpcOutcome::success("1600"));

    // Nobody listening: connecting fails at once.
    const QString missing = home.path() + QStringLiteral("/none.sock");
    try {
        LocalRpcClient absent(missing);
        FAIL() << "expected connectFailed";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::connectFailed);
    }

    // A socket that listens but never answers the hello: the connect bound holds.
    const QString silentPath = home.path() + QStringLiteral("/silent.sock");
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unixAddress(silentPath);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    try {
        LocalRpcClient stalled(silentPath, LocalRpcClient::Options{200ms, {}});
        FAIL() << "expected connectTimedOut";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::connectTimedOut);
    }
    ::close(silent);
}

TEST_F(LocalRpcTest, HostilePeersAreClosedWhileOthersAreServedWithoutLoss)
{
    ServerThread server(socketPath());
    // A well-behaved client keeps calling for the whole test; it must lose no reply.
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, lost{0};
    std::thread steady([&] {
        LocalRpcClient client(socketPath());
        while (!stop) {
            const QByteArray payload = QByteArray::number(served.load());
            try {
                if (client.call("echo:", payload, kCallTimeout) == RpcOutcome::success(payload))
                    ++served;
                else
                    ++lost;
            } catch (const RpcTransportError&) {
                ++lost;
                return;
            }
        }
    });

    const struct {
        const char* name;
        QByteArray bytes;
    } closing[] = {
        {"oversized frame", hello() + QByteArray("\x00\x10\x00\x01", 4) + QByteArray(1000, 'x')},
        {"garbage frame", hello() + FrameWriter::encode("{not json")},
        {"call before hello", callFrame(1, "echo:", "x")},
        {"duplicate pending id", hello() + callFrame(1, "slow:", "2000") + callFrame(1, "echo:", "x")},
    };
    for (const auto& row : closing) {
        SCOPED_TRACE(row.name);
        RawPeer peer(socketPath());
        peer.send(row.bytes);
        EXPECT_TRUE(peer.closedByServer());
    }

    TestHandler& handler = server.handler();
    {
        // A torn frame: half a call, then the peer hangs up. Nothing is dispatched.
        const int closedBefore = handler.closedConnections;
        {
            RawPeer torn(socketPath());
            const QByteArray call = callFrame(1, "echo:", "torn");
            torn.send(hello() + call.first(call.size() / 2));
            QThread::msleep(50);
            EXPECT_EQ(handler.dispatchedWith("torn"), 0);
        }
        EXPECT_TRUE(becomesTrue([&] { return handler.closedConnections > closedBefore; }));
        EXPECT_EQ(handler.dispatchedWith("torn"), 0);
    }
    {
        // Disconnect mid-call ("0200": a request the steady client never sends): the call was
        // dispatched once, and the handler's later reply finds the connection gone.
        const int closedBefore = handler.closedConnections;
        {
            RawPeer leaving(socketPath());
            leaving.send(hello() + callFrame(1, "slow:", "0200"));
            EXPECT_TRUE(becomesTrue([&] { return handler.dispatchedWith("0200") == 1; }));
        }
        EXPECT_TRUE(becomesTrue([&] { return handler.closedConnections > closedBefore; }));
        QThread::msleep(400); // the slow reply fires into the closed connection meanwhile
        EXPECT_EQ(handler.dispatchedWith("0200"), 1);
    }

    EXPECT_TRUE(server.waitForConnections(1)); // only the steady client is left
    stop = true;
    steady.join();
    EXPECT_GT(served, 0);
    EXPECT_EQ(lost, 0);
}

TEST_F(LocalRpcTest, StaleSocketIsReplacedButALiveServerOrAnotherFileIsNot)
{
    // A socket file left by a server that crashed.
    files::ensurePrivateDirectory(paths().kestrowDir());
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = unixAddress(socketPath());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    {
        ServerThread server(socketPath());
        LocalRpcClient client(socketPath());
        EXPECT_TRUE(client.call("echo:", QByteArray("a"), kCallTimeout).isSuccess());

        TestHandler other;
        LocalRpcServer second(socketPath(), other);
        try {
            second.listen();
            FAIL() << "expected addressInUse";
        } catch (const RpcTransportError& error) {
            EXPECT_EQ(error.code(), RpcTransportErrorCode::addressInUse);
        }
        EXPECT_TRUE(client.call("echo:", QByteArray("b"), kCallTimeout).isSuccess());
    }
    EXPECT_FALSE(QFile::exists(socketPath())); // removed by the server that bound it

    QFile file(socketPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    TestHandler handler;
    LocalRpcServer server(socketPath(), handler);
    EXPECT_THROW(server.listen(), RpcTransportError);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
}

TEST_F(LocalRpcTest, AdmissionRuleSeesThePeerBeforeAnyByte)
{
    std::atomic<int> asked{0};
    std::atomic<bool> admit{false};
    RpcPeer seen;
    ServerThread server(socketPath(), [&](const RpcPeer& peer) {
        ++asked;
        seen = peer;
        return admit.load();
    });
    try {
        LocalRpcClient refused(socketPath());
        FAIL() << "expected refused";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::refused);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.pid, ::getpid());
    EXPECT_EQ(seen.uid, ::geteuid());
    EXPECT_TRUE(seen.startTime.has_value());
    admit = true;
    LocalRpcClient admitted(socketPath());
    EXPECT_TRUE(admitted.call("echo:", QByteArray("in"), kCallTimeout).isSuccess());
}

KESTROW_TEST_PEER("rpc-echo-client", [](const QStringList& args) {
    if (args.value(1) == QStringLiteral("as-nobody") && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 3;
    try {
        LocalRpcClient client(args.value(0));
        return client.call("echo:", QByteArray("from peer"), kCallTimeout) == RpcOutcome::success("from peer") ? 0 : 1;
    } catch (const RpcTransportError& error) {
        return error.code() == RpcTransportErrorCode::refused ? 20 : 2;
    }
});

TEST_F(LocalRpcTest, PeerCredentialsNameTheCallingProcess)
{
    ServerThread server(socketPath());
    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("rpc-echo-client")));
    peer.setProcessChannelMode(QProcess::ForwardedChannels);
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("rpc-echo-client"), {socketPath()}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    const pid_t pid = pid_t(peer.processId());
    ASSERT_TRUE(peer.waitForFinished(30'000));
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_EQ(server.handler().lastPeerPid, pid);
}

TEST_F(LocalRpcTest, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    ServerThread server(socketPath());
    // Open the walls for this test only, so the other user can reach the socket at all; the
    // SO_PEERCRED check is what must stop it.
    ::chmod(QFile::encodeName(home.path()).constData(), 0755);
    ::chmod(QFile::encodeName(paths().kestrowDir()).constData(), 0755);
    ::chmod(QFile::encodeName(socketPath()).constData(), 0666);
    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("rpc-echo-client")));
    peer.setProcessChannelMode(QProcess::ForwardedChannels);
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("rpc-echo-client"),
                                               {socketPath(), QStringLiteral("as-nobody")}));
    ASSERT_TRUE(peer.waitForFinished(30'000));
    EXPECT_EQ(peer.exitCode(), 20);
    EXPECT_EQ(server.handler().lastPeerPid, 0);
}

namespace {

// A well-behaved client calling echo on its own thread for as long as it lives; every call must
// get its reply within `timeout`, so a server whose loop stalls for longer shows up as lost.
class SteadyClient {
public:
    SteadyClient(const QString& path, std::chrono::milliseconds timeout)
        : m_thread([this, path, timeout] {
              try {
                  LocalRpcClient client(path);
                  while (!m_stop) {
                      const QByteArray payload = QByteArray::number(served.load());
                      if (client.call("echo:", payload, timeout) == RpcOutcome::success(payload))
                          ++served;
                      else
                          ++lost;
                  }
              } catch (const RpcTransportError&) {
                  ++lost;
              }
          })
    {}
    ~SteadyClient() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits (bounded) until at least `count` more calls were served.
    bool waitForMore(int count)
    {
        const int target = served + count;
        (void)QTest::qWaitFor([&] { return served >= target || lost != 0; }, 30'000);
        return served >= target;
    }

    std::atomic<int> served{0}, lost{0};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One call frame whose object carries `extraKeys` members besides the call's own.
QByteArray callWithManyKeys(int extraKeys, bool repeatOne)
{
    QByteArray json = R"({"type":"call","id":1,"method":"echo:","request":"bWFueQ==")";
    for (int i = 0; i < extraKeys; ++i)
        json += ",\"k" + QByteArray::number(i, 36) + "\":0";
    if (repeatOne)
        json += ",\"k0\":1";
    json += "}";
    return FrameWriter::encode(json);
}

} // namespace

TEST_F(LocalRpcTest, FrameOfAHundredThousandKeysNeverStallsOtherClients)
{
    ServerThread server(socketPath());
    // Ten seconds per call, generous for a loaded sanitized build: the quadratic key check kept
    // the loop busy for twenty without sanitizers, minutes with them.
    SteadyClient steady(socketPath(), 10s);
    ASSERT_TRUE(steady.waitForMore(1));
    for (const bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "a key repeated: refused" : "distinct keys: answered");
        const QByteArray frame = callWithManyKeys(100'000, repeated);
        ASSERT_LT(frame.size(), qsizetype(kMaxClientFrameLength));
        RawPeer peer(socketPath());
        peer.send(hello() + frame);
        const QByteArray expected = FrameWriter::encode(encodeRpcMessage(RpcWelcome{})) +
                                    FrameWriter::encode(encodeRpcMessage(RpcReply{1, RpcOutcome::success("many")}));
        if (!repeated) {
            QByteArray got(expected.size(), '\0');
            ASSERT_EQ(::recv(peer.fd(), got.data(), size_t(got.size()), MSG_WAITALL), got.size());
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_TRUE(peer.closedByServer());
        }
        EXPECT_TRUE(steady.waitForMore(3));
    }
    steady.stop();
    EXPECT_EQ(steady.lost, 0);
}

TEST_F(LocalRpcTest, ClientThatNeverReadsIsPausedThenCutOff)
{
    LocalRpcServer::Limits limits;
    limits.connection.pauseReadingAtOutput = 256 * 1024;
    limits.connection.maxPendingOutput = 1024 * 1024;
    limits.connection.idleTimeout = 500ms;
    ServerThread server(socketPath(), {}, limits);
    SteadyClient steady(socketPath(), 10s);

    // Calls of 16 KiB each, sent as fast as the socket takes them, never reading a reply.
    RawPeer flood(socketPath());
    flood.send(hello());
    const QByteArray call = callFrame(1, "echo:", QByteArray(16 * 1024, 'x'));
    const int flags = ::fcntl(flood.fd(), F_GETFL);
    ::fcntl(flood.fd(), F_SETFL, flags | O_NONBLOCK);
    constexpr qint64 kOffered = 256ll << 20; // what an unbounded server would take and echo
    qint64 accepted = 0;
    std::uint64_t id = 1;
    for (auto blockedSince = std::chrono::steady_clock::now(); accepted < kOffered;) {
        const QByteArray frame = callFrame(id, "echo:", QByteArray(16 * 1024, 'x'));
        const ssize_t sent = ::send(flood.fd(), frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        if (sent == frame.size()) {
            accepted += sent;
            ++id;
            blockedSince = std::chrono::steady_clock::now();
            continue;
        }
        if (sent > 0) { // a partial frame: finish it blocking, the stream must stay whole
            ::fcntl(flood.fd(), F_SETFL, flags);
            const ssize_t rest =
                ::send(flood.fd(), frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
            ::fcntl(flood.fd(), F_SETFL, flags | O_NONBLOCK);
            if (rest <= 0)
                break; // cut off meanwhile
            accepted += frame.size();
            ++id;
            continue;
        }
        if (errno != EAGAIN || std::chrono::steady_clock::now() - blockedSince > 2s)
            break; // the server stopped reading us (or closed us)
        QThread::msleep(5);
    }
    // Paused once its replies pass the bound: the server took a few MiB at most, not all.
    EXPECT_LT(accepted, 16ll << 20);
    ::fcntl(flood.fd(), F_SETFL, flags);
    // Still not reading, it is closed once the idle bound passes with its output stuck.
    EXPECT_TRUE(server.waitForConnections(1));
    EXPECT_TRUE(flood.closedByServer());
    EXPECT_TRUE(steady.waitForMore(3));
    steady.stop();
    EXPECT_EQ(steady.lost, 0);
}

// Opens `count` connections to the socket and holds them, sending nothing, until told to stop
// on stdin; prints how many the server had closed by then.
KESTROW_TEST_PEER("rpc-idle-flood", [](const QStringList& args) {
    const int count = args.value(1).toInt();
    sockaddr_un address = unixAddress(args.value(0));
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A full backlog answers EAGAIN at once; count the attempt and move on.
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            sockets.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    std::printf("ready %zu\n", sockets.size());
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    int closed = 0;
    for (const int fd : sockets) {
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        closed += got == 0 || (got < 0 && errno != EAGAIN) ? 1 : 0;
    }
    // Give the descriptors back before the process ends: with the table full, the sanitizers'
    // own checks at exit (which need a pipe) fail and abort the run before the report is out.
    for (const int fd : sockets)
        ::close(fd);
    std::printf("closed %d of %zu\n", closed, sockets.size());
    std::fflush(stdout);
    return 0;
});

TEST_F(LocalRpcTest, TwoThousandIdleConnectionsLeaveANewClientServedAtOnce)
{
    // A descriptor table the flood can fill, as the default 1024 of a desktop session is.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    LocalRpcServer::Limits limits;
    limits.connection.helloTimeout = 1s;
    ServerThread server(socketPath(), {}, limits);
    QProcess flood;
    flood.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("rpc-idle-flood")));
    flood.start(
        kestrow::testing::peerProgram(),
        kestrow::testing::peerArguments(QStringLiteral("rpc-idle-flood"), {socketPath(), QStringLiteral("2000")}));
    ASSERT_TRUE(flood.waitForStarted(10'000));
    ASSERT_TRUE(flood.waitForReadyRead(60'000));
    const QByteArray ready = flood.readLine().trimmed();
    ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString();

    // At most one process's share is held for the flood; the rest were closed at accept.
    EXPECT_LE(server.runOnServer([&] { return server.server().connectionCount(); }),
              qsizetype(limits.maxConnectionsPerProcess));
    // A new client connects, says hello and is served within its two-second connect bound.
    LocalRpcClient client(socketPath());
    EXPECT_EQ(client.call("echo:", QByteArray("served"), kCallTimeout), RpcOutcome::success("served"));
    // The flood's held connections never said hello and are closed after the hello bound.
    EXPECT_TRUE(server.waitForConnections(1));
    flood.write("stop\n");
    ASSERT_TRUE(flood.waitForFinished(30'000));
    const QByteArray report = flood.readAllStandardOutput().trimmed();
    EXPECT_EQ(report, "closed " + ready.sliced(6) + " of " + ready.sliced(6))
        << "the flood ended with " << flood.exitCode() << ": " << flood.readAllStandardError().toStdString();
}

namespace {

// True while the thread `tid` of this process waits in connect().
bool waitsInConnect(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readLine();
    return line.left(line.indexOf(' ')).toLong() == SYS_connect;
}

} // namespace

TEST_F(LocalRpcTest, AClientWaitsForRoomInAFullBacklogWithinItsConnectBound)
{
    // The fillers and the clients are all this process; none may be refused for its share.
    LocalRpcServer::Limits limits;
    limits.maxConnectionsPerProcess = 1000;
    limits.maxConnections = 1000;
    ServerThread server(socketPath(), {}, limits);
    std::future<RpcOutcome> served;
    // The server's loop held, nothing is accepted: connections queue until the backlog is full.
    HeldLoop held(server);
    std::vector<int> queued;
    const auto closeQueued = qScopeGuard([&] {
        for (const int fd : queued)
            ::close(fd);
    });
    sockaddr_un address = unixAddress(socketPath());
    int lastError = 0;
    while (queued.size() < 1000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        queued.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            lastError = errno;
            break;
        }
    }
    ASSERT_EQ(lastError, EAGAIN) << "the backlog never filled";

    // Its bound passing while the server takes nobody, a client has timed out, not been refused.
    LocalRpcClient::Options brief;
    brief.connectTimeout = 200ms;
    try {
        LocalRpcClient client(socketPath(), brief);
        ADD_FAILURE() << "connected through a full backlog";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::connectTimedOut);
    }

    // One with time to spare waits in connect, is taken once the server accepts, and is served.
    std::atomic<pid_t> caller{0};
    served = std::async(std::launch::async, [&] {
        caller = ::gettid();
        LocalRpcClient::Options patient;
        patient.connectTimeout = 60s;
        LocalRpcClient client(socketPath(), patient);
        return client.call("echo:", QByteArray("served"), kCallTimeout);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller != 0 && waitsInConnect(caller); }, 10'000));
    held.release();
    EXPECT_EQ(served.get(), RpcOutcome::success("served"));
}

// Connects and exits at once, before the server can have looked at it.
KESTROW_TEST_PEER("rpc-connect-and-exit", [](const QStringList& args) {
    sockaddr_un address = unixAddress(args.value(0));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1;
});

KESTROW_TEST_PEER("sleep", [](const QStringList&) {
    QThread::sleep(30);
    return 0;
});

TEST_F(LocalRpcTest, APidReusedBeforeAcceptIsNotTakenForThePeer)
{
    std::atomic<int> asked{0};
    RpcPeer seen;
    ServerThread server(socketPath(), [&](const RpcPeer& peer) {
        ++asked;
        seen = peer;
        return true;
    });
    // Hold the server's loop so the connection waits, unaccepted, while its pid changes hands.
    HeldLoop held(server);

    QProcess first;
    qint64 firstPid = 0;
    QObject::connect(&first, &QProcess::started, [&] { firstPid = first.processId(); });
    first.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("rpc-connect-and-exit")));
    first.start(kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments(QStringLiteral("rpc-connect-and-exit"), {socketPath()}));
    ASSERT_TRUE(first.waitForFinished(30'000));
    ASSERT_EQ(first.exitCode(), 0);

    // Hand the pid to a new process: the kernel gives the next fork ns_last_pid + 1.
    QProcess second;
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (firstPid > 1 && lastPid.open(QIODevice::WriteOnly)) {
        lastPid.write(QByteArray::number(firstPid - 1));
        lastPid.close();
        second.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("sleep")));
        second.start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments(QStringLiteral("sleep"), {}));
        ASSERT_TRUE(second.waitForStarted(10'000));
    }
    held.release();
    (void)QTest::qWaitFor([&] { return asked != 0; }, 5'000);
    ASSERT_EQ(asked, 1);
    if (second.processId() != firstPid) {
        second.kill();
        second.waitForFinished();
        GTEST_SKIP() << "could not hand the pid to a new process (needs write access to ns_last_pid)";
    }
    // Expected: the start time of the process now holding the pid, read with bash, is not the peer's.
    QProcess stat;
    stat.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("cut -d' ' -f22 /proc/%1/stat").arg(firstPid)});
    ASSERT_TRUE(stat.waitForFinished(10'000));
    const std::uint64_t impostorStart = stat.readAll().trimmed().toULongLong();
    ASSERT_GT(impostorStart, 0u);

    EXPECT_EQ(seen.pid, firstPid);
    EXPECT_NE(seen.startTime, std::optional<std::uint64_t>(impostorStart));
    EXPECT_EQ(seen.startTime, std::nullopt); // the peer is gone; nothing of it is left to read
    if (seen.process) {
        EXPECT_FALSE(seen.process->isAlive());
    }
    second.kill();
    second.waitForFinished();
}

TEST_F(LocalRpcTest, RepliesMayBeFarLargerThanCallsOverTheRealSocket)
{
    ServerThread server(socketPath());
    LocalRpcClient client(socketPath());
    // Tens of MiB through base64 and the JSON reader take a while under the sanitizers.
    constexpr auto kBigCallTimeout = 120s;

    // Twelve times what a client may send arrives whole.
    const RpcOutcome big = client.call("sized:", "12582912", kBigCallTimeout);
    ASSERT_TRUE(big.response);
    EXPECT_EQ(big.response->size(), 12'582'912);
    EXPECT_EQ(big.response->count('r'), 12'582'912);
    // 50,331,621 bytes make a reply frame of 67,108,865 bytes, one past 64 MiB: the caller gets
    // the transport's error, and the connection lives on.
    EXPECT_EQ(client.call("sized:", "50331621", kBigCallTimeout),
              RpcOutcome::failure({"com.kestrow.rpc", 0, "The reply exceeds the frame limit", std::nullopt}));
    EXPECT_EQ(client.call("echo:", "after", kCallTimeout), RpcOutcome::success("after"));

    // A call past 1 MiB is refused before a byte of it is sent; the connection is still usable.
    try {
        client.call("echo:", QByteArray(786'396, 'q'), kCallTimeout);
        ADD_FAILURE() << "a call past 1 MiB was sent";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::frameTooLarge);
    }
    EXPECT_EQ(client.call("echo:", "still", kCallTimeout), RpcOutcome::success("still"));
    EXPECT_EQ(server.handler().dispatchedWith(QByteArray(786'396, 'q')), 0);

    // A raw peer's call of exactly 1 MiB (white space after the object) is served; one byte more
    // closes the connection unanswered.
    const QByteArray call = encodeRpcMessage(RpcCall{1, "echo:", "bound"});
    {
        RawPeer peer(socketPath());
        peer.send(hello() + FrameWriter::encode(call + QByteArray(1'048'576 - call.size(), ' ')));
        const QByteArray expected = FrameWriter::encode(encodeRpcMessage(RpcWelcome{})) +
                                    FrameWriter::encode(encodeRpcMessage(RpcReply{1, RpcOutcome::success("bound")}));
        QByteArray got(expected.size(), '\0');
        ASSERT_EQ(::recv(peer.fd(), got.data(), size_t(got.size()), MSG_WAITALL), got.size());
        EXPECT_EQ(got, expected);
    }
    {
        RawPeer peer(socketPath());
        peer.send(hello() +
                  FrameWriter::encode(call + QByteArray(1'048'577 - call.size(), ' '), kMaxServerFrameLength));
        EXPECT_TRUE(peer.closedByServer());
    }
}

TEST_F(LocalRpcTest, ALargeReplyIsHandedToItsReaderWhileItArrives)
{
    ServerThread server(socketPath());
    LocalRpcClient::Options options;
    options.callHandler = [](const RpcCall& call) {
        return RpcOutcome::success("yes to " + call.request.value_or(""));
    };
    LocalRpcClient client(socketPath(), options);
    constexpr auto kBigCallTimeout = 120s;
    // 12 MiB of 'r' in pieces no larger than the reader's room, none of them the whole reply.
    qsizetype total = 0, pieces = 0, largest = 0, others = 0;
    const auto readAll = [&](RpcResponseSource& source) {
        char room[40'000];
        total = pieces = largest = others = 0;
        while (const qsizetype got = source.read(room, sizeof room)) {
            ++pieces;
            total += got;
            largest = std::max(largest, got);
            others += got - std::count(room, room + got, 'r');
        }
    };
    bool streamed = false;
    EXPECT_EQ(client.call("sized:", "12582912", kBigCallTimeout, readAll, streamed), RpcOutcome::success(QByteArray()));
    EXPECT_TRUE(streamed);
    EXPECT_EQ(total, 12'582'912);
    EXPECT_EQ(others, 0);
    EXPECT_LE(largest, 40'000);
    EXPECT_GE(pieces, 12'582'912 / 40'000);
    // A reader that stops after one piece: the rest is read past, and the connection goes on.
    const auto readOne = [&](RpcResponseSource& source) {
        char room[3];
        total = source.read(room, sizeof room);
    };
    EXPECT_EQ(client.call("sized:", "1000000", kBigCallTimeout, readOne, streamed), RpcOutcome::success(QByteArray()));
    EXPECT_TRUE(streamed);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(client.call("echo:", "after", kCallTimeout), RpcOutcome::success("after"));
    // The server's callback comes first and is answered; the reply then streams.
    EXPECT_EQ(client.call("ask:", "prompt", kCallTimeout, readAll, streamed), RpcOutcome::success(QByteArray()));
    EXPECT_TRUE(streamed);
    EXPECT_EQ(total, qsizetype(QByteArray("callback said yes to prompt").size()));
    // An error reply is no stream: it comes back as it always does.
    total = -1;
    EXPECT_EQ(client.call("sized:", "50331621", kBigCallTimeout, readAll, streamed),
              RpcOutcome::failure({"com.kestrow.rpc", 0, "The reply exceeds the frame limit", std::nullopt}));
    EXPECT_FALSE(streamed);
    EXPECT_EQ(total, -1); // the reader was never called
    EXPECT_EQ(client.call("echo:", "still", kCallTimeout), RpcOutcome::success("still"));
}

TEST_F(LocalRpcTest, OneReplyLargerThanTheStallBoundIsNotTakenForAStalledPeer)
{
    // 13,000,000 bytes make a reply of 17,333,373 bytes, more than 16 MiB, sent to a peer that
    // reads it only a while later: it is waited for, not cut off.
    ServerThread server(socketPath());
    RawPeer peer(socketPath());
    peer.send(hello() + callFrame(1, "sized:", "13000000"));
    EXPECT_TRUE(becomesTrue([&] { return server.handler().dispatchedWith("13000000") == 1; }));
    QThread::msleep(200);
    const QByteArray welcome = FrameWriter::encode(encodeRpcMessage(RpcWelcome{}));
    QByteArray head(welcome.size() + 24, '\0');
    ASSERT_EQ(::recv(peer.fd(), head.data(), size_t(head.size()), MSG_WAITALL), head.size());
    EXPECT_EQ(head, welcome + QByteArray("\x01\x08\x7c\x7d"
                                         R"({"id":1,"response":")",
                                         24));
    QByteArray rest(17'333'373 - 20, '\0');
    ASSERT_EQ(::recv(peer.fd(), rest.data(), size_t(rest.size()), MSG_WAITALL), rest.size());
    EXPECT_TRUE(rest.endsWith(R"(","type":"reply"})"));
    EXPECT_EQ(QByteArray::fromBase64(rest.chopped(17)), QByteArray(13'000'000, 'r'));
    // The connection is still served.
    peer.send(callFrame(2, "echo:", "next"));
    const QByteArray next = FrameWriter::encode(encodeRpcMessage(RpcReply{2, RpcOutcome::success("next")}));
    QByteArray got(next.size(), '\0');
    ASSERT_EQ(::recv(peer.fd(), got.data(), size_t(got.size()), MSG_WAITALL), got.size());
    EXPECT_EQ(got, next);
}

namespace {

// Whether the server has closed the peer's connection, asking without waiting (the peer has read
// everything the server sent before).
bool closedNow(const RawPeer& peer)
{
    char byte;
    const ssize_t got = ::recv(peer.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

TEST_F(LocalRpcTest, AFullTableMakesRoomByClosingTheLongestIdleConnectionNeverABusyOne)
{
    LocalRpcServer::Limits limits;
    limits.maxConnections = 4;
    limits.maxConnectionsPerProcess = 8;
    ServerThread server(socketPath(), {}, limits);
    const QByteArray welcome = FrameWriter::encode(encodeRpcMessage(RpcWelcome{}));
    const auto readWelcome = [&](RawPeer& peer) {
        QByteArray got(welcome.size(), '\0');
        ASSERT_EQ(::recv(peer.fd(), got.data(), size_t(got.size()), MSG_WAITALL), got.size());
    };

    // The oldest connection waits for a slow call; the other three said hello and idle, oldest first.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 4; ++i) {
        peers.push_back(std::make_unique<RawPeer>(socketPath()));
        peers.back()->send(hello() + (i == 0 ? callFrame(1, "slow:", "3000") : QByteArray()));
        readWelcome(*peers.back());
        ASSERT_TRUE(server.waitForConnections(i + 1));
        QThread::msleep(20);
    }

    // A newcomer takes the place of the longest idle one, which is not the busy one.
    LocalRpcClient client(socketPath());
    EXPECT_EQ(client.call("echo:", QByteArray("room"), kCallTimeout), RpcOutcome::success("room"));
    EXPECT_TRUE(peers[1]->closedByServer());
    EXPECT_FALSE(closedNow(*peers[0]));
    EXPECT_FALSE(closedNow(*peers[2]));
    EXPECT_FALSE(closedNow(*peers[3]));
    const QByteArray slowReply = FrameWriter::encode(encodeRpcMessage(RpcReply{1, RpcOutcome::success("3000")}));
    QByteArray got(slowReply.size(), '\0');
    ASSERT_EQ(::recv(peers[0]->fd(), got.data(), size_t(got.size()), MSG_WAITALL), got.size());
    EXPECT_EQ(got, slowReply);

    // When every connection is busy, the newcomer is the one refused.
    peers.clear();
    client.close();
    ASSERT_TRUE(server.waitForConnections(0));
    for (int i = 0; i < 4; ++i) {
        peers.push_back(std::make_unique<RawPeer>(socketPath()));
        peers.back()->send(hello() + callFrame(1, "slow:", "3000"));
        readWelcome(*peers.back());
    }
    ASSERT_TRUE(server.waitForConnections(4));
    try {
        LocalRpcClient refused(socketPath());
        refused.call("echo:", QByteArray("x"), kCallTimeout);
        ADD_FAILURE() << "served with every connection busy";
    } catch (const RpcTransportError&) {}
    for (auto& peer : peers)
        EXPECT_FALSE(closedNow(*peer));
}

TEST_F(LocalRpcTest, AConnectionThatSendsNoCallIsClosedAfterTheIdleBoundEvenIfItTrickles)
{
    LocalRpcServer::Limits limits;
    limits.connection.idleTimeout = 300ms;
    ServerThread server(socketPath(), {}, limits);

    RawPeer quiet(socketPath());
    quiet.send(hello());
    // Bytes of a call that never completes do not count as a call.
    RawPeer trickling(socketPath());
    trickling.send(hello());
    const QByteArray partial = callFrame(1, "echo:", QByteArray(64, 'x'));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (qsizetype i = 0; i + 1 < partial.size() && !stop; ++i) {
            trickling.send(partial.mid(i, 1));
            QThread::msleep(150); // the whole frame would take longer than the read bound below
        }
    });
    // A call that takes longer than the bound keeps its connection; once answered, it idles anew.
    RawPeer waiting(socketPath());
    waiting.send(hello() + callFrame(1, "slow:", "900"));

    EXPECT_TRUE(quiet.closedByServer());
    EXPECT_TRUE(trickling.closedByServer()); // long before its last byte would have gone
    stop = true;
    trickle.join();
    const QByteArray expected = FrameWriter::encode(encodeRpcMessage(RpcWelcome{})) +
                                FrameWriter::encode(encodeRpcMessage(RpcReply{1, RpcOutcome::success("900")}));
    QByteArray got(expected.size(), '\0');
    ASSERT_EQ(::recv(waiting.fd(), got.data(), size_t(got.size()), MSG_WAITALL), got.size());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(waiting.closedByServer());
    EXPECT_TRUE(server.waitForConnections(0));
}
