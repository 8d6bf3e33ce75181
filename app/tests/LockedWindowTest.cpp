// The locked window on a real X server with real input (xdotool) and read as an assistive tool
// reads it (AT-SPI): what a lock hides, clears and keeps from taking input.
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/transfer/tests/TransferMachine.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "app/composition/AppLockWiring.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/SettingsWindowPresenter.h"
#include "app/windows/ShellResources.h"
#include "platform/SettingsStore.h"

#include "testing/AccessibilityTree.h"
#include "testing/PeerProcess.h"

#include <QAccessible>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QWindow>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::AccessibilityTree;
using testing::AccessibleNode;

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForStarted(10'000) && process.waitForFinished(30'000) && process.exitCode() == 0;
}

QQuickItem* findIn(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findIn(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem* findIn(QQuickWindow* window, const char* name)
{
    return findIn(window->contentItem(), QString::fromLatin1(name));
}

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor)
{
    for (; item; item = item->parentItem()) {
        if (item == ancestor)
            return true;
    }
    return false;
}

// Through the X server's pointer, at the item's centre.
bool clickItem(QQuickItem* item)
{
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Answers when the test says.
class AnsweredLater final : public AppLockAuthenticating {
public:
    int asked = 0;
    Completion pending;
    bool canAuthenticate() override { return true; }
    void authenticate(const QString&, Completion completion) override
    {
        ++asked;
        pending = std::move(completion);
    }
    void answer(bool approved)
    {
        if (Completion done = std::exchange(pending, {}))
            done(approved);
    }
};

// Every object whose name, description or text gives `secret` away.
QStringList exposing(const QList<AccessibleNode>& nodes, const QString& secret)
{
    QStringList found;
    for (const AccessibleNode& node : nodes) {
        if (node.name.contains(secret) || node.description.contains(secret) || node.text.contains(secret))
            found << QStringLiteral("%1 role %2 name '%3' description '%4' text '%5'")
                         .arg(node.path)
                         .arg(node.role)
                         .arg(node.name, node.description, node.text);
    }
    return found;
}

bool hasPasswordField(const QList<AccessibleNode>& nodes)
{
    return std::any_of(nodes.begin(), nodes.end(), [](const AccessibleNode& node) {
        return node.role == AccessibilityTree::kRolePasswordText && node.hasState(AccessibilityTree::kStateShowing);
    });
}

// Every accessibility event the window hands to the platform's bridge (AT-SPI) while a recorder
// is installed in its place: the text each text event carries, and what it is about.
struct TextEvents {
    static inline QStringList texts;
    static void record(QAccessibleEvent* event)
    {
        // The bridge tells of a text change only for an element it can read text from.
        QAccessibleInterface* about = event->accessibleInterface();
        const bool textElement = about && about->textInterface();
        switch (event->type()) {
        case QAccessible::TextInserted:
            if (textElement)
                texts << static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            if (textElement)
                texts << static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated:
            if (textElement)
                texts << static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted()
                      << static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved();
            break;
        case QAccessible::NameChanged:
        case QAccessible::DescriptionChanged:
        case QAccessible::ValueChanged:
            if (about)
                texts << about->text(QAccessible::Name) << about->text(QAccessible::Description)
                      << about->text(QAccessible::Value);
            break;
        default:
            break;
        }
    }
};

// The real main window over a vault with one password, behind a lock with a timeout the test
// sets and a device-owner check it answers; shown, active and unlocked.
class LockedWindowX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (LockedWindow.UnderXvfb)";
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("github");
        item.password = "pw-github-secret";
        item.createdAt = item.modifiedAt = testing::fixedNow();
        m_machine.vault->addPassword(PasswordItem::make(item));

        auto fake = std::make_unique<AnsweredLater>();
        m_owner = fake.get();
        m_lock = std::make_unique<AppLockService>(
            AppLockService::Options{std::move(fake), [this] { return m_timeout; }, [this] { return m_now; }, true});
        m_wiring = std::make_unique<AppLockWiring>(*m_lock);
        m_vault.setLocked(m_lock->isLocked());
        QObject::connect(m_lock.get(), &AppLockService::isLockedChanged, &m_vault,
                         [this] { m_vault.setLocked(m_lock->isLocked()); });
        m_model.setAppLock(m_lock.get());
        m_model.setVault(&m_vault);
        m_model.setTransferSheets(&m_importer, &m_exporter);
        m_model.setSelectedSection(QStringLiteral("vault"));

        prepareShellEngine(m_engine);
        m_window = createMainWindow(m_engine, m_model);
        ASSERT_NE(m_window, nullptr);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 10'000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_window->property("contentReady").toBool(); }, 10'000));
        m_wiring->watchMainWindow(m_window.get());
        activate(m_window.get());
        ASSERT_FALSE(m_lock->isLocked());
    }

    // Raised and given the X input focus, as a click on it would (there is no window manager).
    void activate(QQuickWindow* window)
    {
        window->raise();
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window, 2'000)) {
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(window->winId())}));
        }
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10'000));
    }

    // Locked by the idle timer: the lock screen shows and waits for Unlock.
    void lockByInactivity()
    {
        m_lock->lock();
        m_lock->presentLockUI(false);
        ASSERT_TRUE(QTest::qWaitFor([this] { return isShown("unlockButton"); }, 5'000));
    }

    void unlock()
    {
        QQuickItem* button = findIn(m_window.get(), "unlockButton");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(clickItem(button));
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_owner->pending != nullptr; }, 5'000));
        m_owner->answer(true);
        ASSERT_FALSE(m_lock->isLocked());
    }

    bool isShown(const char* name)
    {
        QQuickItem* item = findIn(m_window.get(), name);
        return item && item->isVisible();
    }

    // A popup made by the window's views under `name` that is open.
    bool isOpen(const char* name)
    {
        const QList<QObject*> found = m_window->findChildren<QObject*>(QString::fromLatin1(name));
        return std::any_of(found.begin(), found.end(),
                           [](QObject* object) { return object->property("visible").toBool(); });
    }

    // The settings window over the same lock, shown and active.
    QQuickWindow* openSettings()
    {
        if (!m_settings) {
            m_settings = std::make_unique<SettingsWindowPresenter>(
                m_engine,
                SettingsWindowPresenter::Parts{m_store, [] { return SettingsServices{}; }, {}, nullptr, m_lock.get()});
        }
        m_settings->present();
        QQuickWindow* window = m_settings->window();
        EXPECT_NE(window, nullptr);
        if (!window || !QTest::qWaitFor([window] { return window->property("contentReady").toBool(); }, 10'000))
            return nullptr;
        activate(window);
        return window;
    }

    double m_timeout = -1;
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
    QTemporaryDir m_dir;
    SettingsStore m_store{m_dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached};
    testing::Machine m_machine;
    VaultListViewModel m_vault{*m_machine.vault, &m_machine.center, nullptr, VaultListViewModel::SyncAvailability{}};
    transfer::TransferImportViewModel m_importer{nullptr, nullptr};
    transfer::TransferExportViewModel m_exporter{nullptr, nullptr};
    AnsweredLater* m_owner = nullptr;
    std::unique_ptr<AppLockService> m_lock;
    std::unique_ptr<AppLockWiring> m_wiring;
    MainWindowViewModel m_model;
    QQmlApplicationEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Goes before the engine it loaded its window in.
    std::unique_ptr<SettingsWindowPresenter> m_settings;
};

// Passwords typed into the export sheet: no assistive tool reads them, and the lock takes them
// out of the window (the sheet closes and forgets them) instead of keeping them under its screen.
TEST_F(LockedWindowX11, AnExportSheetGivesNoToolItsPasswordsAndForgetsThemOnLock)
{
    const QString secret = QStringLiteral("Hunter2-typed-secret");
    m_model.openExportSheet(true);
    m_exporter.setEncrypt(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return isShown("exportPassword"); }, 5'000));
    ASSERT_TRUE(clickItem(findIn(m_window.get(), "exportPassword")));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", secret}));
    ASSERT_TRUE(clickItem(findIn(m_window.get(), "exportConfirmation")));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", secret}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_exporter.confirmation() == secret; }, 10'000));
    ASSERT_EQ(m_exporter.password(), secret);

    QString error;
    QList<AccessibleNode> nodes = testing::readOwnAccessibilityTree(hasPasswordField, &error);
    ASSERT_TRUE(hasPasswordField(nodes)) << error.toStdString();
    EXPECT_EQ(exposing(nodes, secret).join(QLatin1Char('\n')).toStdString(), "") << "unlocked";

    lockByInactivity();
    EXPECT_FALSE(m_model.showsExportSheet());
    EXPECT_EQ(m_exporter.password(), QString());
    EXPECT_EQ(m_exporter.confirmation(), QString());
    nodes =
        testing::readOwnAccessibilityTree([](const QList<AccessibleNode>& read) { return !read.isEmpty(); }, &error);
    ASSERT_FALSE(nodes.isEmpty()) << error.toStdString();
    EXPECT_EQ(exposing(nodes, secret).join(QLatin1Char('\n')).toStdString(), "") << "locked";

    // Opened again after the unlock, the sheet starts empty.
    unlock();
    m_model.openExportSheet(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return isShown("exportPassword"); }, 5'000));
    EXPECT_EQ(findIn(m_window.get(), "exportPassword")->property("text").toString(), QString());
}

// A password field hands the accessibility bridge nothing of what is typed, not even when the
// sheet empties it: no text event and no changed name or value carries it, while a plain field's
// new text does.
TEST_F(LockedWindowX11, TypingAPasswordHandsTheAccessibilityBridgeNothing)
{
    TextEvents::texts.clear();
    QAccessible::installUpdateHandler(&TextEvents::record);
    const auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });

    const QString secret = QStringLiteral("Hunter2-typed-secret");
    m_model.openExportSheet(true);
    m_exporter.setEncrypt(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return isShown("exportPassword"); }, 5'000));
    ASSERT_TRUE(clickItem(findIn(m_window.get(), "exportPassword")));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", secret}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_exporter.password() == secret; }, 10'000));
    m_model.closeExportSheet();
    QQuickItem* search = findIn(m_window.get(), "vaultSearchField");
    ASSERT_NE(search, nullptr);
    // A plain field's new text reaches the bridge.
    search->setProperty("text", QStringLiteral("plain-marker"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_vault.searchText() == QLatin1String("plain-marker"); }, 10'000));

    const QString heard = TextEvents::texts.join(QLatin1Char('|'));
    EXPECT_TRUE(heard.contains(QStringLiteral("plain-marker"))) << heard.toStdString();
    for (const QString& part : {QStringLiteral("Hunter"), QStringLiteral("typed"), QStringLiteral("secret")})
        EXPECT_FALSE(heard.contains(part)) << heard.toStdString();
}

// Keys typed on the lock screen stay on it: Tab keeps the focus on its Unlock button, which
// shows its focus ring, and neither the search field beneath nor the menu's shortcuts see a key.
TEST_F(LockedWindowX11, KeysTypedOnTheLockScreenChangeNothingBehindIt)
{
    QQuickItem* search = findIn(m_window.get(), "vaultSearchField");
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(clickItem(search));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return search->hasActiveFocus() || isWithin(m_window->activeFocusItem(), search); }, 5'000));

    QSignalSpy settingsOpened(&m_model, &MainWindowViewModel::settingsRequested);
    lockByInactivity();
    QQuickItem* lockScreen = findIn(m_window.get(), "appLockView");
    ASSERT_NE(lockScreen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isWithin(m_window->activeFocusItem(), lockScreen); }, 5'000));
    ASSERT_TRUE(xdotool({"key", "--delay", "50", "Tab", "Tab", "Tab", "shift+Tab", "ctrl+n", "ctrl+shift+n", "alt+f",
                         "ctrl+comma", "a", "b"}));
    // Space presses the Unlock button: once it asks, every key before it has been handled.
    ASSERT_TRUE(xdotool({"key", "space"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_owner->asked == 1; }, 5'000));
    EXPECT_TRUE(isWithin(m_window->activeFocusItem(), lockScreen));
    EXPECT_EQ(m_vault.searchText(), QString());
    EXPECT_EQ(settingsOpened.count(), 0);
    EXPECT_FALSE(isOpen("vaultNewFolderSheet"));
    EXPECT_FALSE(isOpen("addToVaultSheet"));

    // The prompt declined: the button takes the keyboard back, with its focus ring.
    m_owner->answer(false);
    QQuickItem* unlockButton = findIn(m_window.get(), "unlockButton");
    ASSERT_NE(unlockButton, nullptr);
    QQuickItem* ring = findIn(unlockButton, QStringLiteral("focusRing"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return unlockButton->hasActiveFocus() && ring->isVisible(); }, 5'000));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_owner->asked == 2; }, 5'000));

    m_owner->answer(true);
    ASSERT_FALSE(m_lock->isLocked());
    EXPECT_EQ(search->property("text").toString(), QString());
    EXPECT_EQ(m_vault.searchText(), QString());
    EXPECT_FALSE(isOpen("vaultNewFolderSheet"));
    EXPECT_FALSE(isOpen("addToVaultSheet"));
}

// "Immediately", with the settings window in front: closing the main window locks, and every
// window still open shows the lock screen with its Unlock button, the main window too when it
// comes back. Unlock in Settings opens both.
TEST_F(LockedWindowX11, ClosingTheMainWindowUnderSettingsLocksBehindAWayToUnlock)
{
    m_timeout = 0;
    QQuickWindow* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    m_window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_lock->isLocked(); }, 5'000));

    QQuickItem* unlock = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            unlock = findIn(settings->contentItem(), QStringLiteral("unlockButton"));
            return unlock && unlock->isVisible();
        },
        5'000))
        << "Settings shows a bare cover";

    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 10'000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return isShown("unlockButton"); }, 5'000))
        << "the main window shows no lock screen";

    ASSERT_NE(unlock, nullptr);
    activate(settings);
    ASSERT_TRUE(clickItem(unlock));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_owner->pending != nullptr; }, 5'000))
        << "asked " << m_owner->asked << " enabled " << unlock->isEnabled() << " unlocking " << m_lock->unlocking()
        << " at " << unlock->mapToGlobal(QPointF(0, 0)).x() << "," << unlock->mapToGlobal(QPointF(0, 0)).y()
        << " window " << settings->x() << "," << settings->y() << " " << settings->width() << "x" << settings->height();
    m_owner->answer(true);
    EXPECT_FALSE(m_lock->isLocked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !unlock->isVisible() && !isShown("unlockButton"); }, 5'000));
}

