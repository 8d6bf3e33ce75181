#include "bridge/BridgeRpcClient.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow {
namespace {

// A listening Unix socket at `path`, as the service manager creates it for a socket unit.
int listeningSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

// Starts the real executable the way systemd starts a socket-activated service: the socket as
// descriptor 3, LISTEN_FDS=1, the unit's descriptor name, and LISTEN_PID set to the child's own
// pid after the fork.
class ActivatedRole {
public:
    ActivatedRole(const testing::TempHome& home, const QString& role, const QString& descriptorName, int socket)
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("KESTROW_ROLE"), role);
        environment.insert(QStringLiteral("LISTEN_FDS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("LISTEN_FDNAMES"), descriptorName);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([socket] {
            ::dup2(socket, 3); // dup2 clears close-on-exec on the copy
            char pid[32];
            std::snprintf(pid, sizeof(pid), "%d", static_cast<int>(::getpid()));
            ::setenv("LISTEN_PID", pid, 1);
        });
        m_process.start(QStringLiteral(KESTROW_EXECUTABLE_PATH), {});
    }
    ~ActivatedRole()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

TEST(HeadlessRole, BridgeRoleServesThePingOnTheHandedOverSocket)
{
    testing::TempHome home;
    QDir().mkpath(home.paths().kestrowDir());
    const QString path = home.paths().kestrowDir() + QStringLiteral("/bridge.sock");
    const int socket = listeningSocket(path);
    ASSERT_GE(socket, 0);
    ActivatedRole role(home, QStringLiteral("bridge"), QStringLiteral("Bridge"), socket);
    ASSERT_TRUE(role.process().waitForStarted(10'000));
    ::close(socket);

    // The host answers once it has taken the socket; a connection made before then waits in the
    // backlog, so one ping with a generous bound is enough.
    BridgeRpcClient::Options options;
    options.connectTimeout = std::chrono::seconds(30);
    options.callTimeout = std::chrono::seconds(30);
    BridgeRpcClient client(path, options);
    const BridgeRpcClient::Result result = client.ping();
    ASSERT_TRUE(result.response.has_value()) << (result.error ? result.error->message.toStdString() : std::string());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(role.process().state(), QProcess::Running);
}

} // namespace
} // namespace kestrow
