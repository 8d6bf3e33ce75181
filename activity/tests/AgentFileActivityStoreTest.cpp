/*
 * Runs the activity store against real files in a temporary home, and the grant query against
 * events held in memory. The store tests write bytes or append events, then check the raw file,
 * its mode or what a load gives back, which covers missing files, blank, bad and torn lines, and
 * the merging of repeated hook reports. The query test gives one grant a table of events that
 * differ in a few fields each, and checks which of them belong to it and in what order they
 * return.
 */
#include "activity/AgentFileActivityQuery.h"
#include "activity/AgentFileActivityStore.h"

#include "ActivityTestSupport.h"
#include "testing/TempHome.h"

#include <QFileInfo>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const char* kGrantId = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Reports built here share the session "s" and the tool use "tool-1", so two with the same path
// and action count as reports of one operation. Tests that need separate events must change the
// path or action, or clear the tool use.
AgentFileActivityEvent hookReport(const char* id, const char* time, const char* path, AgentFileActivityStatus status,
                                  AgentFileActivityAction action = AgentFileActivityAction::read)
{
    return AgentFileActivityEvent::make(uuid(id), at(time), QStringLiteral("claude-code"), QStringLiteral("s"), {}, {},
                                        {}, QStringLiteral("tool-1"), {}, AgentFileActivitySource::hook, {}, {}, {},
                                        QString::fromLatin1(path), AgentFileActivityKind::file, action, status,
                                        AgentFileActivityConfidence::direct, {});
}

class AgentFileActivityStoreTest : public TempHomeTest {
protected:
    QString path() const { return AgentFileActivityStore::defaultFilePath(paths()); }
    // Each call builds a new store, so an event that is appended and then loaded has to come back
    // through the file, not from a member of the same object.
    AgentFileActivityStore store() const { return AgentFileActivityStore(path()); }
};

