#include "activity/AgentCommandHistoryQuery.h"
#include "activity/AgentCommandHistoryStore.h"

#include "ActivityTestSupport.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QString kScope = QStringLiteral("tty:/dev/pts/7:sid:4242");
const char* kGrantId = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Appends lines the way an agent hook does: the flock of the lock file, then one write in append
// mode per line. Nothing of the store's code is used.
int appendAsHook(const QString& path, int count, const QString& tag)
{
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
    for (int i = 0; i < count; ++i) {
        const QByteArray line =
            QStringLiteral(R"({"arguments":["echo","%1-%2"],"captureSource":"hook","id":"%3","recordedAt":"2026-03-01T12:00:00Z"})")
                .arg(tag)
                .arg(i)
                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                .toUtf8() +
            '\n';
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            return 1;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
        if (fd >= 0)
            ::close(fd);
        ::flock(lock, LOCK_UN);
        ::close(lock);
        if (!written)
            return 2;
    }
    return 0;
}

KESTROW_TEST_PEER("append-hook-lines", [](const QStringList& arguments) {
    return appendAsHook(arguments.value(0), arguments.value(1).toInt(), QStringLiteral("peer"));
});

class AgentCommandHistoryStoreTest : public TempHomeTest {
protected:
    QString path() const { return AgentCommandHistoryStore::defaultFilePath(paths()); }
    AgentCommandHistoryStore store() const { return AgentCommandHistoryStore(path()); }

    AgentCommandEvent capture(const char* id, const char* time, std::int32_t pid) const
    {
        auto event = processCommand(id, time, QStringLiteral("sleep 30"), kScope, QStringLiteral("claude-code"),
                                    uuid(kGrantId));
        event.processID = pid;
        event.processStartTime = 9000;
        return event;
    }
};

TEST_F(AgentCommandHistoryStoreTest, TheFileLivesInTheDataDirectoryAndComesWithTheFirstRecord)
{
    EXPECT_EQ(path(), paths().dataDir() + QStringLiteral("/agent-command-history.jsonl"));
    EXPECT_FALSE(path().startsWith(QStringLiteral("/tmp/Kestrow")));
    EXPECT_TRUE(store().loadEvents().events.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path()));

    const auto event = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"));
    store().record(event);
    EXPECT_EQ(modeOf(paths().dataDir()), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(contents(path()), event.toLine() + '\n');
    EXPECT_EQ(store().loadEvents().events, QList<AgentCommandEvent>{event});
}

TEST_F(AgentCommandHistoryStoreTest, ARunningProcessKeepsOneRecordWithItsFirstIdAndASecondRunGetsItsOwn)
{
    store().record(capture("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", 500));
    store().record(capture("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:05Z", 500));
    auto events = store().loadEvents().events;
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().id, uuid("10000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(events.first().recordedAt, at("2026-03-01T12:00:00Z"));

    store().record(capture("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:10Z", 501));
    events = store().loadEvents().events;
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.last().id, uuid("10000000-0000-0000-0000-000000000003"));
}

TEST_F(AgentCommandHistoryStoreTest, DeduplicationKeysDecideWhatReplacesWhat)
{
    auto first = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"));
    first.turnID = QStringLiteral("turn-1");
    auto second = hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:03Z", QStringLiteral("ls"));
    second.turnID = QStringLiteral("turn-2");
    store().record(first);
    store().record(second);
    // Hook reports that differ only in their turn are one: the later one wins whole.
    EXPECT_EQ(store().loadEvents().events, QList<AgentCommandEvent>{second});

    auto keyless = second;
    keyless.toolUseID.reset();
    store().record(keyless);
    store().record(keyless);
    auto noScope = capture("10000000-0000-0000-0000-000000000005", "2026-03-01T12:00:00Z", 1);
    noScope.terminalSessionScope.reset();
    store().record(noScope);
    store().record(noScope);
    EXPECT_EQ(store().loadEvents().events.size(), 5);
    EXPECT_FALSE(AgentCommandHistoryStore::deduplicationKey(keyless));
    EXPECT_FALSE(AgentCommandHistoryStore::deduplicationKey(noScope));
    auto noCommand = second;
    noCommand.command.reset();
    EXPECT_FALSE(AgentCommandHistoryStore::deduplicationKey(noCommand));
    EXPECT_EQ(AgentCommandHistoryStore::deduplicationKey(second),
              QStringLiteral("claude-code\x1Fsession-1\x1Ftool-1\x1Fls"));
}

