// The audit log window a detail pane's Recent access opens: on that item's entries alone, read
// from a log the host's own writer wrote, one window at a time.
#include "app/windows/AuditLogWindowPresenter.h"
#include "app/windows/ShellResources.h"

#include "AuthenticatorData/AuditLogReader.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "platform/MemoryKeychain.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::clickItem;
using testing::findItem;
using testing::TempHomeTest;

// One in-memory keychain serves the writers and the chain checks of a test, so they agree on the
// chain's head. The engine is a member, so it outlives the presenters, which are locals of the
// tests.
class AuditLogWindowTest : public TempHomeTest {
protected:
    MemoryKeychain keychain;
    QQmlEngine engine;

    void record(const QString& itemId, const QString& itemName, int minute)
    {
        // The logger lives for one entry; the next call picks the chain up again from the file and
        // the shared keychain.
        BridgeAuditLogger logger(BridgeAuditLogger::defaultFilePath(paths()), keychain);
        BridgeAuditRecord entry;
        entry.command = BridgeRequestType::getPassword;
        entry.itemId = itemId;
        entry.itemName = itemName;
        entry.approvedBy = QStringLiteral("session");
        entry.timestamp = QDateTime(QDate(2026, 1, 5), QTime(9, minute), QTimeZone::utc());
        logger.record(entry);
    }
};

