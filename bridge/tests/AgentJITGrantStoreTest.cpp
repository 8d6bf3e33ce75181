/*
 * Tests a JSON file of agent grants through the store that rewrites it and the authorizer that
 * queries it. The tests save small grants with numbered ids, apply a use, a revocation or a
 * session check at the fixed instant kNow, then reload the list or compare the bytes on disk.
 * Session liveness comes from a stub, except in the reused-pid test, which asks the real system.
 * The file is the shared state, and in the last test three child processes rewrite it at once
 * without losing revocations or added grants.
 */
#include "bridge/AgentJITGrantAuthorizer.h"
#include "bridge/AgentJITGrantStore.h"

#include "platform/Files.h"
#include "platform/ProcessInfo.h"

#include "BridgeTestSupport.h"
#include "testing/ProcStartTime.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QDateTime kNow = date("2026-03-01T12:00:00Z");
const QString kOpenScope = QStringLiteral("tty:/dev/pts/1:sid:1001");
const QString kClosedScope = QStringLiteral("tty:/dev/pts/2:sid:1002");
const QString kUnknownScope = QStringLiteral("tty:/dev/pts/3");

// 07777 drops the file type and keeps setuid, setgid and sticky, so a stray one would break a
// comparison with 0600. If stat fails, the zeroed struct makes the result 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QByteArray contents(const QString& path)
{
    return files::readFileIfExists(path).value_or(QByteArray());
}

// Pads n with zeros to twelve decimal digits, so uuid(7) ends in 000000000007 and uuid(2005) in
// 000000002005. Different non-negative n give different ids.
QUuid uuid(int n)
{
    return QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}

AgentJITCallerFingerprint caller(std::optional<QString> scope = std::nullopt)
{
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = QStringLiteral("claude");
    fingerprint.sessionScope = std::move(scope);
    return fingerprint;
}

// Active at kNow: created a minute before, expiring an hour after, neither used nor revoked. Two
// grants with the same n are the same grant to the store, whatever their folder, because the id
// decides.
AgentJITGrant grant(int n, const char* folder = "Work", std::optional<QString> scope = std::nullopt)
{
    AgentJITGrant g;
    g.id = uuid(n);
    g.agentName = QStringLiteral("Claude");
    g.callerFingerprint = caller(std::move(scope));
    g.folderScope = AgentJITFolderScope::folder(QString::fromUtf8(folder));
    g.capabilities = {AgentJITCapability::exec};
    g.createdAt = kNow.addSecs(-60);
    g.expiresAt = kNow.addSecs(3600);
    g.approvedBy = QStringLiteral("biometric");
    return g;
}

// Scopes name fixed sessions: one open, one closed, one without a testable process.
TerminalSessionLiveness fakeLiveness(const std::optional<QString>& scope, std::optional<std::uint64_t>)
{
    if (scope == kOpenScope)
        return TerminalSessionLiveness::active;
    if (scope == kClosedScope)
        return TerminalSessionLiveness::closed;
    // A grant without a scope equals neither string and ends here as well; unknown leaves a grant
    // unrevoked.
    return TerminalSessionLiveness::unknown;
}

// Finds temporary files that a write left beside the store. QDir skips dot-files unless Hidden is
// given, and the first pattern would then match nothing.
QStringList tmpFilesIn(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral(".*.tmp*"), QStringLiteral("*.tmp")},
                                     QDir::Files | QDir::Hidden | QDir::System);
}

// store() builds a new object at each call and writeRaw bypasses the store, so what one of them
// sees of another's work can come from the file alone.
class AgentJITGrantStoreTest : public TempHomeTest {
protected:
    QString path() const { return AgentJITGrantStore::defaultFilePath(paths()); }
    QString directory() const { return QFileInfo(path()).absolutePath(); }
    AgentJITGrantStore store() const { return AgentJITGrantStore(path(), fakeLiveness); }
    void writeRaw(const QByteArray& bytes) const { files::writeFileAtomically(path(), bytes); }
};

