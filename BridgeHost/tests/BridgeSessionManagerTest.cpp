/*
 * Exercises the session manager through both places a session lives: the manager's memory and the
 * status file, which other processes can rewrite or delete. A request is accepted when its token,
 * scope and request id fit, its lifetime has not run out, its record still stands in the file and,
 * for a terminal scope, the session leader is still the same process. The fixture lends each
 * manager a clock and a lifetime that tests change after the session is opened. Later tests use
 * real child processes as leaders and real file times, so they depend on waits and on cleaning up
 * their children.
 */
#include "BridgeHost/policy/BridgeSessionManager.h"

#include "HostTestSupport.h"
#include "platform/ProcessInfo.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// The manager's callbacks capture this fixture and read now and ttl on each call, so assigning
// either one affects a manager that already exists. Managers are locals of the tests and must not
// outlive the fixture.
class BridgeSessionManagerTest : public TempHomeTest {
public:
    QString statusPath() const { return BridgeSessionStatusStore::defaultFilePath(paths()); }

    // Scopes name no real process here unless a test passes the system's leader start times.
    BridgeSessionManager makeManager(BridgeSessionManager::ScopePredicate usable = {},
                                     BridgeSessionManager::LeaderStartTimeProvider leaders = {})
    {
        // By default every scope is usable and no leader start time is known, so made-up terminals
        // such as sid:4242 are not turned down for lacking a process.
        return BridgeSessionManager(
            statusPath(), std::int32_t(::getpid()), [this] { return ttl; },
            usable ? usable : [](const QString&) { return true; }, [this] { return now; },
            leaders ? leaders : [](const QString&) { return std::optional<std::uint64_t>(); });
    }

    QDateTime now = date("2026-03-01T12:00:00Z");
    // Seconds, and a limit of its own: a session can be too old for this value before its stored
    // expiry arrives.
    double ttl = 60;
};

} // namespace

