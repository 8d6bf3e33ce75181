/*
 * Runs a listener manager on the socket in a temporary home and checks who gets an answer. For the
 * end-to-end cases a child process connects as the client while this process's event loop serves
 * it, and the child's exit code carries the outcome back. The handler's call count then shows
 * whether the request got past the admission check. Other cases skip the socket and pass
 * hand-built peers or plain paths to the manager's own checks.
 */
#include "BridgeHost/listener/XPCListenerManager.h"

#include "bridge/BridgeRpcClient.h"
#include "platform/ProcessInfo.h"
#include "platform/RpcTransportError.h"
#include "testing/ProcStartTime.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Answers ping with fixed bytes and every other method with nothing; counts the calls.
class PingOnlyHandler final : public KestrowBridgeXPCProtocol {
public:
    // Shared by all managers of one test and not reset between them, so a later check compares
    // against the calls already counted.
    int calls = 0;
    void ping(Reply reply) override
    {
        ++calls;
        reply(QByteArray("pong from host"), std::nullopt);
    }
// Both reply arguments are empty, so such an answer cannot be mistaken for the pong bytes, yet the
// call still shows up in the count.
#define KESTROW_UNUSED_METHOD(name)                                                                                    \
    void name(const QByteArray&, Reply reply) override                                                                 \
    {                                                                                                                  \
        ++calls;                                                                                                       \
        reply(std::nullopt, std::nullopt);                                                                             \
    }
    // ping is written out above because its signature differs: it takes no request bytes.
    KESTROW_UNUSED_METHOD(status)
    KESTROW_UNUSED_METHOD(unlock)
    KESTROW_UNUSED_METHOD(lock)
    KESTROW_UNUSED_METHOD(getOTP)
    KESTROW_UNUSED_METHOD(getPassword)
    KESTROW_UNUSED_METHOD(getAPIKey)
    KESTROW_UNUSED_METHOD(getCertificate)
    KESTROW_UNUSED_METHOD(getNote)
    KESTROW_UNUSED_METHOD(getSSH)
    KESTROW_UNUSED_METHOD(list)
    KESTROW_UNUSED_METHOD(auditVerify)
    KESTROW_UNUSED_METHOD(exportAccounts)
    KESTROW_UNUSED_METHOD(addItem)
    KESTROW_UNUSED_METHOD(updateItem)
    KESTROW_UNUSED_METHOD(deleteItem)
#undef KESTROW_UNUSED_METHOD
};

// Exit codes of the client peer.
constexpr int kAnswered = 0;
// Kept apart from kOtherFailure so that a test expecting a refusal does not pass on wrong bytes or
// an unrelated transport error.
constexpr int kClosedWithoutReply = 3;
constexpr int kOtherFailure = 4;

// Runs in the child process. The first argument is the socket path; value(0) gives an empty string
// if it is missing instead of failing on the index.
int pingBridge(const QStringList& arguments)
{
    try {
        BridgeRpcClient client(arguments.value(0));
        const auto result = client.ping();
        return result.response == QByteArray("pong from host") ? kAnswered : kOtherFailure;
    } catch (const RpcTransportError& error) {
        // A peer that is turned away may see either code, so both count as a close without reply.
        return error.code() == RpcTransportErrorCode::refused || error.code() == RpcTransportErrorCode::disconnected
                   ? kClosedWithoutReply
                   : kOtherFailure;
    }
}

// Registers pingBridge under the name that runClient passes to peerEnvironment and peerArguments;
// the strings must stay the same.
KESTROW_TEST_PEER("bridge-ping", pingBridge);

// Googletest builds a new fixture for each test, so the handler's count starts at 0 there. The
// handler is a member and thus outlives the managers, which are locals of the test bodies.
class XPCListenerManagerTest : public TempHomeTest {
protected:
    QString socketPath() const { return LocalRpcServer::defaultSocketPath(paths()); }

    // Runs the peer client against the socket while the event loop serves it.
    int runClient()
    {
        QProcess client;
        client.setProcessEnvironment(peerEnvironment(QStringLiteral("bridge-ping"), home.environment()));
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(peerProgram(), peerArguments(QStringLiteral("bridge-ping"), {socketPath()}));
        const QDeadlineTimer deadline(60'000);
        // A plain blocking wait would starve the server, whose socket is served by this same
        // process. The loop therefore alternates up to 20 ms of event handling with a wait of up
        // to 5 ms, until the child ends or 60 seconds pass.
        while (client.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            client.waitForFinished(5);
        }
        // The exit code means nothing after a crash, so a crash is reported here and not left to
        // the code comparison.
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        return client.exitCode();
    }

    PingOnlyHandler handler;
};

} // namespace

TEST_F(XPCListenerManagerTest, TheConfiguredToolIsAdmittedAndAnyOtherExecutableIsClosedWithoutReply)
{
    {
        // The test executable plays the installed tool.
        XPCListenerManager manager(handler, peerProgram(), {}, socketPath());
        manager.start();
        EXPECT_TRUE(manager.isRunning());
        EXPECT_FALSE(manager.isSocketActivated());
        EXPECT_EQ(runClient(), kAnswered);
        EXPECT_EQ(handler.calls, 1);
    }
    // No stop() was called: the destructor alone has to remove the socket file, which lets the
    // next manager take the same path.
    EXPECT_FALSE(QFile::exists(socketPath()));
    {
        // Client program, handler and socket path are as before; only the configured tool differs,
        // so the other outcome comes from the executable check.
        XPCListenerManager manager(handler, QStringLiteral("/opt/kestrow/libexec/kestrow"), {}, socketPath());
        manager.start();
        EXPECT_EQ(runClient(), kClosedWithoutReply);
        EXPECT_EQ(handler.calls, 1); // the refused peer never reached the handler
    }
}