TEST_F(AgentCommandHistoryStoreTest, AMalformedLineIsSkippedCountedAndKept)
{
    const auto a = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("a"));
    const auto b = hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:01Z", QStringLiteral("b"));
    store().record(a);
    const QByteArray garbage = "{\"arguments\":not json}";
    writeBytes(path(), contents(path()) + garbage + "\n\n" + b.toLine() + '\n');
    const auto load = store().loadEvents();
    EXPECT_EQ(load.events, (QList<AgentCommandEvent>{a, b}));
    EXPECT_EQ(load.unreadableLineCount, 1);

    const auto c = capture("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:02Z", 7);
    store().record(c);
    store().record(capture("10000000-0000-0000-0000-000000000004", "2026-03-01T12:00:09Z", 7));
    EXPECT_TRUE(contents(path()).contains(garbage));
    EXPECT_EQ(store().loadEvents().events, (QList<AgentCommandEvent>{a, b, c}));
}

TEST_F(AgentCommandHistoryStoreTest, ATornLastLineIsCutBackAndAWholeOneIsEnded)
{
    const auto a = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("a"));
    const auto b = hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:01Z", QStringLiteral("b"));
    const auto c = hookCommand("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:02Z", QStringLiteral("c"));
    files::ensurePrivateDirectory(paths().dataDir());
    writeBytes(path(), a.toLine() + '\n' + b.toLine().left(30));
    auto keyless = c;
    keyless.toolUseID.reset();
    store().record(keyless);
    EXPECT_EQ(contents(path()), a.toLine() + '\n' + keyless.toLine() + '\n');

    writeBytes(path(), a.toLine() + '\n' + b.toLine());
    store().record(keyless);
    EXPECT_EQ(contents(path()), a.toLine() + '\n' + b.toLine() + '\n' + keyless.toLine() + '\n');
    EXPECT_EQ(store().loadEvents().unreadableLineCount, 0);
}