TEST_F(BridgeSessionManagerTest, ValidationTable)
{
    const QString scope = QStringLiteral("tty:/dev/pts/3:sid:4242");
    const struct {
        const char* name;
        // Runs after a 60-second session was opened for `scope` and one request was accepted;
        // returns what the next check answers.
        std::function<bool(BridgeSessionManagerTest&, BridgeSessionManager&, const BridgeSession&)> check;
        bool expected;
        // Whether the manager still holds a session for the scope after the check. A bad request
        // is refused and leaves the session open, while an expired session or a lost record ends
        // it.
        bool sessionSurvives;
    } cases[] = {
        {"a new request with the right token",
         [&](auto&, auto& m, const auto& s) { return m.validateSession(QUuid::createUuid(), s.sessionToken, scope); },
         true, true},
        {"the same request id again",
         [&](auto&, auto& m, const auto& s) {
             // The loop below has already had this id accepted, so a correct token and scope do
             // not help; the replay is refused and the session stays.
             return m.validateSession(QUuid(QStringLiteral("11111111-1111-4111-8111-111111111111")), s.sessionToken,
                                      scope);
         },
         false, true},
        {"a wrong token",
         [&](auto&, auto& m, const auto&) {
             return m.validateSession(QUuid::createUuid(), QStringLiteral("x"), scope);
         },
         false, true},
        {"an empty token",
         [&](auto&, auto& m, const auto&) { return m.validateSession(QUuid::createUuid(), QString(), scope); }, false,
         true},
        {"another scope",
         [&](auto&, auto& m, const auto& s) {
             // The token is genuine but belongs to the other scope, so a token copied to a
             // different terminal opens nothing there.
             return m.validateSession(QUuid::createUuid(), s.sessionToken, QStringLiteral("tty:/dev/pts/4"));
         },
         false, true},
        {"one second before expiry",
         [&](auto& t, auto& m, const auto& s) {
             // Opened at 12:00:00 for 60 seconds, the session expires at 12:01:00; 12:00:59 is
             // still inside.
             t.now = t.now.addSecs(59);
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         true, true},
        {"at the expiry instant",
         [&](auto& t, auto& m, const auto& s) {
             // 12:01:00 exactly is already refused, so the expiry instant itself lies outside the
             // session.
             t.now = t.now.addSecs(60);
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, false},
        {"older than a lowered lifetime",
         [&](auto& t, auto& m, const auto& s) {
             // At 12:00:11 the stored expiry is 49 seconds away, but an age of 11 seconds exceeds
             // the lowered lifetime of 10. The limit is read at the check, not just at opening.
             t.now = t.now.addSecs(11);
             t.ttl = 10;
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, false},
        {"a raised lifetime never extends the expiry",
         [&](auto& t, auto& m, const auto& s) {
             // One second past the stored expiry. A lifetime of 3600 would allow this age, so the
             // refusal comes from the expiry fixed at opening.
             t.now = t.now.addSecs(61);
             t.ttl = 3600;
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, false},
        {"the status file deleted by the application",
         [&](auto& t, auto& m, const auto& s) {
             // The manager's memory is untouched here. The missing record alone refuses the
             // request and makes the manager drop its session.
             QFile::remove(t.statusPath());
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, false},
        {"the status record ended by the application",
         [&](auto& t, auto& m, const auto& s) {
             BridgeSessionStatusStore::removeSession(scope, t.statusPath(), t.now);
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, false},
        {"the status file rewritten by another host",
         [&](auto& t, auto& m, const auto& s) {
             // The file still has an unexpired record for this scope, even one lasting 600
             // seconds, but it names the parent process as host. A record counts for a manager
             // only under its own pid.
             BridgeSessionStatusStore::upsertSession(scope, t.now.addSecs(600), std::int32_t(::getppid()),
                                                     t.statusPath(), t.now);
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, false},
        {"a new session for the same scope replaces the old token",
         [&](auto&, auto& m, const auto& s) {
             // Opening again for the scope issues a new token. The old one is refused while a
             // session for the scope, the new one, remains.
             m.createSession(scope, 60);
             return m.validateSession(QUuid::createUuid(), s.sessionToken, scope);
         },
         false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Rows move the clock, change the lifetime and alter the file, so all three are put back.
        // Each row also gets a new manager, because every row spends the same fixed request id.
        now = date("2026-03-01T12:00:00Z");
        ttl = 60;
        QFile::remove(statusPath());
        auto manager = makeManager();
        const BridgeSession session = manager.createSession(scope, 60);
        EXPECT_EQ(session.expiresAt, date("2026-03-01T12:01:00Z"));
        ASSERT_TRUE(manager.validateSession(QUuid(QStringLiteral("11111111-1111-4111-8111-111111111111")),
                                            session.sessionToken, scope));
        // The row's check has to run before session() is asked, since the check is what moves the
        // clock or removes the record.
        EXPECT_EQ(row.check(*this, manager, session), row.expected);
        EXPECT_EQ(manager.session(scope).has_value(), row.sessionSurvives);
    }
}

TEST_F(BridgeSessionManagerTest, BlankEmptyAndAbsentScopesShareTheUnscopedSession)
{
    auto manager = makeManager();
    // A scope of blanks is trimmed to nothing and treated as no scope, so the three lookups below,
    // by empty string, by nullopt and by other whitespace, all reach this one session.
    const auto session = manager.createSession(QStringLiteral("   "), 60);
    EXPECT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, QString()));
    EXPECT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, std::nullopt));
    EXPECT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, QStringLiteral(" \n")));
    EXPECT_EQ(BridgeSessionManager::normalizeScope(QStringLiteral(" a ")), QStringLiteral("a"));
}

TEST_F(BridgeSessionManagerTest, TheReplayGuardKeepsAThousandIdsAndForgetsTheOldestFirst)
{
    auto manager = makeManager();
    const auto session = manager.createSession(QStringLiteral("agent:cursor:pid:1"), 60);
    QList<QUuid> ids;
    // Ids 0 to 1000 are accepted, one more than the guard keeps, which leaves ids 1 to 1000
    // remembered.
    for (int i = 0; i < 1001; ++i) {
        ids.append(QUuid::createUuid());
        ASSERT_TRUE(manager.validateSession(ids.last(), session.sessionToken, QStringLiteral("agent:cursor:pid:1")));
    }
    // The 1001st pushed out the first; the most recent thousand are still refused.
    EXPECT_FALSE(manager.validateSession(ids[1000], session.sessionToken, QStringLiteral("agent:cursor:pid:1")));
    EXPECT_FALSE(manager.validateSession(ids[1], session.sessionToken, QStringLiteral("agent:cursor:pid:1")));
    // This has to come last: accepting id 0 again stores it and would push out id 1, which the
    // line above still expects to be refused.
    EXPECT_TRUE(manager.validateSession(ids[0], session.sessionToken, QStringLiteral("agent:cursor:pid:1")));
}

TEST_F(BridgeSessionManagerTest, EndingSessions)
{
    const QString scope = QStringLiteral("tty:/dev/pts/7");
    auto manager = makeManager();
    const auto session = manager.createSession(scope, 60);

    // A wrong token changes nothing: the session still serves its token and its record stays.
    EXPECT_FALSE(manager.endSessionWithToken(QStringLiteral("wrong"), scope));
    // The token is right but the scope is not, so both must match before a session can be ended
    // this way.
    EXPECT_FALSE(manager.endSessionWithToken(session.sessionToken, QStringLiteral("tty:/dev/pts/8")));
    ASSERT_TRUE(manager.session(scope));
    EXPECT_EQ(manager.session(scope)->sessionToken, session.sessionToken);
    EXPECT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, scope));
    EXPECT_TRUE(BridgeSessionStatusStore::containsActiveSession(scope, std::int32_t(::getpid()), statusPath(), now));
    EXPECT_TRUE(manager.endSession(scope));
    // Ending removes the record from the status file as well as the session from memory, so
    // readers of the file see the end too.
    EXPECT_FALSE(BridgeSessionStatusStore::containsActiveSession(scope, std::int32_t(::getpid()), statusPath(), now));
    EXPECT_FALSE(manager.endSession(scope)); // neither session nor record

    // Same scope, new session: the token of the ended one must not be recognised again.
    const auto again = manager.createSession(scope, 60);
    EXPECT_TRUE(manager.hasSessionWithToken(again.sessionToken));
    EXPECT_FALSE(manager.hasSessionWithToken(session.sessionToken));
    EXPECT_TRUE(manager.endSessionWithToken(again.sessionToken, scope));
    EXPECT_FALSE(manager.currentSession());

    manager.createSession(QStringLiteral("a"), 60);
    manager.createSession(QStringLiteral("b"), 60);
    // Two sessions are open here, and clearing them deletes the status file instead of leaving an
    // empty one behind.
    manager.removeAllSessions();
    EXPECT_FALSE(QFile::exists(statusPath()));
    EXPECT_FALSE(manager.currentSession());
}

