// The windowed application as a process: started from an install tree in a temporary home, it
// serves the bridge socket until it is told to end, and ends without leaving the socket behind.
#include "InstallTreeCopy.h"

#include "testing/TempHome.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace kestrow {
namespace {

TEST(WindowedRole, EndsOnTerminationSignalsWithoutLeavingItsBridgeSocket)
{
    const struct {
        const char* name;
        int signal;
    } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempHome home;
        const QString root = testing::makeInstallTree(home);
        const QString socket = home.paths().kestrowDir() + QStringLiteral("/bridge.sock");
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No session bus: the window runs alone rather than hand over to another instance a
        // parallel test may have registered there.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(root + QStringLiteral("/bin/Kestrow"), {});
        ASSERT_TRUE(window.waitForStarted(30'000));

        // A sanitized window takes seconds to start serving.
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo(socket).exists() && window.state() == QProcess::Running && waited.elapsed() < 60'000)
            QThread::msleep(50);
        ASSERT_TRUE(QFileInfo(socket).exists()) << "the window never served the bridge";

        ::kill(pid_t(window.processId()), row.signal);
        ASSERT_TRUE(window.waitForFinished(60'000));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 0);
        EXPECT_FALSE(QFileInfo(socket).exists()) << "the bridge socket was left behind";
    }
}

} // namespace
} // namespace kestrow
