/*
 * Checks three JSON files kept under a temporary home: CLI sessions, SSH agent sessions and SSH
 * automation grants. Tests write through a store, or put raw bytes or hand-built records in place,
 * then read back through the store and compare records, file modes and bytes. Expiry is judged
 * against offsets from one fixed instant, so its boundaries are met exactly and without waiting.
 * Writers are real or gone processes: a session file counts only while its writer is shown to be
 * alive, normally by pid and start time together. The two-process test runs the registered peer
 * twice on one file.
 */
#include "bridge/BridgeSessionStatusStore.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "bridge/SSHAutomationGrantStore.h"

#include "platform/Files.h"
#include "platform/ProcessInfo.h"

#include "BridgeTestSupport.h"
#include "testing/ProcStartTime.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QProcess>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;
namespace CLI = kestrow::BridgeSessionStatusStore;
namespace SSH = kestrow::SSHAgentSessionStatusStore;
namespace Grants = kestrow::SSHAutomationGrantStore;

namespace {

// The base for expiry and update times. It has no fraction of a second, so a time written as text
// and read back can compare equal.
const QDateTime kNow = date("2026-03-01T12:00:00Z");
// A pid that is alive for the whole run and whose start time can be read. It is evaluated in each
// process, so a peer has a different value and must be handed the parent's.
const std::int32_t kSelf = std::int32_t(::getpid());

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a comparison
// with 0600 fails on any extra bit. If stat fails, the expectation is recorded and the zeroed
// struct gives mode 0. Symlinks are followed.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

// A read that yields no value becomes empty bytes, so an absent file and an empty one look alike
// here; tests that care ask QFile::exists.
QByteArray contents(const QString& path)
{
    return files::readFileIfExists(path).value_or(QByteArray());
}

// Bypasses the stores, so a test can place content that a store would not produce, such as
// truncated JSON or a foreign writer's pid.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    files::writeFileAtomically(path, bytes);
}

