// The whole audit log's window on a real X server: "Clear Log" pressed with the X server's
// pointer, confirmed, and the device owner's word given; then `kestrow audit verify`, run in a
// terminal against the real bridge host, reports that entries the chain recorded are gone.
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "AuthenticatorUI/audit/AuditLogViewModel.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "app/tests/ToolAgainstBridgeHost.h"
#include "app/windows/AuditLogWindowPresenter.h"
#include "app/windows/ShellResources.h"
#include "AuthenticatorData/AuditLogReader.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::clickItem;
using testing::waitForItem;

// The second base supplies the home, the vault, the bridge host and the terminal; gtest's fixture
// adds the skip and the per-test lifetime.
class AuditClearReadByToolX11 : public ::testing::Test, public testing::ToolAgainstBridgeHost {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so without X11 no vault is opened and m_keychain stays
        // null.
        if (!testing::onX11())
            GTEST_SKIP() << "runs under xvfb-run (AuditClearReadByTool.UnderXvfb)";
        openVault();
        m_keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
    }

    void record(const QString& itemName, int minute)
    {
        // A fresh logger for each entry: the second one has to continue the chain from the file
        // and the keychain, not from a logger's memory. The minute goes straight into QTime, so it
        // must be 0 to 59.
        BridgeAuditLogger logger(BridgeAuditLogger::defaultFilePath(home.paths()), *m_keychain);
        BridgeAuditRecord entry;
        entry.command = BridgeRequestType::getPassword;
        entry.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        entry.itemName = itemName;
        entry.approvedBy = QStringLiteral("session");
        entry.timestamp = QDateTime(QDate(2026, 1, 5), QTime(9, minute), QTimeZone::utc());
        logger.record(entry);
    }

    std::shared_ptr<SqliteKeychain> m_keychain;
    QQmlEngine m_engine;
};

TEST_F(AuditClearReadByToolX11, ClearLogClearsAfterTheOwnerAndTheToolsCheckReportsTheClearing)
{
    record(QStringLiteral("GitHub"), 0);
    record(QStringLiteral("GitHub"), 1);
    const QString logPath = BridgeAuditLogger::defaultFilePath(home.paths());
    QStringList asked;
    bool clearedBeforeTheAnswer = false;
    AuditLogViewModel::Clearing clearing;
    // The callback holds the locals by reference, which works because they are declared before the
    // presenter and so outlive it. It notes whether the log was already gone at the moment the
    // owner was asked.
    clearing.authenticate = [&](const QString& reason, std::function<void(bool)> done) {
        asked << reason;
        clearedBeforeTheAnswer = !QFile::exists(logPath);
        done(true);
    };
    clearing.clear = [this, logPath] { BridgeAuditLogger(logPath, *m_keychain).clear(); };
    prepareShellEngine(m_engine);
    AuditLogWindowPresenter windows(
        m_engine, AuditLogReader::logFilePaths(home.paths()),
        [this, logPath] {
            const AuditVerification found = BridgeAuditLogger(logPath, *m_keychain).verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        },
        clearing);
    // No filter means the whole log; a window filtered to one item cannot clear.
    windows.present(std::nullopt);
    QQuickWindow* window = windows.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10'000));
    // The opening check has to finish on the untouched log, so that it does not race with the
    // clearing below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.viewModel()->checking(); }, 10'000));

    QQuickItem* clear = waitForItem(window, QStringLiteral("clearLogButton"));
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(clickItem(window, clear));
    QQuickItem* confirm = waitForItem(window, QStringLiteral("clearConfirmationConfirm"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(clickItem(window, confirm));
    // The click travels through the X server, so its effect is polled for rather than expected at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(logPath); }, 10'000)) << "the log was not cleared";
    EXPECT_EQ(asked, QStringList{QStringLiteral("clear the audit log")});
    EXPECT_FALSE(clearedBeforeTheAnswer);
    // Waited for separately, since the file can vanish before the view model has caught up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows.viewModel()->state() == QStringLiteral("empty"); }, 10'000));

    // Started only after the clearing, so the host knows the two entries from nothing but what the
    // home still stores.
    startHost();
    const testing::TerminalRun run = onTerminal(QStringLiteral("kestrow audit verify"));
    EXPECT_NE(run.status, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Audit log verification failed: the hash chain is broken")))
        << run.out.toStdString();
    // Two entries were recorded and none are left, which is what separates a cleared log from one
    // with an altered line.
    EXPECT_TRUE(run.out.contains(QStringLiteral("Tail missing: yes, entries recorded as appended are not in the log")))
        << run.out.toStdString();
}

} // namespace
} // namespace kestrow
