// The windowed application as a process: started from an install tree in a temporary home, it
// serves the bridge socket until it is told to end, and ends without leaving the socket behind.
#include "InstallTreeCopy.h"

#include "testing/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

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
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(root + QStringLiteral("/bin/Kestrow"), {});
        ASSERT_TRUE(window.waitForStarted(30'000));

        // A sanitized window takes seconds to start serving.
        (void)QTest::qWaitFor([&] { return QFileInfo(socket).exists() || window.state() != QProcess::Running; },
                              60'000);
        ASSERT_TRUE(QFileInfo(socket).exists()) << "the window never served the bridge";

        ::kill(pid_t(window.processId()), row.signal);
        ASSERT_TRUE(window.waitForFinished(60'000));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 0);
        EXPECT_FALSE(QFileInfo(socket).exists()) << "the bridge socket was left behind";
    }
}

// A second start given a file hands it to the running window over the session bus and ends at
// once; the window stays up. The bus is a private one, so no other test's window answers.
TEST(WindowedRole, ASecondStartHandsItsFileToTheRunningWindow)
{
    testing::TempHome home;
    const QString root = testing::makeInstallTree(home);
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(10'000));
    ASSERT_TRUE(bus.waitForReadyRead(10'000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("KESTROW_SKIP_RUNTIME_SERVICES"), QStringLiteral("1"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(root + QStringLiteral("/bin/Kestrow"), {});
    ASSERT_TRUE(window.waitForStarted(30'000));

    QDBusConnection probe = QDBusConnection::connectToBus(address, QStringLiteral("second-start-probe"));
    ASSERT_TRUE(probe.isConnected());
    (void)QTest::qWaitFor(
        [&] {
            return probe.interface()->isServiceRegistered(QStringLiteral("app.kestrow.Kestrow")) ||
                   window.state() != QProcess::Running;
        },
        60'000);
    ASSERT_TRUE(probe.interface()->isServiceRegistered(QStringLiteral("app.kestrow.Kestrow")));

    QFile file(home.path() + QStringLiteral("/backup.kestrow"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.setWorkingDirectory(home.path());
    second.start(root + QStringLiteral("/bin/Kestrow"), {QStringLiteral("backup.kestrow")});
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitCode(), 0) << "the running window answered the file";
    EXPECT_EQ(window.state(), QProcess::Running);

    QDBusConnection::disconnectFromBus(QStringLiteral("second-start-probe"));
    window.terminate();
    ASSERT_TRUE(window.waitForFinished(60'000));
    EXPECT_EQ(window.exitCode(), 0);
    bus.kill();
    bus.waitForFinished(10'000);
}

} // namespace
} // namespace kestrow
