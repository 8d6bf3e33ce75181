/*
 * Checks when the snapshot loader reads its sources again and what it does when one fails. A
 * harness supplies the loader's dependencies as lambdas that count their calls and return data
 * held in the harness, while three paths in a temporary directory give the loader real files to
 * watch. Each test changes a file, the clock or a failure text between loads, then compares the
 * counters and the snapshot. The data returned does not come from the files' bytes, so a counter
 * that moves shows a new read, not new content.
 */
#include "activity/AccessCenterSnapshotLoader.h"
#include "activity/tests/ActivityTestSupport.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrow {
namespace {

using testing::at;
using testing::uuid;
using testing::writeBytes;

// Passed to the loads as the current time. The 30 days before it begin at 2026-02-18T12:00:00Z,
// which the audit test relies on.
const QDateTime kNow = at("2026-03-20T12:00:00Z");

// Derives from Error, so the loader meets it as it would a real failure and can pass its text on
// as the message.
struct Failure final : Error {
    explicit Failure(const char* text) : Error(QString::fromLatin1(text)) {}
};

// Counts every call the loader makes, over three real files whose changes the loader must notice.
struct Harness {
    // Must stay ahead of the three paths: members are initialised in the order they are declared,
    // and the paths call dir.filePath().
    QTemporaryDir dir;
    QString commands = dir.filePath(QStringLiteral("commands.jsonl"));
    QString files = dir.filePath(QStringLiteral("files.jsonl"));
    QString audit = dir.filePath(QStringLiteral("audit.log"));

    // Raised before a lambda checks for its failure, so a call that throws is counted too.
    int grantLoads = 0, sessionLoads = 0, commandLoads = 0, processCaptures = 0, fileLoads = 0, auditLoads = 0,
        itemLoads = 0, findingRuns = 0;
    // Stands in for the stored command history: recordCommandEvent appends to it and
    // loadCommandEvents returns it.
    QList<AgentCommandEvent> recorded;
    QList<AgentCommandEvent> live;
    QList<BridgeAuditRecord> auditOnDisk;
    QList<AgentCommandFinding> findings;
    // Null means the call succeeds; otherwise it throws this text. Read at the time of the call,
    // so a test can set or clear it between two loads.
    const char* grantFailure = nullptr;
    const char* fileFailure = nullptr;
    const char* auditFailure = nullptr;
    const char* itemFailure = nullptr;

    // The lambdas capture `this`, so the harness must outlive the loader and must not be copied or
    // moved once this has run. The tests declare the harness first, which destroys it last. In
    // return, a change to the harness's fields is seen by a loader that already exists.
    AccessCenterSnapshotLoader::Dependencies dependencies()
    {
        AccessCenterSnapshotLoader::Dependencies d;
        d.loadGrants = [this](const QDateTime&) {
            ++grantLoads;
            if (grantFailure)
                throw Failure(grantFailure);
            return QList<AgentJITGrant>{testing::grantInTerminal("11111111-1111-4111-8111-111111111111", {})};
        };
        d.loadHumanSessions = [this] {
            ++sessionLoads;
            return QList<DirectCLISession>{};
        };
        d.commandEventsFilePath = commands;
        d.loadCommandEvents = [this] {
            ++commandLoads;
            // The 2 is the number of unreadable lines, which the first test expects to find in the
            // snapshot.
            return AgentActivityLoad<AgentCommandEvent>{recorded, 2};
        };
        d.processEvents = [this](const QList<AgentJITGrant>&, const QDateTime&) {
            ++processCaptures;
            return live;
        };
        d.recordCommandEvent = [this](const AgentCommandEvent& event) { recorded.append(event); };
        d.fileActivityFilePath = files;
        d.loadFileActivityEvents = [this] {
            ++fileLoads;
            if (fileFailure)
                throw Failure(fileFailure);
            return AgentActivityLoad<AgentFileActivityEvent>{};
        };
        d.auditFilePath = audit;
        d.loadAuditRecords = [this](const QDateTime& since) {
            ++auditLoads;
            if (auditFailure)
                throw Failure(auditFailure);
            QList<BridgeAuditRecord> kept;
            // Filters by `since`, with a record exactly at that time kept, so the result depends
            // on how far back the loader asks.
            for (const BridgeAuditRecord& record : auditOnDisk) {
                if (record.timestamp >= since)
                    kept.append(record);
            }
            return kept;
        };
        d.loadKnownVaultItems = [this] {
            ++itemLoads;
            if (itemFailure)
                throw Failure(itemFailure);
            return QList<AgentJITGrantItemReference>{};
        };
        d.makeFindings = [this](const auto&, const auto&, const auto&, const auto&) {
            ++findingRuns;
            return findings;
        };
        return d;
    }
};

BridgeAuditRecord auditRecord(const char* time)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("A");
    record.approvedBy = QStringLiteral("session");
    record.timestamp = at(time);
    return record;
}

