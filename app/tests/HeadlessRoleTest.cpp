#include "bridge/BridgeRpcClient.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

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
// descriptor 3, LISTEN_FDS=1, the unit's descriptor name, and LISTEN_PID set to the pid the
// executable runs as.
class ActivatedRole {
public:
    ActivatedRole(const testing::TempHome& home, const QString& executable, const QString& role,
                  const QString& descriptorName, int socket)
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("KESTROW_ROLE"), role);
        environment.insert(QStringLiteral("LISTEN_FDS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("LISTEN_FDNAMES"), descriptorName);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // dup2 clears close-on-exec on the copy, so descriptor 3 survives both execs.
        m_process.setChildProcessModifier([socket] { ::dup2(socket, 3); });
        // The shell keeps its pid through exec, so LISTEN_PID names the executable's own process.
        m_process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("LISTEN_PID=$$; export LISTEN_PID; exec \"$0\""),
                                                    executable});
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

// An install tree of copies (admission resolves links): bin/Kestrow and libexec/kestrow.
QString makeInstallTree(const testing::TempHome& home)
{
    const QString root = home.path() + QStringLiteral("/opt/kestrow");
    QDir().mkpath(root + QStringLiteral("/bin"));
    QDir().mkpath(root + QStringLiteral("/libexec"));
    QFile::copy(QStringLiteral(KESTROW_EXECUTABLE_PATH), root + QStringLiteral("/bin/Kestrow"));
    QFile::copy(QStringLiteral(KESTROW_CLI_PATH), root + QStringLiteral("/libexec/kestrow"));
    return root;
}

TEST(HeadlessRole, BridgeRoleOnAHandedOverSocketAnswersTheInstalledTool)
{
    testing::TempHome home;
    QDir().mkpath(home.paths().kestrowDir());
    const QString root = makeInstallTree(home);
    const QString path = home.paths().kestrowDir() + QStringLiteral("/bridge.sock");
    const int socket = listeningSocket(path);
    ASSERT_GE(socket, 0);
    ActivatedRole role(home, root + QStringLiteral("/bin/Kestrow"), QStringLiteral("bridge"), QStringLiteral("Bridge"), socket);
    ASSERT_TRUE(role.process().waitForStarted(10'000));
    ::close(socket);

    // The tool installed beside the host is admitted and hears the bridge.
    QProcess tool;
    tool.setProcessEnvironment(home.environment());
    tool.start(root + QStringLiteral("/libexec/kestrow"), {QStringLiteral("setup"), QStringLiteral("--status")});
    ASSERT_TRUE(tool.waitForFinished(60'000));
    EXPECT_TRUE(tool.readAllStandardOutput().contains("OK  Register bridge\n"));
    EXPECT_EQ(tool.exitCode(), 0);

    // Any other program of the same user is closed without an answer.
    BridgeRpcClient::Options options;
    options.connectTimeout = std::chrono::seconds(30);
    options.callTimeout = std::chrono::seconds(30);
    EXPECT_ANY_THROW({
        BridgeRpcClient client(path, options);
        client.ping();
    });
    EXPECT_EQ(role.process().state(), QProcess::Running);
}

} // namespace
} // namespace kestrow
