/*
 * Checks the model behind the developer menu against real stores in a temporary home: what a
 * refresh shows, how the CLI access switch behaves and what revoking everything ends. The fixture
 * owns the stores and hands them to the model along with callbacks for the time, the lock state
 * and the owner's approval, so a test controls all three. Time is fixed, and every expiry is set
 * relative to it. For the revocation test a second process holds a live CLI session and shares
 * only its status file with the test, which shows that the effect crosses process boundaries.
 */
#include "app/tray/DeveloperControlCenterMenuModel.h"
#include "app/tray/DeveloperControlCenterStatusItemController.h"

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "platform/MemoryKeychain.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrow {
namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate);
// The peer both creates and validates its session under this scope, and the snapshot later builds
// the entry's id from it: human-tty:/dev/pts/7.
const QString kScope = QStringLiteral("tty:/dev/pts/7");

// The bridge host's side: opens a CLI session, prints its token, and on each line of input says
// whether it still honours that session.
KESTROW_TEST_PEER("host-session", [](const QStringList& arguments) {
    // The first argument is the status file the fixture's own manager also uses, while the process
    // id is the peer's own. The two managers thus meet only through that file.
    BridgeSessionManager manager(
        arguments.value(0), static_cast<std::int32_t>(::getpid()), [] { return 600.0; },
        [](const QString&) { return true; });
    const BridgeSession session = manager.createSession(kScope, 600, QStringLiteral("/home/dev/api"));
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write("ready\n");
    // Output to a pipe stays in the buffer until flushed, and the test blocks until it can read
    // this line. The session already exists by then, so ready also means it can be checked.
    out.flush();
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    // A blank line would still hold its newline, so only the end of input gives an empty result.
    // Closing the write channel is therefore what ends the peer.
    while (!in.readLine().isEmpty()) {
        // The token and scope are the same for each check and only the request id is new, so a
        // changed answer comes from the state of the session.
        out.write(manager.validateSession(QUuid::createUuid(), session.sessionToken, kScope) ? "honoured\n"
                                                                                             : "refused\n");
        out.flush();
    }
    return 0;
});

// Builds a grant created ten minutes before kNow, so a caller makes it active or expired through
// the expiry alone. Without a folder the scope is the root.
AgentJITGrant grant(const char* id, const char* agent, QDateTime expires, std::optional<QString> folder)
{
    AgentJITGrant g;
    g.id = QUuid(QString::fromLatin1(id));
    g.agentName = QString::fromLatin1(agent);
    g.callerFingerprint.processName = QStringLiteral("node");
    g.callerFingerprint.sessionScope = QStringLiteral("tty:/dev/pts/9");
    g.callerFingerprint.workingDirectory = QStringLiteral("/home/dev/web");
    g.folderScope = folder ? AgentJITFolderScope::folder(*folder) : AgentJITFolderScope::root();
    g.capabilities = {AgentJITCapability::exec};
    g.createdAt = kNow.addSecs(-600);
    g.expiresAt = std::move(expires);
    g.approvedBy = QStringLiteral("biometric");
    return g;
}

class MenuModelTest : public testing::TempHomeTest {
protected:
    // The liveness callback answers unknown for whatever it is asked, which keeps the results
    // independent of the terminals open on the machine running the test.
    MenuModelTest()
        : grants(AgentJITGrantStore::defaultFilePath(paths()),
                 [](const std::optional<QString>&, std::optional<std::uint64_t>) {
                     return TerminalSessionLiveness::unknown;
                 }),
          audit(BridgeAuditLogger::defaultFilePath(paths()), keychain),
          settings(paths()),
          sessionFile(paths().kestrowDir() + QStringLiteral("/cli-session-status.json")),
          appSessions(sessionFile, static_cast<std::int32_t>(::getpid()), [] { return 600.0; })
    {}

    // The callbacks capture the fixture, so a model must not outlive it. Sessions are listed from
    // the status file, which the peer writes, but ended through appSessions. The owner's question
    // is not answered here: the reason is noted and the callback kept, so a test can change things
    // while the question is open.
    DeveloperControlCenterMenuModel model()
    {
        return DeveloperControlCenterMenuModel(
            {paths(), grants, audit,
             [this](const QDateTime&) { return BridgeSessionManager::loadActiveSessionsFromStatusFile(sessionFile); },
             [this] { appSessions.removeAllSessions(); }, settings, [] { return kNow; }, [this] { ++cacheClears; },
             [this] { return locked; },
             [this](const QString& reason, std::function<void(bool)> done) {
                 ownerReasons << reason;
                 ownerAnswer = std::move(done);
             }});
    }

    // Read through a callback at each use, so changing it affects a model that already exists.
    bool locked = false;
    QStringList ownerReasons;
    std::function<void(bool)> ownerAnswer;