TEST_F(AgentCommandHistoryStoreTest, FractionalSecondsAndWidePermissionsAreReadAndTightened)
{
    files::ensurePrivateDirectory(paths().dataDir());
    writeBytes(path(), R"({"arguments":[],"captureSource":"hook","id":"10000000-0000-0000-0000-000000000001",)"
                       R"("recordedAt":"2026-03-01T12:00:00.750Z"})"
                       "\n");
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    const auto load = store().loadEvents();
    ASSERT_EQ(load.events.size(), 1);
    EXPECT_EQ(load.events.first().recordedAt, at("2026-03-01T12:00:00Z").addMSecs(750));
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(AgentCommandHistoryStoreTest, TwoProcessesAppendingAtOnceLoseNoLine)
{
    constexpr int kEach = 1000;
    QProcess peer;
    peer.setProcessEnvironment(peerEnvironment(QStringLiteral("append-hook-lines"), home.environment()));
    files::ensurePrivateDirectory(paths().dataDir());
    peer.start(peerProgram(), peerArguments(QStringLiteral("append-hook-lines"), {path(), QString::number(kEach)}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    // Keyless events append; every tenth is a repeated capture, which rewrites the file.
    for (int i = 0; i < kEach; ++i) {
        if (i % 10 == 0) {
            store().record(capture("20000000-0000-0000-0000-000000000000", "2026-03-01T12:00:00Z", 99));
            continue;
        }
        auto event = hookCommand("30000000-0000-0000-0000-000000000000", "2026-03-01T12:00:00Z",
                                 QStringLiteral("echo own-%1").arg(i));
        event.id = QUuid::createUuid();
        event.toolUseID.reset();
        store().record(event);
    }
    ASSERT_TRUE(peer.waitForFinished(120'000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    const auto load = store().loadEvents();
    EXPECT_EQ(load.unreadableLineCount, 0);
    int fromPeer = 0;
    int own = 0;
    int captures = 0;
    for (const auto& event : load.events) {
        fromPeer += event.arguments.value(1).startsWith(QStringLiteral("peer-")) ? 1 : 0;
        own += event.command.value_or(QString()).startsWith(QStringLiteral("echo own-")) ? 1 : 0;
        captures += event.captureSource == AgentCommandCaptureSource::process ? 1 : 0;
    }
    EXPECT_EQ(fromPeer, kEach);
    EXPECT_EQ(own, kEach - kEach / 10);
    EXPECT_EQ(captures, 1);
}

TEST_F(AgentCommandHistoryStoreTest, ExportsAreReadableByTheUserAlone)
{
    const QString exportPath = home.path() + QStringLiteral("/Kestrow-agent-activity-x.json");
    const auto event = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z",
                                   QStringLiteral("deploy --token abc"));
    const QByteArray data = AgentCommandHistoryStore::exportData({event});
    AgentCommandHistoryStore::writeExportFile(exportPath, data);
    EXPECT_EQ(modeOf(exportPath), 0600u);
    EXPECT_EQ(contents(exportPath), data);
    EXPECT_FALSE(data.contains("abc"));
}

TEST(AgentCommandHistoryQueryTest, EventsBelongByIdContextOrTerminal)
{
    auto grant = grantInTerminal(kGrantId, QStringLiteral(" tty:/dev/pts/3 "), QStringLiteral("/work/app"));
    grant.agentRuntimeContext = AgentRuntimeContext{QStringLiteral("claude-code"), QStringLiteral("s-1"), {}, {}, {}, {}};
    const QUuid other = uuid("99999999-0000-0000-0000-000000000000");

    struct Case {
        const char* name;
        AgentCommandEvent event;
        bool belongs;
    };
    auto withDirectory = [](AgentCommandEvent event, std::optional<QString> directory) {
        event.workingDirectory = std::move(directory);
        return event;
    };
    auto contextEvent = [&](const char* platform, std::optional<QString> session) {
        auto event = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"), other);
        event.agentPlatform = QString::fromLatin1(platform);
        event.sessionID = std::move(session);
        event.toolUseID.reset();
        return event;
    };
    const auto inTerminal = processCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:00Z",
                                           QStringLiteral("ls"), QStringLiteral("tty:/dev/pts/3"), {});
    const Case cases[] = {
        {"the grant's id", hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"), grant.id), true},
        {"another grant's id but the context", contextEvent("Claude", QStringLiteral("s-1")), true},
        {"'claude code' is another platform", contextEvent("claude code", QStringLiteral("s-1")), false},
        {"no identifier to compare", contextEvent("claude-code", std::nullopt), false},
        {"process in the terminal, same directory", withDirectory(inTerminal, QStringLiteral("/work/app/")), true},
        {"process in the terminal, no directory", inTerminal, true},
        {"process in the terminal, other directory", withDirectory(inTerminal, QStringLiteral("/work/other")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentCommandHistoryQuery::eventsForGrant(grant, {c.event}).size(), c.belongs ? 1 : 0);
    }
    auto hookInTerminal = inTerminal;
    hookInTerminal.captureSource = AgentCommandCaptureSource::hook;
    EXPECT_TRUE(AgentCommandHistoryQuery::eventsForGrant(grant, {hookInTerminal}).isEmpty());
}

} // namespace