// A pid can be reused, so the start time is needed to tell one process from a later one. The peer
// here is the test process and the configured tool is its own executable, so the path matches and
// the start time alone decides.
TEST_F(XPCListenerManagerTest, APidWhoseStartTimeChangedIsRefused)
{
    XPCListenerManager manager(handler, QCoreApplication::applicationFilePath(), {}, socketPath());
    const auto startTime = kestrow::testing::startTimeReadByAwk(::getpid());
    ASSERT_TRUE(startTime);
    RpcPeer peer{::getpid(), ::getuid(), ::getgid(), startTime, nullptr};
    EXPECT_TRUE(manager.isAllowedClient(peer));
    // A difference of one unit is enough to refuse; there is no tolerance.
    peer.startTime = *startTime + 1;
    EXPECT_FALSE(manager.isAllowedClient(peer));
    // An unknown start time is refused too, not waved through as unverifiable.
    peer.startTime = std::nullopt;
    EXPECT_FALSE(manager.isAllowedClient(peer));
}

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry a capture. A
// test has to clear it before installing captureLine.
QStringList capturedLines;
void captureLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLines.append(message);
}

} // namespace

TEST_F(XPCListenerManagerTest, AFloodOfRefusedPeersWritesAFewLinesNotOnePerPeer)
{
    XPCListenerManager manager(handler, QStringLiteral("/opt/kestrow/libexec/kestrow"), {}, socketPath());
    const auto startTime = kestrow::testing::startTimeReadByAwk(::getpid());
    ASSERT_TRUE(startTime);
    const RpcPeer peer{::getpid(), ::getuid(), ::getgid(), startTime, nullptr};
    capturedLines.clear();
    // The fatal assertion comes before this line and only non-fatal checks follow until the old
    // handler is restored, so a failed check cannot leave the capture installed.
    const QtMessageHandler previous = qInstallMessageHandler(captureLine);
    for (int i = 0; i < 2000; ++i)
        EXPECT_FALSE(manager.isAllowedClient(peer));
    qInstallMessageHandler(previous);
    const qsizetype refusals = capturedLines.filter(QStringLiteral("Refused a bridge connection")).size();
    EXPECT_LE(refusals, 3) << capturedLines.join(u'\n').toStdString();
}

TEST_F(XPCListenerManagerTest, OneOwnerOfTheSocket)
{
    XPCListenerManager first(handler, peerProgram(), {}, socketPath());
    first.start();
    first.start(); // a second start is a no-op
    XPCListenerManager second(handler, peerProgram(), {}, socketPath());
    // The second manager must fail with addressInUse while the first goes on serving, which the
    // client run below confirms.
    try {
        second.start();
        FAIL() << "two hosts listen on one socket";
    } catch (const RpcTransportError& error) {
        EXPECT_EQ(error.code(), RpcTransportErrorCode::addressInUse);
    }
    EXPECT_TRUE(QFile::exists(socketPath())); // the live host's socket was not unlinked
    EXPECT_EQ(runClient(), kAnswered);
    first.stop();
    // This is the object whose start() threw above, so a failed start must leave it able to start
    // later.
    second.start(); // free again once the first stopped
    EXPECT_TRUE(second.isRunning());
    EXPECT_EQ(runClient(), kAnswered);
}

TEST(XPCListenerManagerPathRule, TrustedClientPaths)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // a/b serves as the root, a/bc shares its text as a prefix without lying inside it, and
    // opt/libexec holds the configured tool.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a/b/sub")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("a/bc")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("opt/libexec")));
    // The files stay empty, as the rule is about where a caller lies and what it is called.
    for (const char* file : {"a/b/kestrow", "a/b/sub/kestrow", "a/b/Kestrow", "a/bc/kestrow", "opt/libexec/kestrow"}) {
        QFile f(root + QLatin1Char('/') + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/opt/libexec/kestrow"), root + QStringLiteral("/link-to-tool")));
    const QString tool = root + QStringLiteral("/opt/libexec/kestrow");
    const QStringList roots{root + QStringLiteral("/a/b")};
    const struct {
        const char* name;
        QString caller;
        QStringList roots;
        bool trusted;
    } cases[] = {
        {"the tool itself", tool, {}, true},
        {"the tool through . and ..", root + QStringLiteral("/opt/./libexec/../libexec/kestrow"), {}, true},
        {"the tool through a symlink", root + QStringLiteral("/link-to-tool"), {}, true},
        {"kestrow directly in a root", root + QStringLiteral("/a/b/kestrow"), roots, true},
        {"kestrow in a subfolder of a root", root + QStringLiteral("/a/b/sub/kestrow"), roots, true},
        {"Kestrow in another case", root + QStringLiteral("/a/b/Kestrow"), roots, false},
        {"a root's prefix without its slash", root + QStringLiteral("/a/bc/kestrow"), roots, false},
        {"a root's tool with no roots configured", root + QStringLiteral("/a/b/kestrow"), {}, false},
        {"another program", QStringLiteral("/usr/bin/bash"), roots, false},
        {"an empty path", QString(), roots, false},
    };
    // For example, "/a/bc/kestrow" begins with the root "/a/b", but the next character is "c" and
    // not a slash, so it must be refused, while "/a/b/sub/kestrow" passes.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(XPCListenerManager::isTrustedClientPath(row.caller, tool, row.roots), row.trusted);
    }
    EXPECT_FALSE(XPCListenerManager::ownTeamIdentifier());
}