TEST_F(AgentFileActivityStoreTest, ALoadWithoutAFileLeavesTheDirectoryAndLockFileOnly)
{
    EXPECT_EQ(path(), paths().dataDir() + QStringLiteral("/agent-file-activity.jsonl"));
    // Has to run before the mode checks below, which look at what a load leaves behind in a home
    // that has no activity file.
    EXPECT_TRUE(store().loadEvents().events.isEmpty());
    EXPECT_EQ(modeOf(paths().dataDir()), 0700u);
    EXPECT_EQ(modeOf(path() + QStringLiteral(".lock")), 0600u);
    EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(AgentFileActivityStoreTest, AnAppendWritesOneLineAndTightensTheMode)
{
    const auto event = hookReport("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", "/p/a",
                                  AgentFileActivityStatus::succeeded);
    files::ensurePrivateDirectory(paths().dataDir());
    // The file must exist with the wider mode 0644 before the append. Otherwise the check for 0600
    // would only show how a new file is created, not that an existing one is tightened.
    writeBytes(path(), QByteArray());
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    store().append(event);
    EXPECT_EQ(contents(path()), event.toLine() + '\n');
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(AgentFileActivityStoreTest, BlankLinesAMissingLineFeedAndABadLineAmongGoodOnes)
{
    files::ensurePrivateDirectory(paths().dataDir());
    QByteArray bytes;
    QList<AgentFileActivityEvent> expected;
    for (int i = 0; i < 1000; ++i) {
        auto event = hookReport("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", "/p/a",
                                AgentFileActivityStatus::succeeded);
        event.id = QUuid::createUuid();
        // All the events have the same path and action, so with "tool-1" left in place they would
        // collapse into one. Without a tool use every one of them survives the load.
        event.toolUseID.reset();
        event.recordedAt = event.recordedAt.addSecs(i);
        expected.append(event);
        // After event 500 come an empty line and one that is no event. Only the second adds to the
        // unreadable count, which is why 1 is expected below and not 2.
        bytes += event.toLine() + (i == 500 ? "\n\ngarbage\n" : "\n");
    }
    // The last event is 999 seconds after 12:00:00, which is 12:16:39, so the replacement finds
    // its text. The copy is half a second later and therefore sorts last, and although it repeats
    // an id it is still counted, giving 1001 events.
    bytes += expected.last().toLine().replace("12:16:39Z", "12:16:39.5Z"); // fraction, no line feed
    writeBytes(path(), bytes);
    const auto load = store().loadEvents();
    EXPECT_EQ(load.unreadableLineCount, 1);
    ASSERT_EQ(load.events.size(), 1001);
    EXPECT_EQ(load.events.mid(0, 1000), expected);

    // The torn line a killed writer left is cut back before the next line.
    writeBytes(path(), expected.first().toLine() + '\n' + expected.last().toLine().left(40));
    // The file now holds one whole line and the first 40 bytes of another. Appending straight
    // after them would fuse two records into one unreadable line.
    store().append(expected.last());
    EXPECT_EQ(contents(path()), expected.first().toLine() + '\n' + expected.last().toLine() + '\n');
}

TEST_F(AgentFileActivityStoreTest, RepeatedHookReportsCollapseIntoTheLatest)
{
    const auto requested = hookReport("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", "/p/a",
                                      AgentFileActivityStatus::requested);
    const auto succeeded = hookReport("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:01Z", "/p/a",
                                      AgentFileActivityStatus::succeeded);
    const auto otherPath = hookReport("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:01Z", "/p/b",
                                      AgentFileActivityStatus::succeeded);
    const auto otherAction = hookReport("10000000-0000-0000-0000-000000000004", "2026-03-01T12:00:02Z", "/p/a",
                                        AgentFileActivityStatus::succeeded, AgentFileActivityAction::modify);
    auto diff = requested;
    diff.captureSource = AgentFileActivitySource::workspaceDiff;
    for (const auto& event : {requested, succeeded, otherPath, otherAction, diff, diff})
        store().append(event);
    // Six appends give five events. The requested report yields to the succeeded one a second
    // later, while another path or another action keeps a report apart. The two equal workspace
    // differences both stay, since only hook reports are merged. They were appended last but come
    // first, because the result is ordered by time.
    EXPECT_EQ(store().loadEvents().events,
              (QList<AgentFileActivityEvent>{diff, diff, succeeded, otherPath, otherAction}));

    // Equal times: the one later in the file wins.
    auto sameTime = succeeded;
    sameTime.recordedAt = requested.recordedAt;
    EXPECT_EQ(AgentFileActivityStore::collapseHookDuplicates({requested, sameTime}),
              QList<AgentFileActivityEvent>{sameTime});
}

TEST(AgentFileActivityQueryTest, EventsBelongByIdContextOrWorkspaceDifference)
{
    auto grant = grantInTerminal(kGrantId, QStringLiteral("tty:/dev/pts/3"), QStringLiteral("/work/app"));
    grant.agentRuntimeContext = AgentRuntimeContext{QStringLiteral("claude-code"), QStringLiteral("s-1"), {}, {},
                                                    QStringLiteral("main"),        QStringLiteral("t-1")};
    auto base = fileEvent("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("/work/app/x"),
                          std::nullopt, std::nullopt);
    base.agentPlatform.reset();
    // Changes a copy of the base event, so no case sees the fields set by another.
    auto with = [&](auto change) {
        auto event = base;
        change(event);
        return event;
    };
    struct Case {
        const char* name;
        AgentFileActivityEvent event;
        bool belongs;
    };
    const Case cases[] = {
        {"the grant's id", with([&](auto& e) { e.agentJITGrantID = grant.id; }), true},
        {"CLAUDE with the session", with([](auto& e) {
             // The grant's platform is "claude-code", so this passes only if letter case and the
             // short form are both accepted.
             e.agentPlatform = "CLAUDE";
             e.sessionID = "s-1";
         }),
         true},
        {"platform alone", with([](auto& e) { e.agentPlatform = "claude-code"; }), false},
        {"same session, other tool use", with([](auto& e) {
             e.agentPlatform = "claude-code";
             e.sessionID = "s-1";
             // The grant names the tool use "t-1". A different one rules the event out even though
             // platform and session agree.
             e.toolUseID = "t-2";
         }),
         false},
        {"other agent type does not matter", with([](auto& e) {
             e.agentPlatform = "claude-code";
             e.sessionID = "s-1";
             e.agentType = "sub";
         }),
         true},
        {"workspace difference in the terminal", with([](auto& e) {
             e.captureSource = AgentFileActivitySource::workspaceDiff;
             e.terminalSessionScope = "tty:/dev/pts/3";
             // The grant has "/work/app" without the final slash, and the two must still compare
             // as the same directory.
             e.workingDirectory = "/work/app/";
         }),
         true},
        {"a hook in the terminal", with([](auto& e) {
             // Same terminal and directory as the case before. Only the capture source differs, so
             // place alone is not enough for a hook event.
             e.terminalSessionScope = "tty:/dev/pts/3";
             e.workingDirectory = "/work/app/";
         }),
         false},
        {"workspace difference without a directory", with([](auto& e) {
             e.captureSource = AgentFileActivitySource::workspaceDiff;
             e.terminalSessionScope = "tty:/dev/pts/3";
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentFileActivityQuery::eventsForGrant(grant, {c.event}).size(), c.belongs ? 1 : 0);
    }
    const auto late = with([&](auto& e) {
        e.agentJITGrantID = grant.id;
        e.recordedAt = at("2026-03-01T12:30:00Z");
    });
    const auto early = with([&](auto& e) { e.agentJITGrantID = grant.id; });
    // The later event is passed in first, so the expected order shows that the query sorts by
    // time, oldest first.
    EXPECT_EQ(AgentFileActivityQuery::eventsForGrant(grant, {late, early}),
              (QList<AgentFileActivityEvent>{early, late}));
}

} // namespace