// Sets a file's modification time back to what it was, so only the change time or inode moved.
void setModificationTime(const QString& path, const struct timespec& time)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value. The call itself moves the change time to the present, and that cannot be set back
    // this way.
    const struct timespec times[2] = {time, time};
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns one. After a failed stat the result is the zeroed time.
struct timespec modificationTime(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mtim;
}

TEST(AccessCenterSnapshotLoaderTest, AnUnchangedRefreshReadsNoFileAgainAndSkipsTheDetector)
{
    Harness h;
    writeBytes(h.commands, "{}\n");
    writeBytes(h.audit, "{}\n");
    // The file activity history does not exist: a missing file is cached as missing.
    AccessCenterSnapshotLoader loader(h.dependencies());
    const AccessCenterRefreshSnapshot first = loader.loadSnapshot(false, kNow);
    const AccessCenterRefreshSnapshot second = loader.loadSnapshot(false, kNow);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.unreadableCommandLineCount, 2);
    EXPECT_FALSE(first.insightLoadError);
    // Grants, sessions and processes have no file to compare here, so both refreshes ask for them
    // again.
    EXPECT_EQ(h.grantLoads, 2);
    EXPECT_EQ(h.sessionLoads, 2);
    EXPECT_EQ(h.processCaptures, 2);
    // The histories are read once for two refreshes, the missing one included: its loader is
    // called once and its result kept.
    EXPECT_EQ(h.commandLoads, 1);
    EXPECT_EQ(h.fileLoads, 1);
    EXPECT_EQ(h.auditLoads, 1);
    // With the same inputs as before, the findings of the first run are used again.
    EXPECT_EQ(h.findingRuns, 1);
    // The first call reads the vault's items whatever the flag says; later ones only when asked.
    EXPECT_EQ(h.itemLoads, 1);
    loader.loadSnapshot(true, kNow);
    EXPECT_EQ(h.itemLoads, 2);

    // The file now exists, so the result kept for the missing file no longer holds.
    writeBytes(h.files, "{}\n");
    loader.loadSnapshot(false, kNow);
    EXPECT_EQ(h.fileLoads, 2);
}

TEST(AccessCenterSnapshotLoaderTest, AFileReplacedWithTheSameSizeAndTimeIsReadAgain)
{
    Harness h;
    writeBytes(h.commands, "{\"a\":1}\n");
    AccessCenterSnapshotLoader loader(h.dependencies());
    loader.loadSnapshot(false, kNow);
    // Taken after the first load, to be put back on both later versions of the file.
    const struct timespec stamp = modificationTime(h.commands);

    // Same bytes count, same modification time, written in place: only the change time moved.
    writeBytes(h.commands, "{\"a\":2}\n");
    setModificationTime(h.commands, stamp);
    loader.loadSnapshot(false, kNow);
    EXPECT_EQ(h.commandLoads, 2);

    // A copy renamed over the file: a new inode, same size and modification time.
    const QString copy = h.dir.filePath(QStringLiteral("copy"));
    writeBytes(copy, "{\"a\":3}\n");
    setModificationTime(copy, stamp);
    // The copy lies in the same directory, so the rename replaces the old file in one step and
    // brings its own inode along.
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(h.commands).constData()), 0);
    loader.loadSnapshot(false, kNow);
    EXPECT_EQ(h.commandLoads, 3);

    // Nothing has changed since the last load, which shows that the new file's state was
    // remembered after the rename.
    loader.loadSnapshot(false, kNow);
    EXPECT_EQ(h.commandLoads, 3);
}

TEST(AccessCenterSnapshotLoaderTest, TheAuditWindowMovesWithTheClock)
{
    Harness h;
    writeBytes(h.audit, "unchanged\n");
    // At kNow the window opens on 18 February at 12:00, so the record of 19 February at 06:00 is
    // inside. One day later it opens on the 19th at 12:00, six hours after that record.
    h.auditOnDisk = {auditRecord("2026-02-19T06:00:00Z"), auditRecord("2026-03-19T06:00:00Z")};
    AccessCenterSnapshotLoader loader(h.dependencies());
    EXPECT_EQ(loader.loadSnapshot(false, kNow).auditRecords.size(), 2);
    // A day later the older record is past 30 days though the file has not changed.
    const AccessCenterRefreshSnapshot later = loader.loadSnapshot(false, kNow.addDays(1));
    ASSERT_EQ(later.auditRecords.size(), 1);
    EXPECT_EQ(later.auditRecords.first().timestamp, at("2026-03-19T06:00:00Z"));
    // The later window lies within what was already read, so the older record is dropped from the
    // kept list without a new read.
    EXPECT_EQ(h.auditLoads, 1);
    // A clock set back asks for more than was read: the file is read again.
    EXPECT_EQ(loader.loadSnapshot(false, kNow.addDays(-2)).auditRecords.size(), 2);
    EXPECT_EQ(h.auditLoads, 2);
}

