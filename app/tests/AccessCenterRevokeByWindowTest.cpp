// A direct CLI session ended from the Access Center section of the shipped main window, on a
// real X server: the installed `kestrow` opens a session in its terminal through the real bridge
// host (the login password asked once), the section lists it, its Revoke button is pressed with
// the X server's pointer, and the tool's next read in the same terminal asks again.
#include "app/composition/AccessCenterComposition.h"
#include "app/tests/ToolAgainstBridgeHost.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "bridge/BridgeSessionStatusStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace kestrow {
namespace {

using namespace kestrow::testing;

QQuickItem* findByPrefix(QQuickItem* item, const QString& prefix)
{
    if (item->objectName().startsWith(prefix) && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findByPrefix(child, prefix))
            return found;
    }
    return nullptr;
}

class AccessCenterRevokeX11 : public ::testing::Test, public ToolAgainstBridgeHost {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (AccessCenterRevoke.UnderXvfb)";
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        openVault();
        ASSERT_FALSE(HasFatalFailure());
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("GitHub");
        item.password = QByteArray("hunter2");
        item.createdAt = item.modifiedAt = QDateTime::currentDateTimeUtc();
        m_vault->addPassword(PasswordItem::make(item));
    }
};

TEST_F(AccessCenterRevokeX11, ASessionRevokedInTheWindowMakesTheToolAskAgain)
{
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    const QString marker = home.path() + QStringLiteral("/revoked");
    const QString statusFile = BridgeSessionStatusStore::defaultFilePath(home.paths());

    // The terminal reads once, waits for the test to say the session was revoked, reads again.
    TerminalRun run;
    std::thread terminal([&] {
        run = onTerminal(
            QStringLiteral("for i in $(seq 1 60); do kestrow status >/dev/null 2>&1 && break; sleep 1; done; "
                           "echo '<first>'; kestrow get password GitHub; "
                           "while [ ! -e '%1' ]; do sleep 0.2; done; "
                           "echo '<second>'; kestrow get password GitHub; echo '<end>'")
                .arg(marker));
    });

    auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
    const std::unique_ptr<AccessCenterViewModel> access =
        makeAccessCenter(home.paths(), keychain, std::make_shared<SettingsStore>(home.paths()), *m_vault);
    MainWindowViewModel shell;
    shell.setAccessCenter(access.get());
    shell.setSelectedSection(QStringLiteral("accessCenter"));
    QQmlApplicationEngine engine;
    prepareShellEngine(engine);
    const std::unique_ptr<QQuickWindow> window = createMainWindow(engine, shell);
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10'000));

    // Sessions show with "Include direct CLI sessions" on, switched with the pointer; the section
    // lists the terminal's session once the host has opened it (a refresh every 5 s).
    QQuickItem* include = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (include = findByPrefix(window->contentItem(), QStringLiteral("includeHumanSessions"))) != nullptr;
        },
        10'000));
    ASSERT_TRUE(xdotoolClick(include));
    ASSERT_TRUE(QTest::qWaitFor([&] { return access->includeHumanSessions(); }, 10'000));
    QQuickItem* revoke = nullptr;
    const bool listed = QTest::qWaitFor(
        [&] { return (revoke = findByPrefix(window->contentItem(), QStringLiteral("revokeSession-"))) != nullptr; },
        150'000);
    if (!listed) {
        QFile(marker).open(QIODevice::WriteOnly);
        terminal.join();
        FAIL() << "no session listed; terminal: " << run.out.toStdString();
    }
    EXPECT_FALSE(BridgeSessionStatusStore::activeSessions(statusFile, QDateTime::currentDateTimeUtc()).isEmpty());
    ASSERT_TRUE(xdotoolClick(revoke));
    const bool ended = QTest::qWaitFor(
        [&] { return BridgeSessionStatusStore::activeSessions(statusFile, QDateTime::currentDateTimeUtc()).isEmpty(); },
        20'000);
    EXPECT_TRUE(ended);
    // And the section shows it gone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return findByPrefix(window->contentItem(), QStringLiteral("revokeSession-")) == nullptr; }, 20'000));
    QFile(marker).open(QIODevice::WriteOnly);
    terminal.join();

    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    const qsizetype second = run.out.indexOf(QStringLiteral("<second>"));
    ASSERT_GE(second, 0) << run.out.toStdString();
    EXPECT_EQ(run.out.left(second).count(QStringLiteral("\nPassword:")), 1) << run.out.toStdString();
    EXPECT_EQ(run.out.mid(second).count(QStringLiteral("\nPassword:")), 1) << run.out.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("hunter2")), 2) << run.out.toStdString();
}

} // namespace
} // namespace kestrow