// A call that returns normally fails the test too. Other exception types are not caught here; they
// leave the test body and GoogleTest reports them as failures.
void expectStoreError(const std::function<void()>& call, AgentJITGrantStoreErrorCode code, const QString& message)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const AgentJITGrantStoreError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace

TEST_F(AgentJITGrantStoreTest, DefaultPathIsInTheDataDirectory)
{
    EXPECT_EQ(path(), paths().dataDir() + QStringLiteral("/agent-jit-grants.json"));
}

// With no file, loading gives an empty list and creates the directory, the sweep has nothing to
// revoke and does not write, and marking or revoking an absent id throws without creating a file.
TEST_F(AgentJITGrantStoreTest, NoFileMeansNoGrantsAndCreatesOnlyTheDirectory)
{
    auto s = store();
    EXPECT_TRUE(s.loadGrants().isEmpty());
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(s.revokeGrantsForClosedSessions(kNow).isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
    expectStoreError([&] { s.markGrantUsed(uuid(7), kNow); }, AgentJITGrantStoreErrorCode::notFound,
                     QStringLiteral("JIT grant '00000000-0000-4000-8000-000000000007' was not found."));
    // uuid(7) has digits alone, so hex letters are needed to show that the message prints the id
    // in capitals.
    const QUuid lower(QStringLiteral("{abcdef00-0000-4000-8000-0000000000ff}"));
    expectStoreError([&] { s.revokeGrant(lower, kNow); }, AgentJITGrantStoreErrorCode::notFound,
                     QStringLiteral("JIT grant 'ABCDEF00-0000-4000-8000-0000000000FF' was not found."));
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(AgentJITGrantStoreError::notFound(uuid(1)) == AgentJITGrantStoreError::notFound(uuid(1)));
    EXPECT_FALSE(AgentJITGrantStoreError::notFound(uuid(1)) == AgentJITGrantStoreError::notFound(uuid(2)));
}

// Damage has to stop saves as well as reads. A save that took a damaged file for an empty list
// would overwrite the revocations still recorded in it. Zero bytes do count as an empty list, but
// whitespace alone is already corruption.
TEST_F(AgentJITGrantStoreTest, UnreadableFilesFailAsCorruptedAndStayUntouched)
{
    writeRaw(QByteArray());
    EXPECT_TRUE(store().loadGrants().isEmpty());

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"whitespace only", " \n\t "},
        {"an object", R"({"grants":[]})"},
        {"not JSON", "[{"},
        {"one malformed element", "[" + BridgeCoder::encode(grant(1)) + R"(,{"id":"x"}])"},
        {"a non-object element", "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.bytes);
        auto s = store();
        const QString message = QStringLiteral("The JIT grant store is corrupted.");
        expectStoreError([&] { s.loadGrants(); }, AgentJITGrantStoreErrorCode::corruptedStore, message);
        // Saving merges into the existing list, so it has to read the file first and fails when
        // that read fails.
        expectStoreError([&] { s.saveGrant(grant(2)); }, AgentJITGrantStoreErrorCode::corruptedStore, message);
        expectStoreError(
            [&] { s.useAuthorizingGrant(AgentJITCapability::exec, QStringLiteral("Work"), {}, caller(), kNow); },
            AgentJITGrantStoreErrorCode::corruptedStore, message);
        s.saveGrants({}); // an empty save touches nothing, not even a corrupted file
        EXPECT_EQ(contents(path()), c.bytes);
    }
}