TEST(AccessCenterSnapshotLoaderTest, LiveCapturesAreRecordedAndReadBack)
{
    Harness h;
    const QUuid grant = uuid("11111111-1111-4111-8111-111111111111");
    h.live = {testing::processCommand("aaaaaaaa-0000-4000-8000-000000000001", "2026-03-20T11:59:00Z",
                                      QStringLiteral("make deploy"), QStringLiteral("tty:/dev/pts/4"), {}, grant),
              testing::processCommand("aaaaaaaa-0000-4000-8000-000000000002", "2026-03-20T11:59:30Z",
                                      QStringLiteral("cat .env"), QStringLiteral("tty:/dev/pts/4"), {}, grant)};
    AccessCenterSnapshotLoader loader(h.dependencies());
    const AccessCenterRefreshSnapshot snapshot = loader.loadSnapshot(false, kNow);
    EXPECT_EQ(h.recorded, h.live);
    // One read before the capture and one after the events were recorded. The commands file does
    // not exist in this test and recording only fills the harness's list, so it is the recording,
    // not a change on disk, that causes the second read.
    EXPECT_EQ(h.commandLoads, 2);
    EXPECT_EQ(snapshot.commandEvents, h.live);
}

TEST(AccessCenterSnapshotLoaderTest, FindingsAreGroupedByGrant)
{
    Harness h;
    const QUuid grant = uuid("11111111-1111-4111-8111-111111111111");
    AgentCommandFinding withGrant;
    withGrant.id = QStringLiteral("f-1");
    withGrant.agentJITGrantID = grant;
    AgentCommandFinding withoutGrant;
    withoutGrant.id = QStringLiteral("f-2");
    // A copy, so it shares the grant's id and belongs in the same group under another finding id.
    AgentCommandFinding secondWithGrant = withGrant;
    secondWithGrant.id = QStringLiteral("f-3");
    h.findings = {withGrant, withoutGrant, secondWithGrant};
    AccessCenterSnapshotLoader loader(h.dependencies());
    const AccessCenterRefreshSnapshot snapshot = loader.loadSnapshot(false, kNow);
    EXPECT_EQ(snapshot.findings.size(), 3);
    // The finding without a grant stays in the flat list of three but gets no group; the group
    // keeps the order of that list.
    ASSERT_EQ(snapshot.findingsByGrantID.size(), 1);
    EXPECT_EQ(snapshot.findingsByGrantID.value(grant), (QList<AgentCommandFinding>{withGrant, secondWithGrant}));
}

TEST(AccessCenterSnapshotLoaderTest, PartialFailuresLeaveTheLastMessageAndAGrantFailureFailsTheLoad)
{
    Harness h;
    h.fileFailure = "files unreadable";
    h.auditFailure = "audit unreadable";
    h.itemFailure = "vault locked";
    AccessCenterSnapshotLoader loader(h.dependencies());
    AccessCenterRefreshSnapshot snapshot = loader.loadSnapshot(false, kNow);
    // Three sources fail, but the snapshot still arrives, with room for one message: the last
    // failure's. Once the items load again, the audit's message is the one left.
    EXPECT_EQ(snapshot.insightLoadError, QStringLiteral("vault locked"));
    h.itemFailure = nullptr;
    snapshot = loader.loadSnapshot(false, kNow);
    EXPECT_EQ(snapshot.insightLoadError, QStringLiteral("audit unreadable"));
    // The failed item read left no cache, so this call tried again.
    EXPECT_EQ(h.itemLoads, 2);

    // Unlike the other failures this one yields no snapshot: loadOutcome returns the text in place
    // of it instead of throwing.
    h.grantFailure = "The JIT grant store is corrupted.";
    const AccessCenterRefreshOutcome outcome = loader.loadOutcome(false, kNow);
    ASSERT_TRUE(std::holds_alternative<QString>(outcome));
    EXPECT_EQ(std::get<QString>(outcome), QStringLiteral("The JIT grant store is corrupted."));
    // Still the two calls of the earlier loads: grants are loaded before sessions, and their
    // failure ends the load there.
    EXPECT_EQ(h.sessionLoads, 2);
}

} // namespace
} // namespace kestrow
