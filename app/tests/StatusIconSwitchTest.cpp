// The status icon on a real X server with a real tray host (trayer): the Security tab's "Show
// Developer Control Center in menu bar" switch, clicked with the X server's pointer, takes the
// icon out of the tray and puts it back at once.
#include "app/tray/DeveloperControlCenterStatusItemController.h"
#include "app/windows/SettingsWindowPresenter.h"
#include "app/windows/ShellResources.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::clickItem;
using testing::waitForItem;

// The window Qt docks into the tray for the icon, while there is one.
QWidget* trayIconWindow()
{
    // QSystemTrayIcon has no public accessor for its docked window, so the widget is found by
    // object name among the top-level widgets. A null result is what the test reads as "no icon".
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys"))
            return widget;
    }
    return nullptr;
}

// What xwininfo says of an X window: empty when it is gone.
QString windowInfo(WId window)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"),
                  {QStringLiteral("-tree"), QStringLiteral("-id"), QString::number(window)});
    // qWaitFor keeps this process's event loop turning while xwininfo runs, so Qt can still answer
    // the X server and the tray host; a blocking waitForFinished would stall them. A failed start
    // or a run past 30 seconds gives an empty string too.
    if (!process.waitForStarted(5'000) ||
        !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000))
        return {};
    return process.exitCode() == 0 ? QString::fromLocal8Bit(process.readAllStandardOutput()) : QString();
}

