// The app lock end to end on a real X server with real input: the window opens only after the
// user's own password, checked by PAM (pam_wrapper with pam_matrix); it locks after the stored
// inactivity, hides the vault behind the lock screen and refuses a copy; a wrong password leaves
// it locked and the right one opens it.
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/tests/TransferMachine.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "app/composition/AppLockWiring.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"
#include "app/tests/LockedVaultShell.h"
#include "platform/PamAuthentication.h"

#include "testing/PamWrapper.h"
#include "testing/PeerProcess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::PamWrapper;

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForStarted(10'000) && process.waitForFinished(30'000) && process.exitCode() == 0;
}

QQuickItem* findIn(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findIn(child, name))
            return found;
    }
    return nullptr;
}

// Through the X server's pointer, at the item's centre.
bool clickItem(QQuickItem* item)
{
    const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

QQuickWindow* openOwnerDialog()
{
    QQuickWindow* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                if (window->objectName() == QLatin1String("deviceOwnerAuthenticationDialog") && window->isVisible())
                    found = qobject_cast<QQuickWindow*>(window);
            }
            return found != nullptr;
        },
        15'000);
    return found;
}

// Types `password` and Return into the owner dialog, as the user does.
bool answerOwnerDialog(const QString& password)
{
    QQuickWindow* dialog = openOwnerDialog();
    if (!dialog)
        return false;
    QQuickItem* field = findIn(dialog->contentItem(), QStringLiteral("authenticationAnswerField"));
    if (!field || !QTest::qWaitFor([&] { return field->isEnabled(); }, 15'000))
        return false;
    dialog->requestActivate();
    (void)QTest::qWaitForWindowActive(dialog, 5'000);
    field->forceActiveFocus();
    return xdotool({"type", "--delay", "30", password}) && xdotool({"key", "Return"});
}

// The peer: the real main window over a vault with one password, behind the real lock with a
// one-second inactivity timeout and the PAM check of the pam_wrapper user.
int runLockedWindow(const QStringList&)
{
    QTextStream out(stdout);
    testing::Machine machine;
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("github");
    item.password = "pw-github-secret";
    item.createdAt = item.modifiedAt = testing::fixedNow();
    machine.vault->addPassword(PasswordItem::make(item));
    VaultListViewModel vault(*machine.vault, &machine.center, nullptr, VaultListViewModel::SyncAvailability{});

    AppLockService lock(AppLockService::Options{std::make_unique<LocalAppLockAuthenticator>([] {
                                                    return std::make_unique<PamAuthentication>(
                                                        QStringLiteral("kestrow"),
                                                        QString::fromLatin1(PamWrapper::kUser));
                                                }),
                                                [] { return 1.0; },
                                                {},
                                                true});
    testing::LockedVaultShell shell(lock, vault);

    QQmlApplicationEngine engine;
    prepareShellEngine(engine);
    const std::unique_ptr<QQuickWindow> mainWindow = createMainWindow(engine, shell.model);
    QQuickWindow* window = mainWindow.get();
    if (!window)
        return 3;
    window->show();
    if (!QTest::qWaitForWindowExposed(window, 10'000) ||
        !QTest::qWaitFor([window] { return window->property("contentReady").toBool(); }, 10'000))
        return 4;
    shell.wiring.watchMainWindow(window);

    // Started locked, the lock screen asks at once.
    out << "started locked:" << (lock.isLocked() ? "yes" : "no") << Qt::endl;
    if (!answerOwnerDialog(QString::fromLatin1(PamWrapper::kPassword)))
        return 5;
    (void)QTest::qWaitFor([&] { return !lock.isLocked(); }, 15'000);
    out << "right password opens:" << (!lock.isLocked() ? "yes" : "no") << Qt::endl;

    // Idle past the timeout: locked, behind the lock screen, and a copy is refused.
    (void)QTest::qWaitFor([&] { return lock.shouldShowLockUI(); }, 10'000);
    out << "idle locks:" << (lock.isLocked() && lock.shouldShowLockUI() ? "yes" : "no") << Qt::endl;
    // The lock screen lies over everything the window holds (it sits in the window's overlay).
    QQuickItem* shown = findIn(window->contentItem(), QStringLiteral("unlockButton"));
    out << "lock screen covers the vault:" << (shown && shown->isVisible() ? "yes" : "no") << Qt::endl;
    QGuiApplication::clipboard()->clear();
    const bool copied = vault.copySecret(item.id.toString());
    out << "copy refused:"
        << (!copied && !QGuiApplication::clipboard()->text().contains(QStringLiteral("pw-github")) ? "yes" : "no")
        << Qt::endl;

    // The Unlock button, pressed with the pointer: a wrong password keeps it locked.
    if (!shown || !clickItem(shown))
        return 6;
    if (!answerOwnerDialog(QStringLiteral("wrong-horse")))
        return 7;
    // The wrong answer is being checked once the field stops taking input; the check has ended
    // once it takes the next answer.
    QQuickWindow* asking = openOwnerDialog();
    QQuickItem* answer = asking ? findIn(asking->contentItem(), QStringLiteral("authenticationAnswerField")) : nullptr;
    (void)QTest::qWaitFor([&] { return !answer || !answer->isEnabled() || !lock.isLocked(); }, 5'000);
    (void)QTest::qWaitFor([&] { return !answer || answer->isEnabled() || !lock.isLocked(); }, 15'000);
    out << "wrong password keeps it locked:" << (lock.isLocked() ? "yes" : "no") << Qt::endl;
    if (!answerOwnerDialog(QString::fromLatin1(PamWrapper::kPassword)))
        return 8;
    (void)QTest::qWaitFor([&] { return !lock.isLocked(); }, 15'000);
    out << "then the right one opens:" << (!lock.isLocked() ? "yes" : "no") << Qt::endl;
    return 0;
}

KESTROW_TEST_PEER("app-lock-pam-window", runLockedWindow);

TEST(AppLockUnderXvfb, LocksAfterInactivityHidesTheVaultAndOpensOnlyForTheRightPassword)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under xvfb-run (AppLock.UnderXvfb)";
    PamWrapper pam;
    ASSERT_TRUE(pam.isValid()) << "libpam-wrapper is missing";
    QProcess peer;
    QProcessEnvironment environment = pam.environment(testing::peerEnvironment(QStringLiteral("app-lock-pam-window")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    peer.setProcessEnvironment(environment);
    peer.start(testing::peerProgram(), testing::peerArguments(QStringLiteral("app-lock-pam-window"), {}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    if (!peer.waitForFinished(150'000)) {
        peer.kill();
        peer.waitForFinished();
    }
    const QString errors = QString::fromUtf8(peer.readAllStandardError());
    ASSERT_EQ(peer.exitCode(), 0) << errors.toStdString();
    const QStringList lines =
        QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.join(QLatin1Char('|')).toStdString(),
              QStringList({"started locked:yes", "right password opens:yes", "idle locks:yes",
                           "lock screen covers the vault:yes", "copy refused:yes", "wrong password keeps it locked:yes",
                           "then the right one opens:yes"})
                  .join(QLatin1Char('|'))
                  .toStdString());
}

} // namespace
} // namespace kestrow