TEST_F(BridgeSessionManagerTest, ActiveSessionsListScopedFirstInScopeOrderAndDropClosedTerminals)
{
    // The predicate rejects one terminal, which stands for a closed one. Its session can still be
    // opened below but is left out of the listing, so four are opened and three listed.
    auto manager = makeManager([](const QString& scope) { return scope != QStringLiteral("tty:/dev/pts/9:sid:99"); });
    // Opened first and for 30 seconds, yet listed last: scoped sessions come first, ordered by
    // scope, so "agent:" precedes "tty:". Its expiry is therefore 12:00:30.
    manager.createSession(std::nullopt, 30, QStringLiteral("/work"));
    manager.createSession(QStringLiteral("tty:/dev/pts/3:sid:4242"), 60);
    manager.createSession(QStringLiteral("agent:cursor:pid:77"), 60);
    manager.createSession(QStringLiteral("tty:/dev/pts/9:sid:99"), 60);
    const auto sessions = manager.activeSessions();
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions[0].scope, QStringLiteral("agent:cursor:pid:77"));
    EXPECT_EQ(sessions[1].scope, QStringLiteral("tty:/dev/pts/3:sid:4242"));
    EXPECT_EQ(sessions[2],
              (BridgeActiveSession{std::nullopt, date("2026-03-01T12:00:30Z"), QStringLiteral("/work"), {}}));
    EXPECT_EQ(sessions[2].identifier(), QStringLiteral("__unscoped__"));
}

