#include "InstallTreeCopy.h"
#include "bridge/BridgeRpcClient.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrow {
namespace {

TEST(HeadlessRole, BridgeRoleOnAHandedOverSocketAnswersTheInstalledTool)
{
    testing::TempHome home;
    QDir().mkpath(home.paths().kestrowDir());
    const QString root = testing::makeInstallTree(home);
    const QString path = home.paths().kestrowDir() + QStringLiteral("/bridge.sock");
    const int socket = testing::listeningSocket(path);
    ASSERT_GE(socket, 0);
    testing::ActivatedService role(home, root + QStringLiteral("/bin/Kestrow"), QStringLiteral("bridge"),
                                   QStringLiteral("Bridge"), socket);
    ASSERT_TRUE(role.process().waitForStarted(10'000));
    ::close(socket);

    // The socket accepts before the host serves it, and a sanitized host takes seconds to start:
    // longer than the status probe's own short bound. Wait until the host answers at all.
    bool probesEnded = true;
    const auto answers = [&] {
        QProcess probe;
        probe.setProcessEnvironment(home.environment());
        probe.start(root + QStringLiteral("/libexec/kestrow"), {QStringLiteral("status")});
        if (!probe.waitForFinished(60'000))
            probesEnded = false;
        return !probesEnded || probe.exitCode() == 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(answers, 60'000)) << "the bridge role never answered";
    ASSERT_TRUE(probesEnded) << "a status probe never ended";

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