// The tray host took the icon in: its window hangs below the host's, not below the root window.
bool dockedByTheTrayHost(WId window)
{
    const QString info = windowInfo(window);
    // These are static because the check is polled, so the patterns are built once. With a root of
    // 0x1e7, a parent of 0x400003 counts as docked and a parent of 0x1e7 does not.
    static const QRegularExpression root(QStringLiteral("Root window id: (0x[0-9a-f]+)"));
    static const QRegularExpression parent(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
    const auto rootMatch = root.match(info);
    const auto parentMatch = parent.match(info);
    // Both matches are required: if one id were absent, comparing the other with an empty capture
    // would pass for docked. Empty output, from a window that is gone, therefore gives false.
    return rootMatch.hasMatch() && parentMatch.hasMatch() && rootMatch.captured(1) != parentMatch.captured(1);
}

class StatusIconSwitchX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body, but TearDown still runs, so it has to cope
        // with null pointers and a tray host that was never started.
        if (!testing::onX11())
            GTEST_SKIP() << "runs under xvfb-run (StatusIconSwitch.UnderXvfb)";
        m_trayHost.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                          QStringLiteral("right"), QStringLiteral("--expand"), QStringLiteral("false"),
                          QStringLiteral("--width"), QStringLiteral("10")});
        ASSERT_TRUE(m_trayHost.waitForStarted(10'000)) << "trayer is not installed (scripts/install-deps installs it)";
        // waitForStarted tells that the process runs, not that it owns the tray selection yet.
        // Waiting here means the status item is created with a tray to dock into.
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10'000))
            << "the tray host never took the tray selection";
        prepareShellEngine(m_engine);
        // The presenter and the status item work on the same m_store: a click in the settings
        // window changes the store, settingsChanged fires, and follow reads the store again.
        m_presenter = std::make_unique<SettingsWindowPresenter>(
            m_engine, SettingsWindowPresenter::Parts{m_store, [] { return SettingsServices{}; }, {}, nullptr, nullptr});
        m_statusItem = std::make_unique<DeveloperControlCenterStatusItemController>(
            DeveloperControlCenterStatusItemController::Actions{});
        // As the application wires them.
        QObject::connect(m_presenter.get(), &SettingsWindowPresenter::settingsChanged, m_statusItem.get(),
                         [this] { m_statusItem->follow(m_store); });
        // The connection covers later changes; this call gives the icon its state from the still
        // empty store.
        m_statusItem->follow(m_store);
    }

    void TearDown() override
    {
        // The icon and the settings window go first, while the tray host, the engine and the store
        // they rely on still exist.
        m_statusItem.reset();
        m_presenter.reset();
        if (m_trayHost.state() != QProcess::NotRunning) {
            m_trayHost.terminate();
            // The host gets ten seconds to end after terminate, then it is killed. The wait after
            // that collects the killed process, and returns at once if it has already ended.
            if (!m_trayHost.waitForFinished(10'000))
                m_trayHost.kill();
            m_trayHost.waitForFinished(10'000);
        }
    }

    QTemporaryDir m_dir;
    // This is initialised from m_dir, so it must stay declared after it; m_engine likewise comes
    // before the presenter that is built on it.
    SettingsStore m_store{m_dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached};
    QProcess m_trayHost;
    QQmlEngine m_engine;
    std::unique_ptr<SettingsWindowPresenter> m_presenter;
    std::unique_ptr<DeveloperControlCenterStatusItemController> m_statusItem;
};

TEST_F(StatusIconSwitchX11, TheSwitchTakesTheIconOutOfTheTrayAndPutsItBackAtOnce)
{
    // Shown by default, docked by the tray host.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return trayIconWindow() && dockedByTheTrayHost(trayIconWindow()->winId()); }, 10'000));
    // The id is kept as a plain number so that the X server can still be asked about this window
    // after Qt has destroyed the widget.
    const WId first = trayIconWindow()->winId();

    m_presenter->present();
    QQuickWindow* window = m_presenter->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([window] { return window->property("contentReady").toBool(); }, 10'000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10'000));
    QQuickItem* securityTab = waitForItem(window, QStringLiteral("settingsTabSecurity"));
    ASSERT_NE(securityTab, nullptr);
    ASSERT_TRUE(clickItem(window, securityTab));
    QQuickItem* toggle = waitForItem(window, QStringLiteral("settingsControlCenterSwitch"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(toggle->property("checked").toBool());

    ASSERT_TRUE(clickItem(window, toggle));
    // The comparison is with a stored value: a key that was never written would not equal false.
    // There is no wait before it, so the write must be done by the time clickItem returns.
    EXPECT_EQ(m_store.optionalBool(QStringLiteral("showDeveloperControlCenter")), false);
    // Two things must hold: Qt has no tray widget any more, and the X server no longer knows the
    // old window id.
    EXPECT_TRUE(QTest::qWaitFor([first] { return trayIconWindow() == nullptr && windowInfo(first).isEmpty(); }, 10'000))
        << "the icon stayed in the tray";

    ASSERT_TRUE(clickItem(window, toggle));
    EXPECT_EQ(m_store.optionalBool(QStringLiteral("showDeveloperControlCenter")), true);
    // The icon is looked up afresh instead of compared with `first`, because the returned icon may
    // have another window id.
    EXPECT_TRUE(
        QTest::qWaitFor([] { return trayIconWindow() && dockedByTheTrayHost(trayIconWindow()->winId()); }, 10'000))
        << "the icon did not come back to the tray";
}

// The settings window opens beside the main window on the same screen, not over it.
TEST(SettingsWindowPlacementX11, SettingsOpensBesideTheWindowItWasOpenedFrom)
{
    if (!testing::onX11())
        GTEST_SKIP() << "runs under xvfb-run (StatusIconSwitch.UnderXvfb)";
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached};
    QQmlEngine engine;
    prepareShellEngine(engine);
    QWindow main;
    // These numbers feed the expected place below: left edge 40 plus width 500 plus a gap of 16
    // gives x = 556, with the top kept at 60.
    main.setGeometry(40, 60, 500, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 10'000));
    // The last part is a function returning the window to open beside. `main` and the engine are
    // declared earlier, so they outlive the presenter.
    SettingsWindowPresenter presenter(
        engine,
        SettingsWindowPresenter::Parts{
            store, [] { return SettingsServices{}; }, {}, nullptr, nullptr, [&main]() -> QWindow* { return &main; }});
    presenter.present();
    QQuickWindow* window = presenter.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10'000));
    const QRect available = main.screen()->availableGeometry();
    // This is a precondition of the test, not the behaviour under test: 556 plus the settings
    // window's width has to fit the screen, or there would be no room for it at x = 556.
    ASSERT_GE(available.width(), 40 + 500 + 16 + window->width()) << "the screen leaves no room to the right";
    // The position is polled because X window moves take effect asynchronously.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->framePosition() == QPoint(40 + 500 + 16, 60); }, 10'000))
        << "opened at " << window->framePosition().x() << "," << window->framePosition().y();
    EXPECT_FALSE(window->frameGeometry().intersects(main.frameGeometry()));
    presenter.closeWindow();
}

} // namespace
} // namespace kestrow