// A pid that no process holds: a child that has exited and been reaped.
std::int32_t goneProcess()
{
    QProcess child;
    child.start(QStringLiteral("true"), {});
    EXPECT_TRUE(child.waitForStarted(10'000));
    // The pid has to be taken while the child is still known to QProcess: processId() returns 0
    // once it has finished.
    const auto pid = std::int32_t(child.processId());
    // Waiting also reaps the child. Until then a zombie would keep the pid, and a signal probe
    // would still find it.
    EXPECT_TRUE(child.waitForFinished(10'000));
    return pid;
}

// Each path is asked of its store with the fixture's paths, so the tests touch the files the
// stores use by default, but inside the temporary home.
class StatusFilesTest : public TempHomeTest {
protected:
    QString cliPath() const { return CLI::defaultFilePath(paths()); }
    QString sshPath() const { return SSH::defaultFilePath(paths()); }
    QString grantsPath() const { return Grants::defaultFilePath(paths()); }
};

} // namespace

// ---- CLI session status file ------------------------------------------------------------------

TEST_F(StatusFilesTest, CliUpsertWritesAPrivateFileWithoutTokens)
{
    EXPECT_EQ(cliPath(), home.path() + QStringLiteral("/.kestrow/cli-session-status.json"));
    const BridgeSessionOrigin origin{kSelf, QStringLiteral("zsh"), std::nullopt};
    CLI::upsertSession(QStringLiteral("tty:/dev/pts/3:sid:1"), kNow.addSecs(600), kSelf, cliPath(), kNow,
                       QStringLiteral("/src"), origin);
    // No directory and no origin this time, to see how absent optional values are written.
    CLI::upsertSession(QStringLiteral("tty:/dev/pts/4:sid:2"), kNow.addSecs(300), kSelf, cliPath(), kNow);
    EXPECT_EQ(modeOf(cliPath()), 0600u);
    EXPECT_EQ(modeOf(paths().kestrowDir()), 0700u);

    const auto snapshot = CLI::loadSnapshot(cliPath());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->bridgePID, kSelf);
    // The caller never passes a start time, so the store must have looked it up for the host pid.
    // The expected value comes from a test helper rather than from ProcessInfo, which keeps the
    // check independent.
    EXPECT_EQ(snapshot->bridgeStartTime, kestrow::testing::startTimeReadByAwk(kSelf));
    EXPECT_EQ(snapshot->updatedAt, kNow);
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(snapshot->sessions.size(), 2);
    EXPECT_EQ(snapshot->sessions[0], (BridgeSessionStatusRecord{QStringLiteral("tty:/dev/pts/3:sid:1"),
                                                                kNow.addSecs(600), QStringLiteral("/src"), origin}));
    // Absent values must leave their keys out altogether, not appear as null or as an empty
    // string.
    const QJsonObject second = snapshot->sessions[1].toJson();
    EXPECT_FALSE(second.contains(QStringLiteral("workingDirectory")));
    EXPECT_FALSE(second.contains(QStringLiteral("origin")));
    EXPECT_FALSE(contents(cliPath()).contains("\n"));
    // Four conditions are tried on one record that expires at +600 s: it is active at +0 and no
    // longer at exactly +600, the scope is compared with case, and the host pid asked for must be
    // the one in the file.
    EXPECT_TRUE(CLI::containsActiveSession(QStringLiteral("tty:/dev/pts/3:sid:1"), kSelf, cliPath(), kNow));
    EXPECT_FALSE(
        CLI::containsActiveSession(QStringLiteral("tty:/dev/pts/3:sid:1"), kSelf, cliPath(), kNow.addSecs(600)));
    EXPECT_FALSE(CLI::containsActiveSession(QStringLiteral("TTY:/dev/pts/3:sid:1"), kSelf, cliPath(), kNow));
    EXPECT_FALSE(CLI::containsActiveSession(QStringLiteral("tty:/dev/pts/3:sid:1"), kSelf + 1, cliPath(), kNow));
}

TEST_F(StatusFilesTest, CliUpsertReplacesPrunesAndDropsAnEarlierHost)
{
    const QString a = QStringLiteral("tty:/dev/pts/1:sid:1"), b = QStringLiteral("tty:/dev/pts/2:sid:2");
    CLI::upsertSession(a, kNow.addSecs(100), kSelf, cliPath(), kNow);
    CLI::upsertSession(b, kNow.addSecs(50), kSelf, cliPath(), kNow);
    CLI::upsertSession(a, kNow.addSecs(200), kSelf, cliPath(), kNow); // replaced and moved last
    auto sessions = CLI::loadSnapshot(cliPath())->sessions;
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0].scope, b);
    EXPECT_EQ(sessions[1].expiresAt, kNow.addSecs(200));

    // b expires exactly at the next upsert's time and is pruned.
    CLI::upsertSession(QStringLiteral("c"), kNow.addSecs(300), kSelf, cliPath(), kNow.addSecs(50));
    sessions = CLI::loadSnapshot(cliPath())->sessions;
    // At +50 s, a (until +200) is kept and c is appended behind it, which makes two again.
    EXPECT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0].scope, a);

    // Another host process discards everything of the earlier one, live or not.
    CLI::upsertSession(QStringLiteral("d"), kNow.addSecs(300), kSelf + 1, cliPath(), kNow);
    // At this time a and c were both unexpired, so only the change of host pid can have removed
    // them. Neither the upsert nor loadSnapshot needs kSelf + 1 to be a running process.
    const auto snapshot = CLI::loadSnapshot(cliPath());
    EXPECT_EQ(snapshot->bridgePID, kSelf + 1);
    ASSERT_EQ(snapshot->sessions.size(), 1);
    EXPECT_EQ(snapshot->sessions[0].scope, QStringLiteral("d"));
}

