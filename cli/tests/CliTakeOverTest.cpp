// The running tool cannot be taken over by another process of the same user: while it waits on
// its admitted bridge connection, it can neither be traced nor have that connection copied out
// of it with pidfd_getfd. The real `kestrow` binary against a host stand-in that takes its call
// and never answers; the other process is this test executable, without the privilege to trace
// anyone (a root test run drops CAP_SYS_PTRACE first, since root could trace anything).
#include "platform/LocalRpcServer.h"
#include "testing/PeerProcess.h"
#include "testing/ServerThread.h"
#include "testing/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <linux/capability.h>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Takes every call and never answers: the tool stays connected, waiting for its reply.
class SilentHost final : public LocalRpcHandler {
public:
    std::atomic<int> calls{0};

    void handleCall(LocalRpcConnection& /*connection*/, const RpcCall& /*call*/, RpcResponder responder) override
    {
        const std::lock_guard lock(m_mutex);
        m_held.push_back(std::move(responder));
        ++calls;
    }

private:
    std::mutex m_mutex;
    std::vector<RpcResponder> m_held;
};

bool dropTracingPrivilege()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const __u32 bit = 1u << (CAP_SYS_PTRACE % 32);
    for (__u32* set : {&data[CAP_SYS_PTRACE / 32].effective, &data[CAP_SYS_PTRACE / 32].permitted,
                       &data[CAP_SYS_PTRACE / 32].inheritable})
        *set &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Tries what a program of the user would try on the tool whose pid is the argument: copy each of
// its first 16 descriptors, then attach to it. Prints "copied:N refused:M ptrace:RESULT".
KESTROW_TEST_PEER("take-over-the-tool", [](const QStringList& arguments) {
    const pid_t tool = pid_t(arguments.value(0).toInt());
    if (!dropTracingPrivilege())
        return 10;
    const int pidfd = int(::syscall(SYS_pidfd_open, tool, 0));
    if (pidfd < 0)
        return 11;
    int copied = 0;
    int refused = 0;
    for (int fd = 0; fd < 16; ++fd) {
        const int copy = int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        if (copy >= 0) {
            ++copied;
            ::close(copy);
        } else if (errno == EPERM) {
            ++refused;
        }
    }
    errno = 0;
    const long attached = ::ptrace(PTRACE_ATTACH, tool, nullptr, nullptr);
    const int traceError = errno;
    if (attached == 0) {
        int status = 0;
        ::waitpid(tool, &status, 0);
        ::ptrace(PTRACE_DETACH, tool, nullptr, nullptr);
    }
    std::printf("copied:%d refused:%d ptrace:%s\n", copied, refused,
                attached == 0         ? "attached"
                : traceError == EPERM ? "EPERM"
                                      : "other error");
    std::fflush(stdout);
    return 0;
});

TEST(CliTakeOverTest, AWaitingToolCanNeitherBeTracedNorHaveItsConnectionCopied)
{
    TempHome home;
    ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
    SilentHost host;
    RpcServerThread server(home.paths().kestrowDir() + QStringLiteral("/bridge.sock"), host);

    QProcess tool;
    tool.setProcessEnvironment(home.environment());
    tool.setChildProcessModifier([] { ::setsid(); });
    tool.start(QStringLiteral(KESTROW_CLI_PATH),
               {QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("x")});
    ASSERT_TRUE(tool.waitForStarted(30'000));
    (void)QTest::qWaitFor([&] { return host.calls.load() != 0 || tool.state() != QProcess::Running; }, 60'000);
    ASSERT_GE(host.calls.load(), 1) << tool.readAllStandardError().toStdString();

    QProcess attacker;
    attacker.setProcessEnvironment(peerEnvironment(QStringLiteral("take-over-the-tool"), home.environment()));
    attacker.start(peerProgram(),
                   peerArguments(QStringLiteral("take-over-the-tool"), {QString::number(tool.processId())}));
    ASSERT_TRUE(attacker.waitForFinished(30'000));
    EXPECT_EQ(attacker.exitCode(), 0) << attacker.readAllStandardError().toStdString();
    EXPECT_EQ(attacker.readAllStandardOutput(), QByteArray("copied:0 refused:16 ptrace:EPERM\n"));
    EXPECT_EQ(tool.state(), QProcess::Running) << "the tool must still be waiting on its call";

    tool.kill();
    tool.waitForFinished(10'000);
}

} // namespace
