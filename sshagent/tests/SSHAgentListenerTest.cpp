#include "sshagent/socket/SSHAgentListener.h"
#include "sshagent/socket/SSHAgentSocketIO.h"
#include "SSHAgentTestSupport.h"

#include "testing/AnotherUid.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kIdentities("\x00\x00\x00\x01\x0b", 5);
const QByteArray kEmptyAnswer("\x00\x00\x00\x05\x0c\x00\x00\x00\x00", 9);
const QByteArray kFailure("\x00\x00\x00\x01\x05", 5);

class SSHAgentListenerTest : public TempHomeTest {
protected:
    std::shared_ptr<FakeKeySource> keys = std::make_shared<FakeKeySource>();
    std::shared_ptr<SSHAgentRequestHandler> handler = makeHandler();
    QString socketPath = SSHAgentListener::defaultSocketPath(paths());

    std::shared_ptr<SSHAgentRequestHandler> makeHandler()
    {
        SSHAgentRequestHandlerDependencies d;
        d.keys = keys;
        d.peerFacts = std::make_shared<FakePeerFacts>();
        d.approvalProvider = std::make_shared<FakeSSHApprover>();
        d.passphraseProvider = std::make_shared<FakePassphrases>();
        return std::make_shared<SSHAgentRequestHandler>(std::move(d));
    }
    std::unique_ptr<SSHAgentListener> makeListener(std::chrono::milliseconds frameTimeout = 10s)
    {
        SSHAgentListenerOptions options{socketPath};
        options.frameTimeout = frameTimeout;
        return std::make_unique<SSHAgentListener>(handler, options);
    }
    // What the agent sends back before closing or going quiet (at most `bytes`).
    static QByteArray talk(int fd, const QByteArray& request, qsizetype bytes, std::chrono::milliseconds wait = 2s)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        EXPECT_TRUE(SSHAgentSocketIO::writeAll(fd, request, deadline));
        return SSHAgentSocketIO::readExact(fd, bytes, deadline).value_or(QByteArray("<nothing>"));
    }
    static bool closedByAgent(int fd, std::chrono::milliseconds wait = 3s)
    {
        return !SSHAgentSocketIO::readExact(fd, 1, std::chrono::steady_clock::now() + wait).has_value();
    }
};

TEST_F(SSHAgentListenerTest, BindsAPrivateSocketOnceAndRemovesItOnStop)
{
    auto listener = makeListener();
    ASSERT_TRUE(listener->start());
    EXPECT_FALSE(listener->isSocketActivated());
    EXPECT_TRUE(listener->start()); // a second start opens nothing new
    struct stat socketStat {};
    ASSERT_EQ(::stat(socketPath.toLocal8Bit().constData(), &socketStat), 0);
    EXPECT_TRUE(S_ISSOCK(socketStat.st_mode));
    EXPECT_EQ(socketStat.st_mode & 0777, 0600u);
    struct stat dirStat {};
    ASSERT_EQ(::stat(paths().kestrowDir().toLocal8Bit().constData(), &dirStat), 0);
    EXPECT_EQ(dirStat.st_mode & 0777, 0700u);

    // A second agent on the same path is refused while the first answers.
    auto second = makeListener();
    EXPECT_FALSE(second->bindSocket());

    listener->stop();
    EXPECT_FALSE(QFileInfo::exists(socketPath));
}

TEST_F(SSHAgentListenerTest, ReplacesAStaleSocketButNotAFile)
{
    {
        auto stale = makeListener();
        ASSERT_TRUE(stale->start());
        // Leave the socket file behind as a crashed agent would.
        ::close(::dup(0));
    }
    // The stop removed it; make a stale one by binding and closing without unlinking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.toLocal8Bit().constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    auto listener = makeListener();
    EXPECT_TRUE(listener->start());
    listener->stop();

    QFile regular(socketPath);
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    EXPECT_FALSE(makeListener()->bindSocket());
    EXPECT_TRUE(QFileInfo(socketPath).isFile());
}