TEST_F(StatusFilesTest, CliActiveSessionsFollowTheWritersLife)
{
    // Writes a snapshot with a chosen writer pid and start time. The records are out of order on
    // purpose: a and b tie at +100 s so that the scope must decide, and "over" expires exactly at
    // kNow, so it must not be listed even for a live writer.
    const auto fileWith = [&](std::int32_t pid, std::optional<std::uint64_t> start) {
        BridgeSessionStatusSnapshot snapshot{pid,
                                             {{QStringLiteral("b"), kNow.addSecs(100), {}, {}},
                                              {QStringLiteral("z"), kNow.addSecs(200), {}, {}},
                                              {QStringLiteral("a"), kNow.addSecs(100), {}, {}},
                                              {QStringLiteral("over"), kNow, {}, {}}},
                                             kNow,
                                             start};
        writeRaw(cliPath(), BridgeCoder::encode(snapshot));
    };
    // The one case here where pid and start time both match a live process, so the default check
    // accepts the file.
    fileWith(kSelf, ProcessInfo::startTime(kSelf));
    QStringList order;
    for (const auto& record : CLI::activeSessions(cliPath(), kNow))
        order.append(record.scope);
    EXPECT_EQ(order, (QStringList{"z", "a", "b"})); // latest expiry first, then by scope

    fileWith(goneProcess(), std::nullopt);
    EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    // For kill(), 0 and negative numbers address process groups, not one process, so a signal
    // probe on them could succeed. They must be refused as writers whatever such a probe says.
    fileWith(0, std::nullopt);
    EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    fileWith(-4, std::nullopt);
    EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    // The pid lives but belongs to a process started at another time: the writer is gone.
    fileWith(kSelf, *ProcessInfo::startTime(kSelf) + 1);
    // The session z runs until +200 s, so the differing start time alone makes both lookups refuse
    // it.
    EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    EXPECT_FALSE(CLI::containsActiveSession(QStringLiteral("z"), kSelf, cliPath(), kNow));
    // A live pid without the writer's start time proves nothing: any earlier holder of the pid
    // may have written the file.
    fileWith(1, std::nullopt);
    EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    // Even the caller's own pid gets no exception when the file has no start time.
    fileWith(kSelf, std::nullopt);
    EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    EXPECT_FALSE(CLI::containsActiveSession(QStringLiteral("z"), kSelf, cliPath(), kNow));
    fileWith(1, std::nullopt);
    // Here the caller's probe decides alone, so the missing start time is no obstacle. Of the four
    // records three are returned, since expiry still applies to "over".
    EXPECT_EQ(CLI::activeSessionsCheckingProcess(cliPath(), kNow, [](std::int32_t pid) { return pid == 1; }).size(), 3);
    EXPECT_TRUE(CLI::activeSessionsCheckingProcess(cliPath(), kNow, [](std::int32_t) { return false; }).isEmpty());
}

TEST_F(StatusFilesTest, CliRemoveAndUnreadableFiles)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    CLI::upsertSession(a, kNow.addSecs(100), kSelf, cliPath(), kNow);
    CLI::upsertSession(b, kNow.addSecs(100), kSelf, cliPath(), kNow);
    const QByteArray before = contents(cliPath());
    // The time passed is 5 s later than the last write, so a needless rewrite would change
    // updatedAt and show up in the byte comparison below.
    EXPECT_FALSE(CLI::removeSession(QStringLiteral("missing"), cliPath(), kNow.addSecs(5)));
    EXPECT_EQ(contents(cliPath()), before); // byte for byte
    // b remains, so the file is rewritten with the given time as its update time; removing the
    // last record deletes the file instead.
    EXPECT_TRUE(CLI::removeSession(a, cliPath(), kNow.addSecs(5)));
    EXPECT_EQ(CLI::loadSnapshot(cliPath())->updatedAt, kNow.addSecs(5));
    EXPECT_TRUE(CLI::removeSession(b, cliPath()));
    EXPECT_FALSE(QFile::exists(cliPath()));
    EXPECT_FALSE(CLI::removeSession(b, cliPath()));

    // In turn: an empty file, truncated JSON, a record without a scope, and an update time that is
    // no date. One bad record or field makes the whole file unreadable; no partial snapshot comes
    // back.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("{"),
          QByteArray(
              R"({"bridgePID":1,"sessions":[{"expiresAt":"2026-03-01T13:00:00Z"}],"updatedAt":"2026-03-01T12:00:00Z"})"),
          QByteArray(R"({"bridgePID":1,"sessions":[],"updatedAt":"yesterday"})")}) {
        SCOPED_TRACE(bad.constData());
        writeRaw(cliPath(), bad);
        EXPECT_FALSE(CLI::loadSnapshot(cliPath()));
        EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
        // An unreadable file holds no session to remove, so the answer is the same as for a
        // missing file.
        EXPECT_FALSE(CLI::removeSession(a, cliPath()));
        // Damaged content must not block new sessions. The next round overwrites this good file
        // with its own bad bytes.
        CLI::upsertSession(a, kNow.addSecs(1), kSelf, cliPath(), kNow); // replaces it with a good file
        EXPECT_TRUE(CLI::loadSnapshot(cliPath()));
    }
    CLI::clear(cliPath());
    EXPECT_FALSE(QFile::exists(cliPath()));
    CLI::clear(cliPath()); // a missing file is no failure
}