// A known id is replaced at its old position and a new id goes to the end: [1, 2] followed by a
// save of {1 changed, 3, 4} gives [1 changed, 2, 3, 4]. Grant 2 stays although the second save
// does not mention it.
TEST_F(AgentJITGrantStoreTest, SavesReplaceInPlaceAndAppendInOrder)
{
    auto s = store();
    s.saveGrants({grant(1), grant(2)});
    AgentJITGrant changed = grant(1, "Personal");
    s.saveGrants({changed, grant(3), grant(4)});
    const auto grants = s.loadGrants();
    ASSERT_EQ(grants.size(), 4);
    EXPECT_EQ(grants.at(0), changed);
    EXPECT_EQ(grants.at(1).id, uuid(2));
    EXPECT_EQ(grants.at(2).id, uuid(3));
    EXPECT_EQ(grants.at(3).id, uuid(4));

    // A file that holds one id twice: only the first copy is replaced.
    writeRaw(QJsonDocument(QJsonArray{grant(5).toJson(), grant(5, "Other").toJson()}).toJson());
    // The same store object loaded the file before writeRaw replaced it, so this also shows that a
    // save starts from the bytes on disk, not from a remembered list.
    s.saveGrant(grant(5, "New"));
    const auto twice = s.loadGrants();
    ASSERT_EQ(twice.size(), 2);
    EXPECT_EQ(twice.at(0).folderScope.path(), QStringLiteral("New"));
    EXPECT_EQ(twice.at(1).folderScope.path(), QStringLiteral("Other"));
}

// The modes are checked after a plain load and before the next write. In the other order, the
// freshly written file could hide whether the load had tightened them.
TEST_F(AgentJITGrantStoreTest, WrittenFileIsPrivatePrettyAndLeavesNoTemporaryFile)
{
    auto s = store();
    s.saveGrant(grant(1));
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    ::chmod(QFile::encodeName(directory()).constData(), 0755);
    s.loadGrants(); // every read restores the modes
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(directory()), 0700u);
    s.markGrantUsed(uuid(1), kNow);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_TRUE(tmpFilesIn(directory()).isEmpty()) << tmpFilesIn(directory()).join(u' ').toStdString();
    const QByteArray bytes = contents(path());
    EXPECT_TRUE(bytes.startsWith("[\n    {\n        \"agentName\": \"Claude\",\n")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\"lastUsedAt\": \"2026-03-01T12:00:00Z\""));
}

TEST_F(AgentJITGrantStoreTest, AFailedWriteLeavesTheFileAsItWas)
{
    store().saveGrant(grant(1));
    const QByteArray before = contents(path());
    // The third constructor argument takes over writing the finished bytes, so throwing from it
    // simulates a write error at the last step.
    AgentJITGrantStore failing(path(), fakeLiveness,
                               [this](const QByteArray&) { throw FileError(FileErrorCode::writeFailed, path()); });
    EXPECT_THROW(failing.revokeGrant(uuid(1), kNow), FileError);
    EXPECT_THROW(failing.saveGrant(grant(2)), FileError);
    EXPECT_EQ(contents(path()), before);

    // A folder scope that cannot be written fails the save the same way.
    EXPECT_THROW(store().saveGrant(grant(3, "/")), AgentJITFolderScopeError);
    // The path "/" normalizes to nothing, so the error arises while the JSON is built, before the
    // file is replaced.
    EXPECT_EQ(contents(path()), before);
}

// A use changes lastUsedAt and a revocation changes revokedAt; the other date stays. The grant
// handed back equals what a reload gives.
TEST_F(AgentJITGrantStoreTest, MarkAndRevokeKeepTheOtherDate)
{
    auto s = store();
    AgentJITGrant g = grant(1);
    g.revokedAt = kNow.addSecs(-100);
    s.saveGrant(g);
    const AgentJITGrant used = s.markGrantUsed(uuid(1), kNow);
    EXPECT_EQ(used.lastUsedAt, kNow);
    EXPECT_EQ(used.revokedAt, kNow.addSecs(-100)); // marking ignores status
    const AgentJITGrant again = s.revokeGrant(uuid(1), kNow.addSecs(10));
    EXPECT_EQ(again.revokedAt, kNow.addSecs(10)); // a second revocation moves the date
    EXPECT_EQ(again.lastUsedAt, kNow);
    EXPECT_EQ(s.loadGrants(), QList<AgentJITGrant>{again});
}