TEST_F(BridgeSessionManagerTest, ASessionThatCannotBePublishedIsNotOpened)
{
    // The status file's directory is a file: the record cannot be written.
    QFile blocker(paths().kestrowDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto manager = makeManager();
    // The two ways of opening report the same failure differently, one by throwing and one by an
    // empty result. The last check makes sure that neither left a session in memory without a
    // record.
    EXPECT_THROW(manager.createSession(QStringLiteral("s"), 60), Error);
    EXPECT_FALSE(manager.tryCreateSession(QStringLiteral("s"), 60));
    EXPECT_FALSE(manager.currentSession());
}

namespace {

// Leads a session of its own, says so on stdout, then waits to be killed.
KESTROW_TEST_PEER("session-manager-terminal-leader", [](const QStringList&) {
    // setsid() fails for a process that already leads a process group. The peer then exits without
    // printing, and the parent's wait for output fails.
    if (::setsid() < 0)
        return 2;
    // Printed after setsid(), so a parent that reads this line knows the new session exists. The
    // flush is needed because stdout is a pipe here and would otherwise hold the line back.
    std::printf("%d\n", int(::getpid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
});

} // namespace

TEST_F(BridgeSessionManagerTest, ATerminalSessionLastsOnlyWhileTheSameLeaderLives)
{
    const struct {
        const char* name;
        // The two flags are separate ways to lose the leader: its process is gone, or its pid
        // answers but with a different start time.
        bool leaderExits;
        // The leader's pid now belongs to a newer process: signal 0 still succeeds.
        bool pidReused;
        bool expectedValid;
    } cases[] = {
        {"the leader lives", false, false, true},
        {"the leader exited", true, false, false},
        {"the leader's pid was taken by a newer process", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess leader;
        leader.setProcessEnvironment(peerEnvironment("session-manager-terminal-leader"));
        leader.start(peerProgram(), peerArguments("session-manager-terminal-leader", {}));
        ASSERT_TRUE(leader.waitForReadyRead(30'000));
        const auto pid = std::int32_t(leader.readAllStandardOutput().trimmed().toInt());
        // The printed pid must be that of the process QProcess started, because the test kills and
        // waits for that process while the scope names the printed one.
        ASSERT_EQ(pid, std::int32_t(leader.processId()));
        ASSERT_EQ(::getsid(pid), pid) << "the peer leads its own session";
        const QString scope = QStringLiteral("tty:/dev/pts/77:sid:%1").arg(pid);

        // False while the session is opened, so the manager first sees the real start time. It is
        // captured by reference, and setting it later makes the provider report start + 100, as a
        // newer process under the same pid would.
        bool reused = false;
        const auto system = BridgeSessionManager::systemLeaderStartTime();
        auto manager = makeManager(BridgeSessionManager::defaultScopePredicate(), [&](const QString& s) {
            const auto start = system(s);
            return reused && start ? std::optional<std::uint64_t>(*start + 100) : start;
        });
        const BridgeSession session = manager.createSession(scope, 60);
        ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, scope));

        if (c.leaderExits) {
            leader.kill();
            // Waiting also reaps the child. Until then a killed process remains as a zombie, and
            // its pid still answers signal 0.
            ASSERT_TRUE(leader.waitForFinished(30'000));
        }
        reused = c.pidReused;
        // The session was valid a moment ago and the test's clock has not moved, so a refusal here
        // can come only from the leader.
        EXPECT_EQ(manager.validateSession(QUuid::createUuid(), session.sessionToken, scope), c.expectedValid);
        EXPECT_EQ(manager.session(scope).has_value(), c.expectedValid);
        EXPECT_EQ(manager.activeSessions().size(), c.expectedValid ? 1 : 0);
        // What the application reads from the status file agrees.
        EXPECT_EQ(BridgeSessionManager::loadActiveSessionsFromStatusFile(statusPath(), now).size(),
                  c.expectedValid ? 1 : 0);
        manager.removeAllSessions();
        // A leader that was not killed above waits forever, so it is stopped here before its
        // QProcess goes out of scope.
        if (leader.state() != QProcess::NotRunning) {
            leader.kill();
            leader.waitForFinished(30'000);
        }
    }
}

// With the system's own start times the leader is held by its pidfd: requests while it lives
// are answered from the held process, and its exit still ends the session at the next request.
TEST_F(BridgeSessionManagerTest, WithTheSystemsStartTimesTheHeldLeaderDecidesEveryRequest)
{
    for (const bool leaderExits : {false, true}) {
        SCOPED_TRACE(leaderExits ? "the leader exited" : "the leader lives");
        QProcess leader;
        leader.setProcessEnvironment(peerEnvironment("session-manager-terminal-leader"));
        leader.start(peerProgram(), peerArguments("session-manager-terminal-leader", {}));
        ASSERT_TRUE(leader.waitForReadyRead(30'000));
        const auto pid = std::int32_t(leader.readAllStandardOutput().trimmed().toInt());
        ASSERT_EQ(::getsid(pid), pid) << "the peer leads its own session";
        const QString scope = QStringLiteral("tty:/dev/pts/77:sid:%1").arg(pid);

        // No start-time provider is passed, unlike in makeManager, so the manager uses its default
        // one. The test above wraps the provider in a lambda and so does not take this route.
        BridgeSessionManager manager(
            statusPath(), std::int32_t(::getpid()), [this] { return ttl; },
            BridgeSessionManager::defaultScopePredicate(), [this] { return now; });
        const BridgeSession session = manager.createSession(scope, 60);
        // Several requests while the leader lives, each with a new id so that the replay guard
        // does not refuse them.
        for (int request = 0; request < 3; ++request)
            ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, scope)) << request;

        if (leaderExits) {
            leader.kill();
            ASSERT_TRUE(leader.waitForFinished(30'000));
        }
        // The first request after the exit must already be refused; no earlier call is made that
        // could notice the exit on its behalf.
        EXPECT_EQ(manager.validateSession(QUuid::createUuid(), session.sessionToken, scope), !leaderExits);
        EXPECT_EQ(manager.session(scope).has_value(), !leaderExits);
        EXPECT_EQ(BridgeSessionManager::loadActiveSessionsFromStatusFile(statusPath(), now).size(),
                  leaderExits ? 0 : 1);
        manager.removeAllSessions();
        if (leader.state() != QProcess::NotRunning) {
            leader.kill();
            leader.waitForFinished(30'000);
        }
    }
}

// The status file is decoded again only when its identity moved or it changed too recently for
// its times to tell; a rewrite in place that leaves every field of its identity as it was is
// still seen, because the file had changed moments before.
TEST_F(BridgeSessionManagerTest, ARecentInPlaceRewriteOfTheStatusFileIsSeenThoughItsIdentityStands)
{
    // The scopes differ in their last digit. The second exists to supply bytes that can be changed
    // in the file without touching the record under test.
    const QString ours = QStringLiteral("tty:/dev/pts/3:sid:4242");
    const QString other = QStringLiteral("tty:/dev/pts/3:sid:4243");
    auto manager = makeManager();
    const BridgeSession session = manager.createSession(ours, 60);
    manager.createSession(other, 60);
    ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, ours));

    // Replacing text with text of the same length keeps the size, and writing in place keeps the
    // inode, which leaves the times as the part of the identity that could move.
    MappedFile file(statusPath());
    // The first store stamps the file: the other scope's record is renamed away, ours stays.
    ASSERT_TRUE(file.replace("sid:4243", "sid:4244"));
    // Passes because our record is still there, and makes the manager look at the file after the
    // first store. The identity taken next is thus the one it last met.
    ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), session.sessionToken, ours));
    const StatIdentity stamped = statIdentity(statusPath());
    // The second store ends ours without moving the file's identity.
    ASSERT_TRUE(file.replace("sid:4242", "sid:4245"));
    // Checks the premise: if the identity had moved, the refusal below would prove nothing about
    // rewrites that leave it unchanged.
    ASSERT_EQ(statIdentity(statusPath()), stamped) << "the rewrite was meant to leave the file's identity as it was";
    EXPECT_FALSE(manager.validateSession(QUuid::createUuid(), session.sessionToken, ours))
        << "a session ended within the same timestamp tick was still honoured";
}

// Once the file's last change lies safely in the past, its identity alone tells it is unchanged;
// a rewrite by another process (the application ending a session) gives it another one.
TEST_F(BridgeSessionManagerTest, ASettledStatusFileRewrittenByAnotherProcessIsReadAgain)
{
    const QString first = QStringLiteral("tty:/dev/pts/3:sid:4242");
    const QString second = QStringLiteral("tty:/dev/pts/5:sid:4250");
    auto manager = makeManager();
    // Two sessions are needed so that ending the first leaves a file to be read again, while
    // ending the second leaves no record at all.
    const BridgeSession one = manager.createSession(first, 60);
    const BridgeSession two = manager.createSession(second, 60);
    // Past the window in which the file's times cannot tell one version from the next.
    QThread::msleep(2'100);
    // The waits are in real time because the file's times come from the system clock; the
    // fixture's clock stands still, so the 60-second sessions do not age. The second call repeats
    // the check with the file unchanged in between.
    ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), one.sessionToken, first));
    ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), one.sessionToken, first));

    // Called on the store directly, so the manager is not told and must find the change in the
    // file.
    ASSERT_TRUE(BridgeSessionStatusStore::removeSession(first, statusPath(), now));
    EXPECT_FALSE(manager.validateSession(QUuid::createUuid(), one.sessionToken, first));
    // The reread ends only the session whose record is gone; the other session in the same file
    // goes on.
    EXPECT_TRUE(manager.validateSession(QUuid::createUuid(), two.sessionToken, second));

    // The removal has just changed the file, so it must settle again before the second half can
    // test the same situation.
    QThread::msleep(2'100);
    ASSERT_TRUE(manager.validateSession(QUuid::createUuid(), two.sessionToken, second));
    ASSERT_TRUE(BridgeSessionStatusStore::removeSession(second, statusPath(), now));
    // Removing the last record deletes the file, so this time the manager meets a missing file
    // instead of a changed one and must still end the session.
    ASSERT_FALSE(QFile::exists(statusPath()));
    EXPECT_FALSE(manager.validateSession(QUuid::createUuid(), two.sessionToken, second));
}