// Runs in a separate process. The arguments are, in order, the file path, the scope prefix, the
// number of upserts and the host pid to write as. The index is appended to the prefix, giving
// left-0, left-1 and so on, so no two upserts share a scope and none replaces another. With a
// missing count the loop does not run. It returns 0 whatever the file holds; lost records show
// only in the parent's count.
KESTROW_TEST_PEER("upsert-sessions", [](const QStringList& args) {
    for (int i = 0; i < args.value(2).toInt(); ++i)
        BridgeSessionStatusStore::upsertSession(args.value(1) + QString::number(i), kNow.addSecs(3600),
                                                args.value(3).toInt(), args.value(0), kNow);
    return 0;
});

TEST_F(StatusFilesTest, CliUpsertsFromTwoProcessesLoseNothing)
{
    constexpr int kEach = 40;
    std::vector<std::unique_ptr<QProcess>> peers;
    // Both peers are started before either is waited for, so that their upserts can overlap. An
    // upsert reads the file, changes the list and writes it back; if two did so without excluding
    // each other, the later write would drop the other's record and the total would fall short of
    // 80.
    for (const char* prefix : {"left-", "right-"}) {
        auto peer = std::make_unique<QProcess>();
        peer->setProcessEnvironment(peerEnvironment(QStringLiteral("upsert-sessions")));
        // Passes the peer's output through to the test's own, so its messages are not swallowed.
        peer->setProcessChannelMode(QProcess::ForwardedChannels);
        // The parent's pid goes along as the host. If each peer wrote under its own pid, each
        // upsert would discard the other's records as those of an earlier host.
        peer->start(peerProgram(),
                    peerArguments(QStringLiteral("upsert-sessions"), {cliPath(), QString::fromLatin1(prefix),
                                                                      QString::number(kEach), QString::number(kSelf)}));
        ASSERT_TRUE(peer->waitForStarted(10'000));
        peers.push_back(std::move(peer));
    }
    for (auto& peer : peers) {
        ASSERT_TRUE(peer->waitForFinished(60'000));
        EXPECT_EQ(peer->exitCode(), 0);
    }
    // Both peers write as the same host pid, so every record is carried over: none is lost.
    EXPECT_EQ(CLI::loadSnapshot(cliPath())->sessions.size(), 2 * kEach);
}

// ---- SSH agent session status file ------------------------------------------------------------

TEST_F(StatusFilesTest, SshStatusComputations)
{
    // Scope s appears three times, the last one expiring exactly at kNow. The status calls must
    // therefore count records, skip the expired one and pick the latest expiry.
    const SSHAgentSessionSnapshot snapshot{4242,
                                           {{QStringLiteral("s"), kNow.addSecs(100)},
                                            {QStringLiteral("s"), kNow.addSecs(300)},
                                            {QStringLiteral("t"), kNow.addSecs(500)},
                                            {QStringLiteral("s"), kNow}},
                                           kNow,
                                           std::nullopt};
    // The probe stands in for the process table, so the made-up agent pid need not exist.
    const auto alive = [](std::int32_t pid) { return pid == 4242; };
    // For s, the records at +100 and +300 count, giving 2 with the later expiry. Over all scopes t
    // joins them, giving 3 and +500, and the last flag is false because no terminal was asked
    // about.
    EXPECT_EQ(snapshot.statusForTerminal(kNow, QStringLiteral("s"), alive),
              (SSHAgentSessionStatus{true, 2, kNow.addSecs(300), true}));
    EXPECT_EQ(snapshot.overallStatus(kNow, alive), (SSHAgentSessionStatus{true, 3, kNow.addSecs(500), false}));
    // Without a scope the answer is inactive; it does not fall back to the status over all scopes.
    EXPECT_EQ(snapshot.statusForTerminal(kNow, std::nullopt, alive), SSHAgentSessionStatus::inactive());
    EXPECT_EQ(snapshot.statusForTerminal(kNow, QStringLiteral("u"), alive), SSHAgentSessionStatus::inactive());
    // The inactive value has this flag set, and overallStatus returns that same value for a dead
    // writer. The flag therefore means something only when the status is active.
    EXPECT_TRUE(SSHAgentSessionStatus::inactive().currentTerminal);
    const auto dead = [](std::int32_t) { return false; };
    EXPECT_EQ(snapshot.statusForTerminal(kNow, QStringLiteral("s"), dead), SSHAgentSessionStatus::inactive());
    EXPECT_EQ(snapshot.overallStatus(kNow, dead), SSHAgentSessionStatus::inactive());
}

TEST_F(StatusFilesTest, SshFileSaveRemoveAndStartTime)
{
    // The start time is left empty for saveSnapshot to fill in, and t has already expired at kNow,
    // to show that saving and removing do not prune.
    SSHAgentSessionSnapshot snapshot{
        kSelf,
        {{QStringLiteral("s"), kNow.addSecs(100)}, {QStringLiteral("t"), kNow.addSecs(-100)}},
        kNow,
        std::nullopt};
    SSH::saveSnapshot(snapshot, sshPath());
    EXPECT_EQ(modeOf(sshPath()), 0600u);
    auto loaded = SSH::loadSnapshot(sshPath());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->agentStartTime, kestrow::testing::startTimeReadByAwk(kSelf));
    // writerLiveness() gives the probe that belongs to this snapshot. It is asked for again after
    // the start time is changed below, and then the same live pid is refused.
    EXPECT_TRUE(loaded->overallStatus(kNow, loaded->writerLiveness()).active);
    loaded->agentStartTime = *loaded->agentStartTime + 1; // the pid reused by another process
    EXPECT_FALSE(loaded->overallStatus(kNow, loaded->writerLiveness()).active);

    const QByteArray before = contents(sshPath());
    EXPECT_FALSE(SSH::removeSession(QStringLiteral("x"), sshPath()));
    EXPECT_EQ(contents(sshPath()), before);
    // Removes s and stamps the given time; the agent pid stays as it was.
    EXPECT_TRUE(SSH::removeSession(QStringLiteral("s"), sshPath(), kNow.addSecs(9)));
    loaded = SSH::loadSnapshot(sshPath());
    EXPECT_EQ(loaded->agentPID, kSelf);
    EXPECT_EQ(loaded->updatedAt, kNow.addSecs(9));
    ASSERT_EQ(loaded->sessions.size(), 1); // the expired record of another scope stays
    EXPECT_EQ(loaded->sessions[0].scope, QStringLiteral("t"));
    // An expired record can still be removed by its scope. It was the last one, so the file goes
    // too.
    EXPECT_TRUE(SSH::removeSession(QStringLiteral("t"), sshPath()));
    EXPECT_FALSE(QFile::exists(sshPath()));
    writeRaw(sshPath(), QByteArray());
    EXPECT_FALSE(SSH::loadSnapshot(sshPath()));
    // The record has no expiry, and that alone makes the whole snapshot unreadable.
    writeRaw(sshPath(), R"({"agentPID":1,"sessions":[{"scope":"s"}],"updatedAt":"2026-03-01T12:00:00Z"})");
    EXPECT_FALSE(SSH::loadSnapshot(sshPath()));
}

// ---- SSH automation grants ---------------------------------------------------------------------

TEST_F(StatusFilesTest, GrantsRecordSupersedeAndLookUp)
{
    // Three different credentials, so each lookup below shows which grant answered.
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid(), third = QUuid::createUuid();
    const auto a = Grants::recordGrant(first, QStringLiteral(" tty:/dev/pts/1:sid:1 "), std::nullopt, kNow.addSecs(100),
                                       grantsPath(), kNow);
    EXPECT_EQ(a.sessionScope, QStringLiteral("tty:/dev/pts/1:sid:1"));
    EXPECT_EQ(modeOf(grantsPath()), 0600u);
    EXPECT_EQ(modeOf(paths().kestrowDir()), 0700u);
    // The same scope once the blanks around the first are trimmed, so this grant takes the first
    // one's place although its credential differs.
    const auto b = Grants::recordGrant(second, QStringLiteral("tty:/dev/pts/1:sid:1"), std::nullopt, kNow.addSecs(100),
                                       grantsPath(), kNow);
    auto records = Grants::loadRecords(grantsPath());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].id, b.id);
    EXPECT_NE(a.id, b.id);

    // By root process: the recorded start time is the live process's.
    const auto c = Grants::recordGrant(third, QStringLiteral("  "), kSelf, kNow.addSecs(100), grantsPath(), kNow);
    // A scope of blanks only is stored as no scope, which leaves the root process as the only way
    // to match this grant.
    EXPECT_FALSE(c.sessionScope);
    EXPECT_EQ(c.rootProcessStartTime, ProcessInfo::startTime(kSelf));
    EXPECT_EQ(Grants::activeCredentialID(std::nullopt, {kSelf}, kNow, grantsPath()), third);
    // Both grants match here, one by scope and one by root pid, and file order decides between
    // them.
    EXPECT_EQ(Grants::activeCredentialID(QStringLiteral("tty:/dev/pts/1:sid:1"), {kSelf}, kNow, grantsPath()),
              second); // earlier in file
    // The list holds candidate root pids, and one match is enough: 99 fits no grant, kSelf fits
    // the third.
    EXPECT_EQ(Grants::activeCredentialID(QStringLiteral("other"), {99, kSelf}, kNow, grantsPath()), third);
    EXPECT_FALSE(Grants::activeCredentialID(QStringLiteral("other"), {}, kNow, grantsPath()));
    // Same root process, another scope: the older grant is superseded.
    Grants::recordGrant(first, QStringLiteral("tty:/dev/pts/9"), kSelf, kNow.addSecs(100), grantsPath(), kNow);
    // The scope grant of the second credential stays, and the new grant replaces the third's
    // because the root process is the same: still two.
    EXPECT_EQ(Grants::loadRecords(grantsPath()).size(), 2);
    // Neither scope nor root: supersedes nothing.
    Grants::recordGrant(first, std::nullopt, std::nullopt, kNow.addSecs(100), grantsPath(), kNow);
    // Two absent values do not count as equal. Otherwise this grant would have displaced the one
    // that has a scope but no root process.
    EXPECT_EQ(Grants::loadRecords(grantsPath()).size(), 3);

    const QByteArray text = contents(grantsPath());
    EXPECT_TRUE(text.contains("\n    {") || text.contains("\n        \"")); // pretty-printed
    EXPECT_LT(text.indexOf("createdAt"), text.indexOf("credentialID"));     // keys sorted
}

TEST_F(StatusFilesTest, GrantsOfAReusedRootPidOrExpiredDoNotMatch)
{
    const QUuid credential = QUuid::createUuid();
    const auto start = *ProcessInfo::startTime(kSelf);
    // Hand-built because recordGrant looks up the start time itself and would store the right one.
    // One more than the real value stands for a process that held this pid at another time.
    Grants::saveRecords({{QUuid::createUuid(), credential, std::nullopt, kSelf, kNow, kNow.addSecs(100), start + 1}},
                        grantsPath());
    EXPECT_FALSE(Grants::activeCredentialID(std::nullopt, {kSelf}, kNow, grantsPath()));
    // A grant without a recorded start time never matches by pid: the pid may be anyone's now.
    Grants::saveRecords({{QUuid::createUuid(), credential, std::nullopt, kSelf, kNow, kNow.addSecs(100), std::nullopt}},
                        grantsPath());
    EXPECT_FALSE(Grants::activeCredentialID(std::nullopt, {kSelf}, kNow, grantsPath()));
    // Nor is one recorded for a root process whose start time cannot be read; its scope still is.
    const std::int32_t gone = goneProcess();
    const auto recorded =
        Grants::recordGrant(credential, QStringLiteral("tty:/dev/pts/9"), gone, kNow.addSecs(100), grantsPath(), kNow);
    // The pid is dropped along with the start time, so the grant is left with its scope as the
    // only key.
    EXPECT_EQ(recorded.rootProcessID, std::nullopt);
    EXPECT_EQ(recorded.rootProcessStartTime, std::nullopt);
    EXPECT_FALSE(Grants::activeCredentialID(std::nullopt, {gone}, kNow, grantsPath()));
    EXPECT_EQ(Grants::activeCredentialID(QStringLiteral("tty:/dev/pts/9"), {}, kNow, grantsPath()), credential);

    // Expiring exactly now: no match, pruned, and the file removed when nothing is left.
    Grants::saveRecords({{QUuid::createUuid(), credential, QStringLiteral("s"), {}, kNow, kNow, {}}}, grantsPath());
    EXPECT_FALSE(Grants::activeCredentialID(QStringLiteral("s"), {}, kNow, grantsPath()));
    EXPECT_FALSE(QFile::exists(grantsPath()));
}

TEST_F(StatusFilesTest, StatusFilesThatAreNotRegularFilesOfOursReadAsNothing)
{
    // Valid, unexpired and written by a live process, so whatever is refused below is refused for
    // the kind or size of file at the path.
    BridgeSessionStatusSnapshot snapshot{
        kSelf, {{QStringLiteral("a"), kNow.addSecs(100), {}, {}}}, kNow, ProcessInfo::startTime(kSelf)};
    const QString real = home.path() + QStringLiteral("/real.json");
    writeRaw(real, BridgeCoder::encode(snapshot));
    // symlink() and mkfifo() do not create missing parent directories, so the directory has to be
    // there first.
    files::ensurePrivateDirectory(paths().kestrowDir());
    const QByteArray native = QFile::encodeName(cliPath());
    // Each row puts one thing at the CLI path. An ASSERT inside a lambda leaves only that lambda,
    // so a failed setup is reported while the loop goes on. /dev/zero never ends, so a reader that
    // followed the link and read to the end would not return. The last row is 5 << 20 = 5,242,880
    // blanks.
    const struct {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"a symlink to a valid file",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), native.constData()), 0); }},
        {"a FIFO (reading must not wait on it)", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }},
        {"a symlink to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); }},
        {"over the size cap", [&] { writeRaw(cliPath(), QByteArray(5 << 20, ' ')); }},
    };
    // The path must be freed before each row, since symlink() and mkfifo() fail on a name that
    // exists. unlink() removes the link itself, not its target, so real.json survives for the last
    // check.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(native.constData());
        row.make();
        EXPECT_EQ(CLI::loadSnapshot(cliPath()), std::nullopt);
        EXPECT_TRUE(CLI::activeSessions(cliPath(), kNow).isEmpty());
    }
    ::unlink(native.constData());
    // The control case: the same bytes as a regular file are accepted. QFile::copy does not
    // overwrite, hence the unlink before it.
    ASSERT_TRUE(QFile::copy(real, cliPath()));
    EXPECT_EQ(CLI::activeSessions(cliPath(), kNow).size(), 1);
}