// The saved copy dates from before the revocation and has no revokedAt. The save takes its
// lastUsedAt but keeps the revocation date from the file, so a holder of an old copy cannot revive
// a revoked grant.
TEST_F(AgentJITGrantStoreTest, ARevocationSurvivesASaveOfAStaleCopy)
{
    auto s = store();
    const AgentJITGrant stale = grant(1);
    s.saveGrant(stale);
    s.revokeGrant(uuid(1), kNow);
    AgentJITGrant staleUsed = stale;
    staleUsed.lastUsedAt = kNow.addSecs(5);
    s.saveGrant(staleUsed);
    const auto grants = s.loadGrants();
    ASSERT_EQ(grants.size(), 1);
    EXPECT_EQ(grants.at(0).revokedAt, kNow);
    EXPECT_EQ(grants.at(0).lastUsedAt, kNow.addSecs(5));
}

// Grant 1 is active with a closed session, 2 has the same session but expires exactly at kNow, 3
// has an unknown session, 4 an open one and 5 none. Only the first is revoked. A second sweep
// finds it already revoked and does not write.
TEST_F(AgentJITGrantStoreTest, ClosedSessionsAreRevokedOnlyWhileActive)
{
    auto s = store();
    AgentJITGrant expired = grant(2, "Work", kClosedScope);
    expired.expiresAt = kNow;
    s.saveGrants({grant(1, "Work", kClosedScope), expired, grant(3, "Work", kUnknownScope),
                  grant(4, "Work", kOpenScope), grant(5, "Work")});
    const auto revoked = s.revokeGrantsForClosedSessions(kNow);
    ASSERT_EQ(revoked.size(), 1);
    EXPECT_EQ(revoked.at(0).id, uuid(1));
    EXPECT_EQ(revoked.at(0).revokedAt, kNow);
    const auto grants = s.loadGrants();
    EXPECT_EQ(grants.at(0).revokedAt, kNow);
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(grants.at(i).revokedAt.has_value()) << i;
    const QByteArray after = contents(path());
    EXPECT_TRUE(s.revokeGrantsForClosedSessions(kNow.addSecs(1)).isEmpty());
    EXPECT_EQ(contents(path()), after);
}

// Where several grants fit, the first in file order is used: 2 and 3 both cover Work/API, so 2
// gets the new date and 3 keeps its own. The sweep of closed sessions happens even when no grant
// fits the request.
TEST_F(AgentJITGrantStoreTest, UseAuthorizingGrantMarksTheFirstAndWritesRevocations)
{
    auto s = store();
    AgentJITGrant later = grant(3);
    later.lastUsedAt = kNow.addSecs(-500);
    s.saveGrants({grant(1, "Personal", kClosedScope), grant(2), later});

    // A call about another item still records the closed session's revocation.
    EXPECT_FALSE(s.useAuthorizingGrant(AgentJITCapability::exec, QStringLiteral("Elsewhere"), {}, caller(), kNow));
    EXPECT_EQ(s.loadGrants().at(0).revokedAt, kNow);

    const auto used =
        s.useAuthorizingGrant(AgentJITCapability::exec, QStringLiteral("Work/API"), {}, caller(), kNow.addSecs(7));
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->id, uuid(2));
    EXPECT_EQ(used->lastUsedAt, kNow.addSecs(7));
    const auto grants = s.loadGrants();
    EXPECT_EQ(grants.at(1).lastUsedAt, kNow.addSecs(7));
    EXPECT_EQ(grants.at(2).lastUsedAt, kNow.addSecs(-500));

    const QByteArray before = contents(path());
    EXPECT_FALSE(s.useAuthorizingGrant(AgentJITCapability::list, QStringLiteral("Work"), {}, caller(), kNow));
    EXPECT_EQ(contents(path()), before); // nothing used, nothing revoked: no write
}