TEST_F(AuditLogWindowTest, AnItemsWindowShowsOnlyItsEntriesAndASecondRequestReplacesIt)
{
    prepareShellEngine(engine);
    // The host writes ids in capitals; the vault list hands them in lower case.
    record(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("GitHub"), 0);
    // Placed between the two GitHub entries, so the filter has to skip one in the middle and not
    // merely stop early.
    record(QStringLiteral("0B3F5A9C-0000-4000-8000-000000000001"), QStringLiteral("Stripe"), 1);
    record(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("GitHub"), 2);
    AuditLogWindowPresenter windows(engine, AuditLogReader::logFilePaths(paths()), [this] {
        // The check builds its own logger on each call instead of sharing one with the thread that
        // writes.
        const AuditVerification found =
            BridgeAuditLogger(BridgeAuditLogger::defaultFilePath(paths()), keychain).verifyChain();
        return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
    });

    windows.present(
        AuditLogViewModel::Filter{QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"), QStringLiteral("GitHub")});
    // A QPointer turns null when its window is destroyed, which lets the test tell a deleted
    // window from a hidden one.
    QPointer<QQuickWindow> first = windows.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->title(), QStringLiteral("Audit Log"));
    AuditLogViewModel* model = windows.viewModel();
    ASSERT_NE(model, nullptr);
    // The newest page shows at once; the chain is checked on a worker thread.
    ASSERT_TRUE(QTest::qWaitFor([model] { return !model->checking(); }, 10'000));
    EXPECT_EQ(model->state(), QStringLiteral("list"));
    // Three entries are in the log; leaving out Stripe's gives 2, and only if ids are compared
    // without regard to letter case.
    EXPECT_EQ(model->summaryTitle(), QStringLiteral("2 Events for This Item"));
    EXPECT_EQ(model->filterCaption(), QStringLiteral("Filtered to GitHub"));
    // The verdict covers the whole file, all three entries, although the window lists two of them.
    EXPECT_TRUE(model->chainIntact());

    windows.present(
        AuditLogViewModel::Filter{QStringLiteral("0b3f5a9c-0000-4000-8000-000000000001"), QStringLiteral("Stripe")});
    // No event loop turn lies between the second request and this line, so the first window must
    // be destroyed within present() itself.
    EXPECT_TRUE(first.isNull()) << "one window at a time";
    ASSERT_NE(windows.window(), nullptr);
    // The view model is fetched again because the pointer taken above was that of the replaced
    // window.
    ASSERT_TRUE(QTest::qWaitFor([&windows] { return !windows.viewModel()->checking(); }, 10'000));
    // The title puts the count before a fixed "Events", so one entry reads "1 Events".
    EXPECT_EQ(windows.viewModel()->summaryTitle(), QStringLiteral("1 Events for This Item"));

    windows.closeWindow();
    // After closeWindow both accessors return null, so callers have to test them before use.
    EXPECT_EQ(windows.window(), nullptr);
    EXPECT_EQ(windows.viewModel(), nullptr);
}

// "Clear Log" is the whole log's: offered there, never on one item's window, and a clearing the
// owner confirmed leaves the log gone with the chain's head kept, so the next check reports it.
TEST_F(AuditLogWindowTest, TheWholeLogsWindowClearsAfterTheOwnerConfirmsAndTheCheckReportsIt)
{
    prepareShellEngine(engine);
    record(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("GitHub"), 0);
    record(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("GitHub"), 1);
    const QString logPath = BridgeAuditLogger::defaultFilePath(paths());
    QStringList asked;
    AuditLogViewModel::Clearing clearing;
    // The owner's yes is given inside the call, so a clearing runs to its end without the event
    // loop.
    clearing.authenticate = [&asked](const QString& reason, std::function<void(bool)> done) {
        asked << reason;
        done(true);
    };
    clearing.clear = [this, logPath] { BridgeAuditLogger(logPath, keychain).clear(); };
    AuditLogWindowPresenter windows(
        engine, AuditLogReader::logFilePaths(paths()),
        [this, logPath] {
            const AuditVerification found = BridgeAuditLogger(logPath, keychain).verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        },
        clearing);

    // The clearing callbacks are supplied here too, so a refusal to clear can only come from the
    // filter.
    windows.present(
        AuditLogViewModel::Filter{QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"), QStringLiteral("GitHub")});
    ASSERT_NE(windows.viewModel(), nullptr);
    // Asked once the check is over, so that a no cannot be put down to a check still running.
    ASSERT_TRUE(QTest::qWaitFor([&windows] { return !windows.viewModel()->checking(); }, 10'000));
    EXPECT_FALSE(windows.viewModel()->canClear()) << "an item's window shows only part of the log";

    windows.present(std::nullopt);
    AuditLogViewModel* model = windows.viewModel();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([model] { return !model->checking(); }, 10'000));
    ASSERT_TRUE(model->canClear());
    EXPECT_TRUE(model->chainIntact());
    // Called on the view model directly, which goes past the confirmation the button shows. Asking
    // the owner, removing the file and emptying the list all happen before it returns, so the
    // lines below need no wait.
    model->clearLog();
    EXPECT_EQ(asked, QStringList{QStringLiteral("clear the audit log")});
    EXPECT_FALSE(QFile::exists(logPath));
    EXPECT_EQ(model->state(), QStringLiteral("empty"));
    // The keychain still holds the head of a chain of two entries while the log has none, so a new
    // logger finds the mismatch.
    const AuditVerification after = BridgeAuditLogger(logPath, keychain).verifyChain();
    EXPECT_FALSE(after.valid) << "a cleared log never verifies as a clean new one";
}

// On a real X server: the window's Done, pressed with the X server's pointer, closes it.
TEST_F(AuditLogWindowTest, DoneClosesTheWindowUnderX11)
{
    // Only the xcb platform has an X pointer to press with; on others the test ends before it
    // writes or opens anything.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under xvfb-run (AuditLogWindow.UnderXvfb)";
    prepareShellEngine(engine);
    record(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("GitHub"), 0);
    // A default check result stands in for the chain's, since only the button matters here.
    AuditLogWindowPresenter windows(engine, AuditLogReader::logFilePaths(paths()), [] { return AuditChainCheck{}; });
    windows.present(
        AuditLogViewModel::Filter{QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"), QStringLiteral("GitHub")});
    ASSERT_NE(windows.window(), nullptr);
    // The pointer can only hit a window that is on the screen, so the click has to wait for
    // exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.window()));
    QQuickItem* done = findItem(windows.window()->contentItem(), QStringLiteral("doneButton"));
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(clickItem(windows.window(), done)) << "xdotool is installed by scripts/install-deps";
    // Done hides the window while the presenter goes on holding it: the lambda asks window() on
    // each turn and needs it non-null. closeWindow differs, as it leaves null there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windows.window()->isVisible(); }, 5000));
}

} // namespace
} // namespace kestrow