TEST_F(StatusFilesTest, GrantsRemovalAndLenientReading)
{
    const QUuid credential = QUuid::createUuid();
    const auto kept =
        Grants::recordGrant(credential, QStringLiteral("s"), std::nullopt, kNow.addSecs(100), grantsPath(), kNow);
    // One grant has only a scope and the other only a root process, so neither supersedes the
    // other.
    Grants::recordGrant(credential, std::nullopt, kSelf, kNow.addSecs(100), grantsPath(), kNow);
    const QByteArray before = contents(grantsPath());
    // Blanks trim to no scope, which must not be taken as a match for the grant that has none.
    Grants::removeGrantsForScope(QStringLiteral("   "), grantsPath());
    EXPECT_EQ(contents(grantsPath()), before);
    Grants::removeGrant(QUuid::createUuid(), grantsPath()); // rewrites the same grants
    EXPECT_EQ(Grants::loadRecords(grantsPath()).size(), 2);
    // The scope is trimmed as it is when recorded, so this removes the first grant and leaves the
    // one held by its root process.
    Grants::removeGrantsForScope(QStringLiteral(" s "), grantsPath());
    auto records = Grants::loadRecords(grantsPath());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].rootProcessID, kSelf);
    Grants::removeGrant(records[0].id, grantsPath());
    EXPECT_FALSE(QFile::exists(grantsPath()));
    Q_UNUSED(kept);

    // A well-formed file written 0644 by someone else is tightened on reading; a malformed one is
    // left alone and reads as empty.
    Grants::saveRecords({{QUuid::createUuid(), credential, QStringLiteral("s"), {}, kNow, kNow.addSecs(9), {}}},
                        grantsPath());
    ::chmod(QFile::encodeName(grantsPath()).constData(), 0644);
    EXPECT_EQ(Grants::loadRecords(grantsPath()).size(), 1);
    // Reading changed the mode: loadRecords has the side effect of narrowing 0644 to 0600 on a
    // file it could parse.
    EXPECT_EQ(modeOf(grantsPath()), 0600u);
    // A record with nothing but an id. The mode is set to 0644 again to see that a file that fails
    // to parse keeps it.
    writeRaw(grantsPath(), R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}])");
    ::chmod(QFile::encodeName(grantsPath()).constData(), 0644);
    EXPECT_TRUE(Grants::loadRecords(grantsPath()).isEmpty());
    EXPECT_EQ(modeOf(grantsPath()), 0644u);
    // Valid JSON, but an object where an array of grants is expected.
    writeRaw(grantsPath(), "{}");
    EXPECT_TRUE(Grants::loadRecords(grantsPath()).isEmpty());
    Grants::clear(grantsPath());
    EXPECT_FALSE(QFile::exists(grantsPath()));
}
