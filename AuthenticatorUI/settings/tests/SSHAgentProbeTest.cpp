// "Active" means an agent answers on the socket: the real OpenSSH agent does, and a stale socket
// file, a listener that never answers, a peer that answers something else or a plain file do not.
#include "AuthenticatorUI/settings/SSHAgentProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace kestrow {
namespace {

// Binds a listening Unix socket at `path` and returns its descriptor, which the caller closes.
// Closing does not remove the socket file, and the stale case below relies on that.
int listenOn(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, because only the bytes of the path are copied in and the terminating NUL has to be
    // there already.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0)
        ADD_FAILURE() << "cannot listen on " << path.toStdString();
    return fd;
}

// A peer that reads the request and answers `reply`.
void answerOnce(int listener, QByteArray reply)
{
    // Blocks until the probe connects, so this has to run on a thread of its own.
    const int peer = ::accept(listener, nullptr, nullptr);
    std::array<char, 5> request{};
    // MSG_WAITALL gathers all five bytes even if they arrive in pieces.
    ASSERT_EQ(::recv(peer, request.data(), request.size(), MSG_WAITALL), 5);
    // The request is a four-byte length of 1 and one type byte. The size is passed explicitly
    // because the literal starts with NUL bytes, which would otherwise end it at once.
    EXPECT_EQ(QByteArray(request.data(), 5), QByteArray("\0\0\0\x01\x0b", 5));
    ::send(peer, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL);
    ::close(peer);
}

TEST(SSHAgentProbe, TheOpenSSHAgentAnswers)
{
    const QString agent = QStandardPaths::findExecutable(QStringLiteral("ssh-agent"));
    if (agent.isEmpty())
        GTEST_SKIP() << "ssh-agent is not installed";
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("agent.sock"));
    QProcess process;
    // -D keeps the agent in the foreground, so kill() below reaches the agent itself and not a
    // parent that has already exited. -a makes it listen on the test's own socket.
    process.start(agent, {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    ASSERT_TRUE(process.waitForStarted());
    // A started process is not yet a listening one, so the test waits for the socket file before
    // it probes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 5'000)) << "ssh-agent never listened";
    EXPECT_TRUE(sshAgentAnswers(socket));
    process.kill();
    process.waitForFinished();
}

TEST(SSHAgentProbe, ASocketWithNoAgentBehindItIsNotActive)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.sock"));
    EXPECT_FALSE(sshAgentAnswers(missing));

    const QString plain = dir.filePath(QStringLiteral("plain.sock"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(sshAgentAnswers(plain));

    // The file of an agent that went away.
    const QString stale = dir.filePath(QStringLiteral("stale.sock"));
    ::close(listenOn(stale));
    // Without the leftover file this would only repeat the missing socket case.
    ASSERT_TRUE(QFileInfo::exists(stale));
    EXPECT_FALSE(sshAgentAnswers(stale));

    // Someone listens but never accepts or answers: the bound ends the wait.
    const QString silent = dir.filePath(QStringLiteral("silent.sock"));
    // The kernel completes the connection from the listen queue without an accept, so the probe
    // gets as far as waiting for an answer, and only its 200 ms bound ends that.
    const int listener = listenOn(silent);
    EXPECT_FALSE(sshAgentAnswers(silent, 200ms));
    ::close(listener);
}

TEST(SSHAgentProbe, OnlyACompleteIdentitiesAnswerCounts)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool answers;
    };
    // Only the first reply has both the expected type byte and all of its content: a length of 5
    // covers the type and four more bytes. The one cut short also announces 5, but sends 3 before
    // the peer closes.
    const Case cases[] = {
        {"no keys", QByteArray("\0\0\0\x05\x0c\0\0\0\0", 9), true},
        {"failure", QByteArray("\0\0\0\x01\x05", 5), false},
        {"another answer", QByteArray("\0\0\0\x05\x06\0\0\0\0", 9), false},
        {"cut short", QByteArray("\0\0\0\x05\x0c\0\0", 7), false},
        {"absurd length", QByteArray("\x7f\0\0\x05\x0c\0\0\0\0", 9), false},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path for each case, since the previous socket file is still there after its close and
        // binding to it again would fail.
        const QString path = dir.filePath(QStringLiteral("peer%1.sock").arg(n++));
        const int listener = listenOn(path);
        // The probe blocks this thread, so the peer answers from another, with its own copy of the
        // reply.
        std::thread peer(answerOnce, listener, c.reply);
        // A non-fatal check, so that the join below is still reached; destroying a thread that was
        // not joined would end the whole program.
        EXPECT_EQ(sshAgentAnswers(path), c.answers);
        peer.join();
        ::close(listener);
    }
}

} // namespace
} // namespace kestrow