// Listing uses all the grants that fit, not just the first. Of the five, 1, 3 and 4 allow list, 2
// does not, and 5 is revoked for its closed session. Work appears twice in the result because
// equal scopes are not merged.
TEST_F(AgentJITGrantStoreTest, UseGrantsMatchingCallerReturnsScopesInFileOrder)
{
    auto s = store();
    AgentJITGrant listWork = grant(1, "Work");
    listWork.capabilities = {AgentJITCapability::list};
    AgentJITGrant execOnly = grant(2, "Personal");
    AgentJITGrant listRoot = grant(3);
    listRoot.folderScope = AgentJITFolderScope::root();
    listRoot.capabilities = {AgentJITCapability::list, AgentJITCapability::exec};
    AgentJITGrant listWorkAgain = grant(4, "Work/");
    listWorkAgain.capabilities = {AgentJITCapability::list};
    AgentJITGrant closed = grant(5, "Closed", kClosedScope);
    closed.capabilities = {AgentJITCapability::list};
    s.saveGrants({listWork, execOnly, listRoot, listWorkAgain, closed});

    const auto scopes = s.useGrantsMatchingCaller(AgentJITCapability::list, caller(), kNow);
    const QList<AgentJITFolderScope> expected{AgentJITFolderScope::folder(QStringLiteral("Work")),
                                              AgentJITFolderScope::root(),
                                              AgentJITFolderScope::folder(QStringLiteral("Work"))};
    EXPECT_EQ(scopes, expected);
    const auto grants = s.loadGrants();
    EXPECT_EQ(grants.at(0).lastUsedAt, kNow);
    EXPECT_FALSE(grants.at(1).lastUsedAt.has_value());
    EXPECT_EQ(grants.at(2).lastUsedAt, kNow);
    EXPECT_EQ(grants.at(3).lastUsedAt, kNow);
    EXPECT_EQ(grants.at(4).revokedAt, kNow);
    EXPECT_FALSE(grants.at(4).lastUsedAt.has_value());
}

TEST_F(AgentJITGrantStoreTest, LoadRevokingClosedSessionsReturnsTheWholeList)
{
    auto s = store();
    s.saveGrants({grant(1, "Work", kClosedScope), grant(2)});
    const auto grants = s.loadGrantsRevokingClosedSessions(kNow);
    ASSERT_EQ(grants.size(), 2);
    EXPECT_EQ(grants.at(0).revokedAt, kNow);
    EXPECT_EQ(s.loadGrants(), grants);
}

// Asking for active grants leaves the file alone, while using them sweeps closed sessions first.
// The same caller therefore gets grant 1 from the first question and nothing from the second, and
// afterwards the first question comes back empty too.
TEST_F(AgentJITGrantStoreTest, AuthorizerQuestions)
{
    auto shared = std::make_shared<AgentJITGrantStore>(path(), fakeLiveness);
    AgentJITGrantAuthorizer authorizer(shared);
    EXPECT_FALSE(authorizer.authorizeItemAccess(AgentJITCapability::exec, QStringLiteral("Work"), {}, caller(), kNow));
    EXPECT_TRUE(authorizer.useGrantsForCaller(AgentJITCapability::list, caller(), kNow).isEmpty());
    EXPECT_TRUE(authorizer.activeGrantsForCaller(AgentJITCapability::list, caller(), kNow).isEmpty());

    AgentJITGrant closedList = grant(1, "Work", kClosedScope);
    closedList.capabilities = {AgentJITCapability::list};
    AgentJITGrant execGrant = grant(2, "Work", kClosedScope);
    shared->saveGrants({closedList, execGrant});
    const QByteArray before = contents(path());

    // Read only: the closed session's grant is still active on file, and nothing is written.
    const auto active = authorizer.activeGrantsForCaller(AgentJITCapability::list, caller(kClosedScope), kNow);
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active.at(0).id, uuid(1));
    EXPECT_EQ(contents(path()), before);
    EXPECT_TRUE(authorizer.activeGrantsForCaller(AgentJITCapability::exec, caller(kClosedScope), kNow).size() == 1);

    // Using revokes first, so the scope is not returned.
    EXPECT_TRUE(authorizer.useGrantsForCaller(AgentJITCapability::list, caller(kClosedScope), kNow).isEmpty());
    EXPECT_EQ(shared->loadGrants().at(0).revokedAt, kNow);
    EXPECT_TRUE(authorizer.activeGrantsForCaller(AgentJITCapability::list, caller(kClosedScope), kNow).isEmpty());
}