TEST_F(SSHAgentListenerTest, HostileFramesOverARealSocket)
{
    auto listener = makeListener(300ms);
    ASSERT_TRUE(listener->start());
    struct Row {
        const char* name;
        QByteArray bytes;
        bool answered; // a failure reply and the connection stays usable, else closed without reply
    };
    QByteArray atLimit("\x00\x03\xff\xff\xf0", 5);
    atLimit += QByteArray(0x3FFFF - 1, 'x');
    const Row rows[] = {
        {"at the limit", atLimit, true},
        {"unknown type", QByteArray("\x00\x00\x00\x02\xf0\x01", 6), true},
        {"over the limit", QByteArray("\x00\x04\x00\x00\x0b", 5), false},
        {"zero length", QByteArray(4, '\0'), false},
        {"torn header", QByteArray("\x00\x00", 2), false},
        {"torn body", QByteArray("\x00\x00\x00\x09\x0d\x00", 6), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SSHAgentSocketIO::FileDescriptor fd(SSHAgentSocketIO::connectUnix(socketPath));
        ASSERT_TRUE(fd.isValid());
        if (row.answered) {
            EXPECT_EQ(talk(fd.get(), row.bytes, kFailure.size()), kFailure);
            EXPECT_EQ(talk(fd.get(), kIdentities, kEmptyAnswer.size()), kEmptyAnswer);
        } else {
            ASSERT_TRUE(SSHAgentSocketIO::writeAll(fd.get(), row.bytes, std::chrono::steady_clock::now() + 2s));
            EXPECT_TRUE(closedByAgent(fd.get()));
        }
    }
}

TEST_F(SSHAgentListenerTest, TwoRequestsInOneWriteAreAnsweredInOrder)
{
    auto listener = makeListener();
    ASSERT_TRUE(listener->start());
    SSHAgentSocketIO::FileDescriptor fd(SSHAgentSocketIO::connectUnix(socketPath));
    EXPECT_EQ(
        talk(fd.get(), kIdentities + QByteArray("\x00\x00\x00\x01\x11", 5), kEmptyAnswer.size() + kFailure.size()),
        kEmptyAnswer + kFailure);
}

// A connection that keeps asking is served past the idle timeout: every reply starts its idle
// time anew. One that connected just after it and sent nothing shows when the timeout has passed.
TEST_F(SSHAgentListenerTest, AnActiveConnectionIsNotCutAtTheIdleTimeout)
{
    SSHAgentListenerOptions options{socketPath};
    options.idleTimeout = 300ms;
    SSHAgentListener listener(handler, options);
    ASSERT_TRUE(listener.start());
    SSHAgentSocketIO::FileDescriptor active(SSHAgentSocketIO::connectUnix(socketPath));
    ASSERT_TRUE(active.isValid());
    EXPECT_EQ(talk(active.get(), kIdentities, kEmptyAnswer.size()), kEmptyAnswer);
    SSHAgentSocketIO::FileDescriptor quiet(SSHAgentSocketIO::connectUnix(socketPath));
    ASSERT_TRUE(quiet.isValid());

    // Until the quiet one is closed, the active one's first idle deadline has gone by too.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    int answers = 0;
    for (;;) {
        pollfd pfd{quiet.get(), POLLIN, 0};
        if (::poll(&pfd, 1, 20) > 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the quiet connection was never closed";
        ASSERT_EQ(talk(active.get(), kIdentities, kEmptyAnswer.size()), kEmptyAnswer)
            << "after " << answers << " answers";
        ++answers;
    }
    EXPECT_TRUE(closedByAgent(quiet.get()));
    EXPECT_EQ(talk(active.get(), kIdentities, kEmptyAnswer.size()), kEmptyAnswer);
}

// Connects to the agent socket given, sends a request and reports what came back: 0 for end
// of stream or a reset, 12 when the agent answered, 11 when it could not connect.
KESTROW_TEST_PEER("ssh-agent-other-uid", [](const QStringList& args) {
    const int fd = SSHAgentSocketIO::connectUnix(args.value(0));
    if (fd < 0)
        return 11;
    // The agent may already have closed the connection: a refused write must fail, not end
    // the peer with SIGPIPE.
    (void)!::send(fd, kIdentities.constData(), size_t(kIdentities.size()), MSG_NOSIGNAL);
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    ::close(fd);
    return got <= 0 ? 0 : 12;
});

TEST_F(SSHAgentListenerTest, PeerOfAnotherUidIsClosedBeforeAnyByteIsRead)
{
    const AnotherUidCommand another = anotherUidCommand();
    if (another.prefix.isEmpty())
        GTEST_SKIP() << "cannot start a peer under another uid: " << another.unavailable.toStdString();
    auto listener = makeListener();
    ASSERT_TRUE(listener->start());
    // The socket is 0600 in a 0700 directory, so another user could not even reach it; open
    // both up here to show that the uid check alone also refuses such a peer.
    ::chmod(paths().home().toLocal8Bit().constData(), 0755);
    ::chmod(paths().kestrowDir().toLocal8Bit().constData(), 0755);
    ::chmod(socketPath.toLocal8Bit().constData(), 0666);
    const QString name = QStringLiteral("ssh-agent-other-uid");
    QProcess peer;
    peer.setProcessEnvironment(peerEnvironment(name));
    peer.setProcessChannelMode(QProcess::ForwardedChannels);
    peer.start(another.prefix.front(),
               another.prefix.mid(1) + QStringList{peerProgram()} + peerArguments(name, {socketPath}));
    ASSERT_TRUE(peer.waitForFinished(60'000));
    ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(peer.exitCode(), 0) << "11: no connect, 12: the agent answered";
}

TEST_F(SSHAgentListenerTest, StopEndsOpenConnections)
{
    auto listener = makeListener();
    ASSERT_TRUE(listener->start());
    SSHAgentSocketIO::FileDescriptor fd(SSHAgentSocketIO::connectUnix(socketPath));
    EXPECT_EQ(talk(fd.get(), kIdentities, kEmptyAnswer.size()), kEmptyAnswer);
    listener->stop();
    EXPECT_TRUE(closedByAgent(fd.get()));
}

} // namespace