    // Members are built in the order declared here: keychain must come before audit, and
    // sessionFile before appSessions, because each is passed to the other's constructor.
    MemoryKeychain keychain;
    AgentJITGrantStore grants;
    BridgeAuditLogger audit;
    SettingsStore settings;
    QString sessionFile;
    BridgeSessionManager appSessions;
    int cacheClears = 0;
};

// With no setting stored, CLI access counts as on; everything else equals a default snapshot.
TEST_F(MenuModelTest, NothingStoredGivesAnEmptySnapshotWithTheSwitchOn)
{
    DeveloperControlCenterMenuModel m = model();
    m.refresh();
    DeveloperControlCenterSnapshot expected;
    expected.isCliAccessEnabled = true;
    EXPECT_EQ(m.snapshot(), expected);
    EXPECT_EQ(m.loadError(), std::nullopt);
    m.setCliAccessEnabled(false);
    // The snapshot follows the setter directly, with no refresh in between.
    EXPECT_FALSE(m.snapshot().isCliAccessEnabled);
}

// Returns null when no entry has exactly this text, so the tests also use it to check which of
// Pause and Resume the menu currently offers.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The status menu's switch over the stored setting: Pause at once; Resume only after the device
// owner says yes, and never while the app is locked, answer or not.
TEST_F(MenuModelTest, ResumingCLIAccessFromTheMenuAsksTheOwnerAndNeverWhileLocked)
{
    DeveloperControlCenterMenuModel m = model();
    DeveloperControlCenterStatusItemController::Actions actions;
    actions.refresh = [&] {
        m.refresh();
        return DeveloperControlCenterStatusItemController::MenuState{m.snapshot(), m.loadError(), {}};
    };
    // The controller passes on just the wanted state. The lock check and the question to the owner
    // sit behind the model's setter, as only the model was given those callbacks.
    actions.setCliAccess = [&](bool enable) { m.setCliAccessEnabled(enable); };
    DeveloperControlCenterStatusItemController menu(actions);
    // The result is optional, so comparing it with false also proves that a value was written: an
    // unset value would not be equal.
    const auto stored = [this] {
        settings.sync();
        return settings.optionalBool(QStringLiteral("cliAccessEnabled"));
    };

    ASSERT_NE(menuAction(menu.menu(), QStringLiteral("Pause CLI Access")), nullptr);
    menuAction(menu.menu(), QStringLiteral("Pause CLI Access"))->trigger();
    EXPECT_EQ(stored(), false);
    EXPECT_EQ(ownerReasons, QStringList());

    struct Case {
        const char* what;
        bool lockedWhenPressed;
        std::optional<bool> answer; // none: never asked
        bool lockedBeforeAnswer;
        bool enabledAfter;
    };
    // The approving case has to stay last. The first three leave access off, so the next one still
    // finds Resume in the menu; after an approval the entry reads Pause and the lookup would give
    // null.
    const Case cases[] = {
        {"locked: refused without a question", true, std::nullopt, false, false},
        {"the owner declines", false, false, false, false},
        {"locked while the question was open", false, true, true, false},
        {"the owner approves", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ownerReasons.clear();
        // Drops any callback left from the case before, so an answer can only go to the question
        // asked in this one.
        ownerAnswer = nullptr;
        locked = c.lockedWhenPressed;
        QAction* resume = menuAction(menu.menu(), QStringLiteral("Resume CLI Access"));
        ASSERT_NE(resume, nullptr);
        resume->trigger();
        EXPECT_EQ(stored(), false) << "before any answer";
        if (!c.answer) {
            EXPECT_EQ(ownerReasons, QStringList());
            continue;
        }
        ASSERT_EQ(ownerReasons, QStringList{QStringLiteral("Turn on CLI access")});
        // The lock can change between question and answer. In the third case the owner says yes
        // but the app is locked by then, and access must stay off.
        locked = c.lockedBeforeAnswer;
        // The callback is taken out of the fixture before it runs, so it is used once and a new
        // question could be stored meanwhile.
        std::exchange(ownerAnswer, nullptr)(*c.answer);
        EXPECT_EQ(stored(), c.enabledAfter);
        EXPECT_NE(menuAction(menu.menu(),
                             c.enabledAfter ? QStringLiteral("Pause CLI Access") : QStringLiteral("Resume CLI Access")),
                  nullptr);
    }
}

TEST_F(MenuModelTest, CorruptGrantFileIsReportedAndTheRestStillShown)
{
    QDir().mkpath(paths().dataDir());
    QFile file(AgentJITGrantStore::defaultFilePath(paths()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    // Closing writes out the buffered bytes, so the store finds the broken text when the model
    // refreshes.
    file.close();
    BridgeAuditRecord read;
    read.command = BridgeRequestType::getPassword;
    read.itemId = QStringLiteral("item-1");
    read.itemName = QStringLiteral("db");
    read.approvedBy = QStringLiteral("session");
    read.timestamp = kNow.addSecs(-60);
    audit.record(read);

    DeveloperControlCenterMenuModel m = model();
    m.refresh();
    EXPECT_EQ(m.loadError(), QStringLiteral("The JIT grant store is corrupted."));
    EXPECT_TRUE(m.snapshot().agentGrants.isEmpty());
    ASSERT_EQ(m.snapshot().recentSecretAccess.size(), 1);
    // The title is the item's name, db, and not its id, item-1.
    EXPECT_EQ(m.snapshot().recentSecretAccess[0].title, QStringLiteral("db"));
}

TEST_F(MenuModelTest, RevokeAllEndsGrantsSessionsAndSSHApprovalsAcrossProcesses)
{
    // The expiries lie 900 and 300 seconds ahead and 5 seconds back. The snapshot leaves out the
    // last and sorts the others by expiry, so Codex precedes Claude Code although it was saved
    // after it.
    grants.saveGrants(
        {grant("aaaaaaaa-0000-4000-8000-000000000001", "Claude Code", kNow.addSecs(900), QStringLiteral("work/api")),
         grant("aaaaaaaa-0000-4000-8000-000000000002", "Codex", kNow.addSecs(300), std::nullopt),
         grant("aaaaaaaa-0000-4000-8000-000000000003", "Old", kNow.addSecs(-5), std::nullopt)});
    SSHAutomationGrantRecord automation;
    automation.id = QUuid::createUuid();
    automation.credentialID = QUuid::createUuid();
    automation.createdAt = kNow.addSecs(-100);
    automation.expiresAt = kNow.addSecs(100);
    SSHAutomationGrantStore::saveRecords({automation}, SSHAutomationGrantStore::defaultFilePath(paths()));

    QProcess host;
    host.setProgram(testing::peerProgram());
    host.setArguments(testing::peerArguments(QStringLiteral("host-session"), {sessionFile}));
    host.setProcessEnvironment(testing::peerEnvironment(QStringLiteral("host-session")));
    host.start();
    ASSERT_TRUE(host.waitForReadyRead(20'000));
    ASSERT_EQ(host.readLine(), QByteArray("ready\n"));
    host.write("check\n");
    ASSERT_TRUE(host.waitForReadyRead(20'000));
    // This first check is the baseline: without it, the refusal after the revocation could just as
    // well mean the session never worked.
    EXPECT_EQ(host.readLine(), QByteArray("honoured\n"));

    DeveloperControlCenterMenuModel m = model();
    m.refresh();
    EXPECT_EQ(m.snapshot().agentGrants.size(), 2);
    EXPECT_EQ(m.snapshot().agentGrants[0].title, QStringLiteral("Codex")); // earliest expiry first
    EXPECT_EQ(m.snapshot().agentGrants[1].detail, QStringLiteral("work/api"));
    // Both active grants carry the same terminal scope, /dev/pts/9, and still give one entry each.
    ASSERT_EQ(m.snapshot().terminalSessions.size(), 3); // one human session, two agent terminals
    EXPECT_EQ(m.snapshot().terminalSessions[0].id, QStringLiteral("human-tty:/dev/pts/7"));
    EXPECT_EQ(m.snapshot().sshSigningApprovals.size(), 1);

    // The snapshot is checked straight after this call, so revokeAll has to bring it up to date
    // itself.
    m.revokeAll();
    EXPECT_EQ(cacheClears, 1);
    EXPECT_TRUE(m.snapshot().agentGrants.isEmpty());
    EXPECT_TRUE(m.snapshot().terminalSessions.isEmpty());
    EXPECT_TRUE(m.snapshot().sshSigningApprovals.isEmpty());

    // The host, in its own process, no longer honours the session.
    host.write("check\n");
    ASSERT_TRUE(host.waitForReadyRead(20'000));
    // The fixture's manager never created this session, so the revocation can reach the host only
    // through the shared status file, which the host must consult again when it validates.
    EXPECT_EQ(host.readLine(), QByteArray("refused\n"));
    host.closeWriteChannel();
    EXPECT_TRUE(host.waitForFinished(20'000));

    // Exactly the two active grants were revoked and audited; the expired one is untouched.
    const QList<AgentJITGrant> stored = AgentJITGrantStore(AgentJITGrantStore::defaultFilePath(paths())).loadGrants();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].revokedAt, kNow);
    EXPECT_EQ(stored[1].revokedAt, kNow);
    EXPECT_EQ(stored[2].revokedAt, std::nullopt);
    const QList<BridgeAuditRecord> records = audit.readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].approvedBy, QStringLiteral("revoked"));
    EXPECT_EQ(records[0].itemName, QStringLiteral("work/api"));
    // An audit record names the grant's folder as its item, and a grant without a folder appears
    // as Root.
    EXPECT_EQ(records[1].itemName, QStringLiteral("Root"));
    // The approvals are ended by removing their file, not by leaving an empty one behind.
    EXPECT_FALSE(QFile::exists(SSHAutomationGrantStore::defaultFilePath(paths())));
}

} // namespace
} // namespace kestrow