// Work in the settings window counts as activity, as work in the main window does: a minute's
// timeout runs from the last click there.
TEST_F(LockedWindowX11, WorkInTheSettingsWindowKeepsTheLockAway)
{
    m_timeout = 60;
    QQuickWindow* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    m_now += std::chrono::seconds(50);
    QQuickItem* security = findIn(settings->contentItem(), QStringLiteral("settingsTabSecurity"));
    ASSERT_NE(security, nullptr);
    ASSERT_TRUE(clickItem(security));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_settings->viewModel()->selectedTab() == 1; }, 5'000));
    m_now += std::chrono::seconds(50);
    m_lock->checkInactivity();
    EXPECT_FALSE(m_lock->isLocked()) << "50 s after a click in Settings";

    m_now += std::chrono::seconds(11);
    m_lock->checkInactivity();
    EXPECT_TRUE(m_lock->isLocked()) << "61 s after it";
}

// A window of another application: shown, given the X input focus, gone when the test ends.
class OtherApplicationWindow {
public:
    OtherApplicationWindow()
    {
        QProcessEnvironment environment = testing::peerEnvironment(QStringLiteral("other-application-window"));
        environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        m_process.setProcessEnvironment(environment);
        m_process.start(testing::peerProgram(), testing::peerArguments(QStringLiteral("other-application-window"), {}));
    }
    ~OtherApplicationWindow()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Its window shows and holds the focus.
    bool focused()
    {
        return QTest::qWaitFor([this] { return m_process.readAllStandardOutput().contains("focused"); }, 15'000);
    }

private:
    QProcess m_process;
};

int runOtherApplicationWindow(const QStringList&)
{
    QWindow window;
    window.setTitle(QStringLiteral("Terminal"));
    window.resize(300, 200);
    window.show();
    window.requestActivate();
    if (!QTest::qWaitForWindowActive(&window, 10'000))
        return 3;
    QTextStream(stdout) << "focused" << Qt::endl;
    // Until the test closes its end.
    QFile in;
    (void)in.open(stdin, QIODevice::ReadOnly);
    (void)in.readAll();
    return 0;
}

KESTROW_TEST_PEER("other-application-window", runOtherApplicationWindow);

// "Immediately" locks when Kestrow is left, not when another window takes the focus for a while
// with Kestrow's windows still on screen: a terminal, a file chooser.
TEST_F(LockedWindowX11, AGlanceAtAnotherApplicationIsNotLeavingKestrow)
{
    m_timeout = 0;
    {
        OtherApplicationWindow terminal;
        ASSERT_TRUE(terminal.focused());
        ASSERT_TRUE(
            QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 10'000));
        m_now += std::chrono::seconds(30);
    }
    activate(m_window.get());
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 10'000));
    EXPECT_FALSE(m_lock->isLocked());

    // Every window put away and brought back later is a return to the application: it locks.
    m_window->hide();
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_lock->isBackgrounded(); }, 5'000));
    m_now += std::chrono::seconds(30);
    m_window->show();
    activate(m_window.get());
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_lock->isLocked() && isShown("unlockButton"); }, 5'000));
}

// Quit in the Kestrow menu, and Ctrl+Q, end the application, locked or not.
TEST_F(LockedWindowX11, QuitIsInTheKestrowMenuAndOnCtrlQ)
{
    QSignalSpy quits(&m_model, &MainWindowViewModel::quitRequested);
    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
    ASSERT_TRUE(quits.wait(5'000));
    lockByInactivity();
    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits.count() == 2; }, 5'000));
    QObject* menuItem = m_window->findChild<QObject*>(QStringLiteral("quitCommand"));
    ASSERT_NE(menuItem, nullptr);
    EXPECT_EQ(menuItem->property("text").toString(), QStringLiteral("Quit"));
}

} // namespace
} // namespace kestrow
