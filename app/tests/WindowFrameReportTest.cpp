// What the main window says of its frames for a start timed from outside the process: the first
// frame, the first with its content, then the first that draws the vault's rows the user can see
// (none behind the lock screen), then the first that draws item rows, each once and in that order.
#include "app/windows/WindowFrameReport.h"

#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/tests/TransferMachine.h"
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "app/composition/AppLockWiring.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"
#include "app/tests/LockedVaultShell.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Answers only when the test says so.
class AnsweredLater final : public AppLockAuthenticating {
public:
    Completion pending;
    bool canAuthenticate() override { return true; }
    void authenticate(const QString&, Completion completion) override { pending = std::move(completion); }
};

// The lines said so far; the first frame's comes from the render thread.
class Said {
public:
    void add(const char* line)
    {
        const QMutexLocker locked(&m_mutex);
        m_lines.append(QString::fromLatin1(line));
    }
    QStringList lines() const
    {
        const QMutexLocker locked(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// `count` more frames of `window` out, each asked for.
bool framesOut(QQuickWindow* window, int count)
{
    int frames = 0;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (++frames < count)
            window->update();
    });
    window->update();
    const bool out = QTest::qWaitFor([&] { return frames >= count; }, 10'000);
    QObject::disconnect(connection);
    return out;
}

std::string joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('|')).toStdString();
}

TEST(WindowFrameReport, SaysTheVaultRowsOnlyOnceTheUserCanSeeThemAndEachLineOnce)
{
    testing::Machine machine;
    for (const char* name : {"alpha", "bravo", "charlie"}) {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QString::fromLatin1(name);
        item.password = "pw";
        item.folderPath = QStringLiteral("Team");
        item.createdAt = item.modifiedAt = testing::fixedNow();
        machine.vault->addPassword(PasswordItem::make(item));
    }
    VaultListViewModel vault(*machine.vault, &machine.center, nullptr, VaultListViewModel::SyncAvailability{});
    auto fake = std::make_unique<AnsweredLater>();
    AnsweredLater* authenticator = fake.get();
    AppLockService lock(AppLockService::Options{std::move(fake), [] { return 0.0; }, {}, true});
    testing::LockedVaultShell shell(lock, vault);

    QQmlApplicationEngine engine;
    prepareShellEngine(engine);
    const std::unique_ptr<QQuickWindow> made = createMainWindow(engine, shell.model);
    QQuickWindow* window = made.get();
    ASSERT_NE(window, nullptr);
    Said said;
    WindowFrameReport::attach(window, [&said](const char* line) { said.add(line); });
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return said.lines().size() >= 2; }, 10'000));
    shell.wiring.watchMainWindow(window);

    // Locked: the lock screen over the vault, and nothing said of its rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(authenticator->pending); }, 10'000));
    ASSERT_TRUE(lock.shouldShowLockUI());
    ASSERT_TRUE(framesOut(window, 5));
    EXPECT_EQ(joined(said.lines()), "kestrow: first frame|kestrow: content frame");

    // Unlocked: the folder's row is drawn, and no item row while the folder is closed.
    authenticator->pending(true);
    ASSERT_FALSE(lock.isLocked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return said.lines().size() >= 3; }, 10'000));
    ASSERT_TRUE(framesOut(window, 5));
    EXPECT_EQ(joined(said.lines()), "kestrow: first frame|kestrow: content frame|kestrow: vault rows frame");

    // The folder open: its items' rows, said once.
    QQuickItem* list = testing::findItem(window, QStringLiteral("vaultListView"));
    ASSERT_NE(list, nullptr);
    auto* rows = list->findChild<VaultListRows*>();
    ASSERT_NE(rows, nullptr);
    rows->expandAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return said.lines().size() >= 4; }, 10'000));
    rows->collapseAll();
    ASSERT_TRUE(framesOut(window, 3));
    rows->expandAll();
    ASSERT_TRUE(framesOut(window, 5));
    EXPECT_EQ(joined(said.lines()), "kestrow: first frame|kestrow: content frame|kestrow: vault rows frame|"
                                    "kestrow: vault item rows frame");
}

} // namespace
} // namespace kestrow