// The system hands out pids again, so a pid alone does not identify a process. The start time
// recorded with a grant settles it: the same pid with another start time counts as closed. The
// static helpers are tested first, then a store that has no liveness stub.
TEST_F(AgentJITGrantStoreTest, AReusedPidDoesNotInheritAGrant)
{
    // A child that leads a session of its own, so the test does not depend on the session it runs in
    // (a container's processes can sit in session 0).
    QProcess leader;
    // Runs in the child before exec and makes it a session leader, so its pid is also its session
    // id and can fill the sid part of the scope.
    leader.setChildProcessModifier([] { ::setsid(); });
    leader.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(leader.waitForStarted(10'000));
    const auto sid = static_cast<pid_t>(leader.processId());
    ASSERT_GT(sid, 1);
    ASSERT_EQ(::getsid(sid), sid);
    const QString scope = QStringLiteral("tty:/dev/pts/0:sid:%1").arg(sid);
    const auto startTime = AgentJITGrantStore::sessionProcessStartTime(scope);
    ASSERT_TRUE(startTime.has_value());
    EXPECT_EQ(startTime, kestrow::testing::startTimeReadByAwk(sid));
    EXPECT_EQ(AgentJITGrantStore::systemSessionLiveness(scope, startTime), TerminalSessionLiveness::active);
    // Without a recorded start time there is nothing to compare, so a running process is enough.
    // With a time that is off by one, the session counts as closed.
    EXPECT_EQ(AgentJITGrantStore::systemSessionLiveness(scope, std::nullopt), TerminalSessionLiveness::active);
    EXPECT_EQ(AgentJITGrantStore::systemSessionLiveness(scope, *startTime + 1), TerminalSessionLiveness::closed);
    leader.kill();
    // Waiting also reaps the child. Until then the killed process would remain as a zombie holding
    // its pid, and the check below would depend on timing.
    ASSERT_TRUE(leader.waitForFinished(10'000));
    EXPECT_EQ(AgentJITGrantStore::systemSessionLiveness(scope, startTime), TerminalSessionLiveness::closed);
    const QString agentScope = QStringLiteral("agent:cursor:pid:%1").arg(::getpid());
    EXPECT_EQ(AgentJITGrantStore::sessionProcessStartTime(agentScope),
              kestrow::testing::startTimeReadByAwk(::getpid()));
    EXPECT_EQ(AgentJITGrantStore::systemSessionLiveness(agentScope, ProcessInfo::startTime(::getpid())),
              TerminalSessionLiveness::active);
    EXPECT_EQ(AgentJITGrantStore::systemSessionLiveness(std::nullopt, std::nullopt), TerminalSessionLiveness::unknown);
    EXPECT_EQ(AgentJITGrantStore::sessionProcessStartTime(QStringLiteral("tty:/dev/pts/0")), std::nullopt);

    // Through the production store: the grant recorded for another process with this pid ends.
    AgentJITGrantStore real(path());
    AgentJITGrant reused = grant(1, "Work", agentScope);
    reused.sessionProcessStartTime = *ProcessInfo::startTime(::getpid()) + 1;
    AgentJITGrant same = grant(2, "Work", agentScope);
    same.sessionProcessStartTime = ProcessInfo::startTime(::getpid());
    // Both grants fit the caller and grant 1 comes first in the file, so it would be used if its
    // start time were not one too high. It is revoked instead and grant 2 is used.
    real.saveGrants({reused, same});
    const auto used =
        real.useAuthorizingGrant(AgentJITCapability::exec, QStringLiteral("Work"), {}, caller(agentScope), kNow);
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->id, uuid(2));
    EXPECT_EQ(real.loadGrants().at(0).revokedAt, kNow);
}

// ---- Two processes on one grant file ------------------------------------------------------------

namespace {
constexpr int kSharedGrants = 24;
} // namespace

// args: file, role ("revoke" | "use" | "save"), round
KESTROW_TEST_PEER("jit-grants", [](const QStringList& args) {
    AgentJITGrantStore s(args.value(0), fakeLiveness);
    const QString role = args.value(1);
    // An absent argument becomes 0 here. The round has to be at least 1, because with 0 the new
    // ids would coincide with the shared ones.
    const int round = args.value(2).toInt();
    try {
        // The revoker takes the even ids, the user marks the 24 shared ones, and the saver writes
        // an unrevoked grant(i) beside a new one: in round 2 with i = 5, grants 5 and 2005. For
        // the revoker, odd i match no branch.
        for (int i = 0; i < kSharedGrants; ++i) {
            if (role == QLatin1String("revoke") && i % 2 == 0)
                s.revokeGrant(uuid(i), kNow.addSecs(i));
            else if (role == QLatin1String("use"))
                s.markGrantUsed(uuid(i), kNow.addSecs(100 + i));
            else if (role == QLatin1String("save"))
                s.saveGrants({grant(i), grant(1000 * round + i)}); // stale copies and a new grant
        }
    } catch (const Error& error) {
        std::fprintf(stderr, "peer %s: %s\n", qPrintable(role), error.what());
        return 1;
    }
    return 0;
});

// The processes share nothing but the file, so a read and write that others could interrupt would
// lose their updates. The hardest case is a stale save that lands after a revocation. The total
// must be 48: the 24 shared grants plus the 24 added in that round.
TEST_F(AgentJITGrantStoreTest, ConcurrentRevokeUseAndSaveLoseNothing)
{
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(path());
        QList<AgentJITGrant> initial;
        for (int i = 0; i < kSharedGrants; ++i)
            initial.append(grant(i));
        store().saveGrants(initial);

        std::vector<std::unique_ptr<QProcess>> peers;
        // The peers are all started before the loop below waits for an exit, so their work can
        // overlap.
        for (const char* role : {"revoke", "use", "save"}) {
            auto peer = std::make_unique<QProcess>();
            peer->setProcessEnvironment(peerEnvironment(QStringLiteral("jit-grants")));
            peer->setProcessChannelMode(QProcess::ForwardedChannels);
            peer->start(peerProgram(), peerArguments(QStringLiteral("jit-grants"),
                                                     {path(), QString::fromLatin1(role), QString::number(round)}));
            ASSERT_TRUE(peer->waitForStarted(10'000));
            peers.push_back(std::move(peer));
        }
        for (auto& peer : peers) {
            ASSERT_TRUE(peer->waitForFinished(120'000));
            EXPECT_EQ(peer->exitCode(), 0);
        }

        const auto grants = store().loadGrants();
        ASSERT_EQ(grants.size(), 2 * kSharedGrants);
        QSet<QUuid> ids;
        for (const auto& g : grants)
            ids.insert(g.id);
        for (int i = 0; i < kSharedGrants; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(ids.contains(uuid(1000 * round + i)));
            // Position i holds id i because the shared grants were saved first, later saves
            // replace them in place, and new ids go to the end.
            const AgentJITGrant& shared = grants.at(i);
            ASSERT_EQ(shared.id, uuid(i));
            if (i % 2 == 0)
                EXPECT_EQ(shared.revokedAt, kNow.addSecs(i)); // never undone by a stale save
            else
                EXPECT_FALSE(shared.revokedAt.has_value());
        }
        EXPECT_TRUE(tmpFilesIn(directory()).isEmpty());
    }
}
