/*
 * Exercises the agent command history from the file up: recording with deduplication, loading on
 * several threads, repair of a torn last line, file modes, export, the matching of events to
 * grants, and the splitting of work into ranges. Most store tests write raw bytes or call
 * `record`, then compare `loadEvents` with a result worked out separately, often one line at a
 * time. The order of records matters throughout, because loading sorts by time and keeps file
 * order for equal times. A second process appends under the same lock file to show that concurrent
 * writers lose nothing.
 */
#include "activity/AgentCommandHistoryQuery.h"
#include "activity/AgentCommandFindingDetector.h"
#include "activity/AgentCommandHistoryStore.h"
#include "activity/internal/JsonLinesHistory.h"
#include "core/JsonDecoding.h"

#include "ActivityTestSupport.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Process captures carry this scope, and it has to equal the grant's scope for the detector test
// to tie the two together.
const QString kScope = QStringLiteral("tty:/dev/pts/7:sid:4242");
const char* kGrantId = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Appends lines the way an agent hook does: the flock of the lock file, then one write in append
// mode per line. Nothing of the store's code is used.
int appendAsHook(const QString& path, int count, const QString& tag)
{
    // The lock is taken on a sibling file rather than on the history itself, so it stays valid for
    // both writers even if a rewrite were to put a new history file in place.
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
    for (int i = 0; i < count; ++i) {
        const QByteArray line =
            QStringLiteral(
                R"({"arguments":["echo","%1-%2"],"captureSource":"hook","id":"%3","recordedAt":"2026-03-01T12:00:00Z"})")
                .arg(tag)
                .arg(i)
                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                .toUtf8() +
            '\n';
        // The lock file is opened afresh for each line, which lets the other process get its turn
        // between two lines.
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            return 1;
        // The history is opened only once the lock is held, so the descriptor refers to the file
        // as the previous holder left it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // A short write counts as a failure, because part of a line would leave the history torn.
        // The line feed is included in `line`, so text and ending go out in the same call.
        const bool written = fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
        if (fd >= 0)
            ::close(fd);
        ::flock(lock, LOCK_UN);
        ::close(lock);
        if (!written)
            return 2;
    }
    // The results tell the failures apart: 1 means the lock could not be had, 2 means a line was
    // not written whole.
    return 0;
}

// Runs in the second process with the history's path and the number of lines as arguments. The tag
// makes each second argument read "peer-0", "peer-1" and so on, which is how the test later counts
// these lines.
KESTROW_TEST_PEER("append-hook-lines", [](const QStringList& arguments) {
    return appendAsHook(arguments.value(0), arguments.value(1).toInt(), QStringLiteral("peer"));
});

class AgentCommandHistoryStoreTest : public TempHomeTest {
protected:
    QString path() const { return AgentCommandHistoryStore::defaultFilePath(paths()); }
    // Gives a new store object on each call, so a test that records and then loads doesn't lean on
    // anything kept inside an earlier object.
    AgentCommandHistoryStore store() const { return AgentCommandHistoryStore(path()); }

    // Builds a process capture with a fixed start time. Two captures with the same pid therefore
    // look like one process seen twice, and a different pid makes another process.
    AgentCommandEvent capture(const char* id, const char* time, std::int32_t pid) const
    {
        auto event =
            processCommand(id, time, QStringLiteral("sleep 30"), kScope, QStringLiteral("claude-code"), uuid(kGrantId));
        event.processID = pid;
        event.processStartTime = 9000;
        return event;
    }
};

TEST_F(AgentCommandHistoryStoreTest, TheFileLivesInTheDataDirectoryAndComesWithTheFirstRecord)
{
    EXPECT_EQ(path(), paths().dataDir() + QStringLiteral("/agent-command-history.jsonl"));
    EXPECT_FALSE(path().startsWith(QStringLiteral("/tmp/Kestrow")));
    // Loading a history that doesn't exist yet gives no events and must not create the file as a
    // side effect.
    EXPECT_TRUE(store().loadEvents().events.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path()));

    const auto event =
        hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"));
    store().record(event);
    // The first record creates both directory and file, and neither may be open to the group or to
    // others. The content is exactly the event's line and one line feed.
    EXPECT_EQ(modeOf(paths().dataDir()), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(contents(path()), event.toLine() + '\n');
    EXPECT_EQ(store().loadEvents().events, QList<AgentCommandEvent>{event});
}

// A repeat of a running process keeps the id and time of its first sighting, so the sighting five
// seconds later adds no event. Pid 501 has its own key and becomes a second record.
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

    // Without a tool use id a hook event has no key, so nothing can replace it and recording it
    // twice gives two records. The same goes for a process capture without a terminal scope. The
    // five events are `second`, two of `keyless` and two of `noScope`.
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
    // The key joins platform, session, tool use and command with the character 0x1F. In these
    // literals a `\x` escape takes in all hex digits that follow, so it ends properly only because
    // "session", "tool" and "ls" don't start with one.
    EXPECT_EQ(AgentCommandHistoryStore::deduplicationKey(second),
              QStringLiteral("claude-code\x1Fsession-1\x1Ftool-1\x1Fls"));
}

TEST_F(AgentCommandHistoryStoreTest, AMalformedLineIsSkippedCountedAndKept)
{
    const auto a = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("a"));
    const auto b = hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:01Z", QStringLiteral("b"));
    store().record(a);
    const QByteArray garbage = "{\"arguments\":not json}";
    // Adds a bad line, a blank line and a good line behind the first record. Only the bad one may
    // raise the unreadable count; the blank one is passed over.
    writeBytes(path(), contents(path()) + garbage + "\n\n" + b.toLine() + '\n');
    const auto load = store().loadEvents();
    EXPECT_EQ(load.events, (QList<AgentCommandEvent>{a, b}));
    EXPECT_EQ(load.unreadableLineCount, 1);

    const auto c = capture("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:02Z", 7);
    store().record(c);
    // A repeated capture for pid 7 takes the path that rewrites the file rather than appending,
    // which is where an undecodable line could get lost. It has to survive as raw bytes, and `c`
    // keeps its own id and time.
    store().record(capture("10000000-0000-0000-0000-000000000004", "2026-03-01T12:00:09Z", 7));
    EXPECT_TRUE(contents(path()).contains(garbage));
    EXPECT_EQ(store().loadEvents().events, (QList<AgentCommandEvent>{a, b, c}));
}

// A long history is read on several threads, each keeping what it decoded of earlier lines.
// Lines that spell one value in other ways, lines that are bad only in a repeated text, and
// hook lines in the clear must come out exactly as each line decoded on its own does.
// A load reads the file itself a window at a time on each decoding thread: its lines are those
// of the bytes read whole, across the windows' and the pieces' edges, with blank lines, carriage
// returns, lines longer than a window, bad lines and a last line without its line feed.
TEST_F(AgentCommandHistoryStoreTest, ALoadReadsTheLinesTheWholeBytesHold)
{
    const QByteArray longArgument(70 * 1024, 'x');
    QByteArray bytes;
    qsizetype good = 0;
    qsizetype bad = 0;
    constexpr int kLines = 6000;
    for (int n = 0; n < kLines; ++n) {
        // The line number is padded to eight decimal digits, which are also valid hex digits, so
        // each line gets a distinct and well-formed UUID.
        const QByteArray id = QStringLiteral("%1-0000-0000-0000-000000000000").arg(n, 8, 10, QLatin1Char('0')).toLatin1();
        const QByteArray argument = n % 211 == 0 ? longArgument : "a" + QByteArray::number(n);
        const QByteArray line = R"({"arguments":["ls",")" + argument + R"("],"captureSource":"hook","id":")" + id +
                                R"(","recordedAt":"2026-03-01T12:00:00Z"})";
        if (n % 97 == 0)
            bytes += "\n";
        if (n % 89 == 0)
            bytes += "  \t\r\n";
        if (n % 50 == 0) {
            bytes += line.left(line.size() / 2);
            ++bad;
        } else {
            bytes += line;
            ++good;
        }
        if (n % 83 == 0)
            bytes += '\r';
        if (n + 1 < kLines)
            bytes += '\n';
    }
    ASSERT_GT(bytes.size(), 2 * 1024 * 1024); // several pieces of a megabyte
    ASSERT_FALSE(bytes.endsWith('\n'));

    // The file is written here directly instead of through `record`, so the directory has to be
    // made first.
    files::ensurePrivateDirectory(paths().dataDir());
    writeBytes(path(), bytes);
    const AgentCommandHistoryLoad load = store().loadEvents();
    EXPECT_EQ(load.unreadableLineCount, bad);
    ASSERT_EQ(load.events.size(), good);
    // Decoding the same bytes from memory is the yardstick. All lines carry the same time, so both
    // results must also keep file order.
    const AgentCommandHistoryLoad whole = AgentCommandHistoryStore::decode(bytes);
    EXPECT_EQ(load.events, whole.events);
    EXPECT_EQ(load.events.constFirst().arguments, (QStringList{"ls", "a1"}));
    EXPECT_EQ(load.events.at(206).arguments, (QStringList{"ls", QString::fromLatin1(longArgument)})); // n = 211
    EXPECT_EQ(load.events.constLast().arguments, (QStringList{"ls", "a5999"}));
}

TEST_F(AgentCommandHistoryStoreTest, ALongReadGivesWhatEachLineDecodedAloneGives)
{
    // <id> and <t> are filled in for each round; <n> varies texts, so the read's memory of
    // earlier texts fills up and starts again.
    const QList<QByteArray> shapes = {
        R"({"agentPlatform":"claude-code","arguments":["curl","--token","abc","https:\/\/u:p@h\/x"],"captureSource":"process","command":"curl --token abc https:\/\/u:p@h\/x","id":"<id>","processID":12,"recordedAt":"<t>","terminalSessionScope":"tty:\/dev\/pts\/7:sid:4242","workingDirectory":"\/w\/p"})",
        R"({"agentPlatform":"claude-code","arguments":["curl","--token","abc","https://u:p@h/x"],"captureSource":"process","command":"curl --token abc https://u:p@h/x","id":"<id>","processID":12,"recordedAt":"<t>","terminalSessionScope":"tty:/dev/pts/7:sid:4242","workingDirectory":"\u002fw\u002fp"})",
        R"({ "arguments" : [ "curl" , "--password" , "hunter2" ] , "captureSource" : "hook" , "id" : "<id>" , "recordedAt" : "<t>" , "agentPlatform" : "claude-code" , "toolUseID" : "t-<n>" })",
        R"({"arguments":["echo","say \"hi\"","a\\"],"captureSource":"hook","command":"echo 'say \"hi\"' -u me:secret a\\","id":"<id>","recordedAt":"<t>","workingDirectory":"\/w\/<n>"})",
        R"({"agentPlatform":null,"arguments":[],"captureSource":"hook","command":null,"extra":{"a":[1,{"b":null}]},"id":"<id>","recordedAt":"<t>","sessionID":"s-1"})",
        R"({"arguments":["env"],"captureSource":"process","id":"<id>","recordedAt":"<t>","terminalSessionScope":"tty:\/dev\/pts\/7:sid:4242","workingDirectory":"\/w\/p\x"})",
        "{\"arguments\":[\"env\"],\"captureSource\":\"process\",\"id\":\"<id>\",\"recordedAt\":\"<t>\","
        "\"terminalSessionScope\":\"tty:\\/dev\\/pts\\/7:sid:4242\",\"workingDirectory\":\"\\/w\\/p\xff\"}",
        "{\"arguments\":[\"git\",\"st\tatus\"],\"captureSource\":\"hook\",\"id\":\"<id>\",\"recordedAt\":\"<t>\"}",
        R"({"arguments":["git","status"],"captureSource":"hook","command":"git status","command":"ls","id":"<id>","recordedAt":"<t>"})",
        R"({"arguments":["git","status"],"captureSource":"HOOK","id":"<id>","recordedAt":"<t>"})",
        R"({"arguments":["git","\ud800"],"captureSource":"hook","id":"<id>","recordedAt":"<t>"})",
        R"({"arguments":["git","status"],"captureSource":"hook","id":"<id>","recordedAt":"<t>","sessionID":"s-1\"})",
        R"({"arguments":["git","status"],"captureSource":"hook","id":"<id>")",
        R"({"arguments":["git","status"],"captureSource":"hook","executable":7,"id":"<id>","recordedAt":"<t>"})",
        R"({"arguments":["kestrow","get","API_TOKEN"],"captureSource":"hook","command":"GITHUB_TOKEN=ghp_x kestrow get API_TOKEN","id":"<id>","recordedAt":"<t>","agentPlatform":"claude-code","toolUseID":"t-1","sessionID":"s-1"})",
    };
    // Shapes 5 to 13 are refused: a bad escape, bad UTF-8, a raw tab, a key given twice, an
    // unknown capture source, a lone surrogate, an unterminated string, a cut-off line, a number
    // where a text belongs.
    constexpr int kRefusedPerRound = 9;
    constexpr int kRounds = 700; // 10,500 lines: more than one thread's share
    QByteArray bytes;
    for (int round = 0; round < kRounds; ++round) {
        for (qsizetype s = 0; s < shapes.size(); ++s) {
            // Round and shape both go into the id, so no two lines share one: round 2 with shape 3
            // gives 00000203.
            const QString id =
                QStringLiteral("%1-0000-0000-0000-000000000000").arg(round * 100 + s, 8, 10, QLatin1Char('0'));
            // The times deliberately step back. The last shape of round 0 falls at 154 seconds and
            // the first of round 1 at 37, and the remainder by 3600 wraps the longer runs, so
            // equal times occur as well.
            const QString time = at("2026-03-01T12:00:00Z").addSecs((round * 37 + s * 11) % 3600).toString(Qt::ISODate);
            bytes += QByteArray(shapes.at(s))
                         .replace("<id>", id.toLatin1())
                         .replace("<t>", time.toLatin1())
                         .replace("<n>", QByteArray::number(round % 300));
            bytes += '\n';
        }
    }

    // Decodes each line in a call of its own, with no other line's text passed in, and so gives
    // the result the threaded load has to match.
    QList<AgentCommandEvent> alone;
    qsizetype refused = 0;
    for (const JsonLineSpan& span : JsonLinesHistory::splitLines(bytes)) {
        try {
            alone.append(AgentCommandEvent::fromLine(QByteArrayView(bytes.constData() + span.offset, span.length)));
        } catch (const JsonDecodingError&) {
            ++refused;
        }
    }
    // A load returns events by time, so the reference needs the same order before the two lists
    // can be compared. Equal times must stay in file order on both sides.
    sortByRecordedAt(alone);
    ASSERT_EQ(refused, kRounds * kRefusedPerRound);

    files::ensurePrivateDirectory(paths().dataDir());
    writeBytes(path(), bytes);
    const auto load = store().loadEvents();
    EXPECT_EQ(load.unreadableLineCount, kRounds * kRefusedPerRound);
    ASSERT_EQ(load.events.size(), alone.size());
    EXPECT_EQ(load.events, alone);

    // What the reader must give, whichever way a line spelt it.
    const QStringList curl{"curl", "--token", "[REDACTED]", "https://u:[REDACTED]@h/x"};
    // Secrets written to the file in the clear must not come out of a load, whether they stood in
    // an argument, in an assignment before a command or after a user name.
    for (const AgentCommandEvent& event : load.events) {
        EXPECT_FALSE(event.arguments.join(u' ').contains(u"hunter2"));
        EXPECT_FALSE(event.command.value_or(QString()).contains(u"ghp_x"));
        EXPECT_FALSE(event.command.value_or(QString()).contains(u"secret"));
        // The size of 4 picks out shapes 0 and 1, which spell the same values with and without
        // escaped slashes. The other curl shape has only three arguments.
        if (event.arguments.value(0) == u"curl" && event.arguments.size() == 4) {
            EXPECT_EQ(event.arguments, curl);
            EXPECT_EQ(event.workingDirectory, QStringLiteral("/w/p"));
            EXPECT_EQ(event.terminalSessionScope, kScope);
        }
    }

    // One grant is tied to the terminal scope, the other has no scope but an agent name. The
    // findings must not depend on whether the events came from the threaded load or from single
    // lines.
    QList<AgentJITGrant> grants{grantInTerminal(kGrantId, kScope),
                                grantInTerminal("AAAAAAAA-BBBB-CCCC-DDDD-000000000002", std::nullopt)};
    grants[1].agentName = QStringLiteral("claude");
    const auto findings = AgentCommandFindingDetector::detectFindings(grants, load.events, {});
    EXPECT_FALSE(findings.isEmpty());
    EXPECT_EQ(findings, AgentCommandFindingDetector::detectFindings(grants, alone, {}));
}

// A load gives its events by time, equal times in file order, however the times of a history of
// several pieces run: the order is checked within each piece and from one piece to the next.
TEST_F(AgentCommandHistoryStoreTest, ALoadOrdersItsEventsByTimeWhereverTheLinesStepBack)
{
    constexpr int kLines = 12'000; // some 3.6 MB: several pieces
    const QDateTime start = at("2026-03-01T00:00:00Z");
    const auto lineOf = [&](int n, qint64 seconds) {
        const QByteArray id =
            QStringLiteral("%1-0000-0000-0000-000000000000").arg(n, 8, 10, QLatin1Char('0')).toLatin1();
        // These lines never contain the time, so their length is fixed as well. They occur at 3,
        // 1000, 1997 and so on, 13 times in all.
        if (n % 997 == 3) // refused, and not counted in the order
            return R"({"arguments":["ls"],"captureSource":"hook","id":")" + id + R"(","recordedAt":"late"})";
        return R"({"arguments":["ls",")" + QByteArray(240, 'x') + R"("],"captureSource":"hook","id":")" + id +
               R"(","recordedAt":")" + start.addSecs(seconds).toString(Qt::ISODate).toLatin1() + R"("})";
    };
    const auto bytesOf = [&](const std::function<qint64(int)>& secondsOf) {
        QByteArray bytes;
        for (int n = 0; n < kLines; ++n)
            bytes += lineOf(n, secondsOf(n)) + '\n';
        return bytes;
    };
    // Every line is as long whatever its time, so the pieces fall where they fall for these.
    const QByteArray plain = bytesOf([](int n) { return qint64(n); });
    // Records for each line the piece it falls in, so that the cases below can place their steps
    // back exactly at the edges between pieces.
    std::vector<int> pieceOf(kLines, 0);
    {
        const std::vector<JsonLinesHistory::LinePiece> pieces = JsonLinesHistory::linePieces(plain);
        ASSERT_GE(pieces.size(), 3u);
        qsizetype offset = 0;
        std::size_t piece = 0;
        for (int n = 0; n < kLines; ++n) {
            // `offset` is the start of line n and `end` is exclusive, so a line that starts right
            // at the end of a piece belongs to the next one.
            while (offset >= pieces[piece].end)
                ++piece;
            pieceOf[std::size_t(n)] = int(piece);
            offset = plain.indexOf('\n', offset) + 1;
        }
    }
    const int lastPiece = pieceOf.back();

    const struct {
        const char* name;
        std::function<qint64(int)> secondsOf;
    } cases[] = {
        {"in order, three lines a second", [](int n) { return qint64(n / 3); }},
        {"one line back inside a piece", [](int n) { return n == 1500 ? qint64(10) : qint64(n); }},
        {"each piece in order, each earlier than the one before",
         [&](int n) { return qint64(lastPiece - pieceOf[std::size_t(n)]) * 100'000 + n; }},
        {"the first line of each piece a second before the last of the piece ahead",
         [&](int n) {
             return n > 0 && pieceOf[std::size_t(n)] != pieceOf[std::size_t(n) - 1] ? qint64(n - 2) : qint64(n);
         }},
        {"the last line earliest", [](int n) { return n == kLines - 1 ? qint64(-1) : qint64(n); }},
    };
    files::ensurePrivateDirectory(paths().dataDir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a stable sort of the readable lines by time gives, worked out here.
        std::vector<std::pair<qint64, int>> expected;
        // Pairs each readable line's time with its number. Comparing only the time in a stable
        // sort leaves ties in file order, which is the order a load promises.
        for (int n = 0; n < kLines; ++n)
            if (n % 997 != 3)
                expected.emplace_back(c.secondsOf(n), n);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        const QByteArray bytes = bytesOf(c.secondsOf);
        // The piece numbers were worked out from `plain`, so they hold for these bytes only if the
        // total length is the same.
        ASSERT_EQ(bytes.size(), plain.size());
        writeBytes(path(), bytes);
        const AgentCommandHistoryLoad load = store().loadEvents();
        EXPECT_EQ(load.unreadableLineCount, kLines - qsizetype(expected.size()));
        ASSERT_EQ(load.events.size(), qsizetype(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const AgentCommandEvent& event = load.events.at(qsizetype(i));
            // The id carries the line number, so it shows which line landed at this place and not
            // merely that the times are right.
            ASSERT_EQ(event.id, uuid(QStringLiteral("%1-0000-0000-0000-000000000000")
                                         .arg(expected[i].second, 8, 10, QLatin1Char('0'))
                                         .toLatin1()
                                         .constData()))
                << "at " << i;
            ASSERT_EQ(event.recordedAt, start.addSecs(expected[i].first)) << "at " << i;
        }
        EXPECT_EQ(AgentCommandHistoryStore::decode(bytes).events, load.events);
    }
}

TEST_F(AgentCommandHistoryStoreTest, ATornLastLineIsCutBackAndAWholeOneIsEnded)
{
    const auto a = hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("a"));
    const auto b = hookCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:01Z", QStringLiteral("b"));
    const auto c = hookCommand("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:02Z", QStringLiteral("c"));
    files::ensurePrivateDirectory(paths().dataDir());
    // Thirty bytes of `b` stand for a write that was broken off. The next record must drop them;
    // otherwise the new line would be glued to the fragment and both would be unreadable.
    writeBytes(path(), a.toLine() + '\n' + b.toLine().left(30));
    // Without a key the event is simply appended, so the expected bytes show the treatment of the
    // last line and nothing else.
    auto keyless = c;
    keyless.toolUseID.reset();
    store().record(keyless);
    EXPECT_EQ(contents(path()), a.toLine() + '\n' + keyless.toLine() + '\n');

    // This time the last line is complete and lacks only its line feed. It must be kept and ended,
    // not cut off like the fragment.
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
    // Loading alone has to bring the mode from 0644 back to 0600, and the fraction .750 must
    // survive as 750 ms.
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
    // The peer doesn't create directories, so its first attempt to open the lock file would fail
    // if this came after the start.
    files::ensurePrivateDirectory(paths().dataDir());
    peer.start(peerProgram(), peerArguments(QStringLiteral("append-hook-lines"), {path(), QString::number(kEach)}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    // Keyless events append; every tenth is a repeated capture, which rewrites the file.
    for (int i = 0; i < kEach; ++i) {
        // The hundred captures share pid, start time and scope, so they must end up as one record.
        // Each repeat rewrites the file while the peer is appending, which is when a line could be
        // lost.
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
    // The peer must have finished before the load, or the counts below would depend on how far it
    // had got. Its exit code shows whether a lock or a write failed.
    ASSERT_TRUE(peer.waitForFinished(120'000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    const auto load = store().loadEvents();
    EXPECT_EQ(load.unreadableLineCount, 0);
    int fromPeer = 0;
    int own = 0;
    int captures = 0;
    for (const auto& event : load.events) {
        // Peer lines are recognised by their second argument and have no command, while the own
        // events are counted by their command, so no event counts for both. The expected numbers
        // are 1000, 900 and 1.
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
    // The token is taken out when the export data is built, before anything is written, so the
    // file holds exactly the bytes checked here.
    const QByteArray data = AgentCommandHistoryStore::exportData({event});
    AgentCommandHistoryStore::writeExportFile(exportPath, data);
    EXPECT_EQ(modeOf(exportPath), 0600u);
    EXPECT_EQ(contents(exportPath), data);
    EXPECT_FALSE(data.contains("abc"));
}

TEST(AgentCommandHistoryQueryTest, EventsBelongByIdContextOrTerminal)
{
    // The spaces around the terminal scope are intended: the events carry it without them and must
    // still match.
    auto grant = grantInTerminal(kGrantId, QStringLiteral(" tty:/dev/pts/3 "), QStringLiteral("/work/app"));
    grant.agentRuntimeContext =
        AgentRuntimeContext{QStringLiteral("claude-code"), QStringLiteral("s-1"), {}, {}, {}, {}};
    const QUuid other = uuid("99999999-0000-0000-0000-000000000000");

    // A different grant id doesn't rule an event out if platform and session agree, and "Claude"
    // counts as claude-code. In the terminal, a trailing slash is ignored and a missing directory
    // is accepted, but a different directory excludes the event.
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
        auto event =
            hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"), other);
        event.agentPlatform = QString::fromLatin1(platform);
        event.sessionID = std::move(session);
        // With the tool use id gone, the session is what remains to compare, so an event without a
        // session has no identifier left.
        event.toolUseID.reset();
        return event;
    };
    const auto inTerminal = processCommand("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:00Z",
                                           QStringLiteral("ls"), QStringLiteral("tty:/dev/pts/3"), {});
    const Case cases[] = {
        {"the grant's id",
         hookCommand("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QStringLiteral("ls"), grant.id),
         true},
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
    // The same event belonged to the grant as a process capture. As a hook report it doesn't,
    // because sharing the terminal counts only for process captures.
    auto hookInTerminal = inTerminal;
    hookInTerminal.captureSource = AgentCommandCaptureSource::hook;
    EXPECT_TRUE(AgentCommandHistoryQuery::eventsForGrant(grant, {hookInTerminal}).isEmpty());
}

// A long history is split and decoded in pieces on several threads, each constructing its
// events in their places: every line comes out once, in file order, with its own span, however
// the pieces fall (blank lines, bad lines, a last line without its line feed).
TEST(JsonLinesHistoryTest, ALongHistoryDecodedInPiecesKeepsEveryLineOnceInOrder)
{
    struct Line {
        int number;
        qsizetype offset;
        qsizetype length;
    };
    constexpr int kLines = 60'000; // some 6 MB: several pieces
    QByteArray bytes;
    QList<Line> expected;
    qsizetype bad = 0;
    for (int i = 0; i < kLines; ++i) {
        // Blank lines alternate between nothing at all and only spaces, tabs and carriage returns.
        // Neither kind may be decoded, counted as bad or given a span.
        if (i % 17 == 5) {
            bytes += i % 2 == 0 ? QByteArray() : QByteArray(" \t\r");
        } else if (i % 13 == 3) {
            bytes += "bad " + QByteArray::number(i);
            ++bad;
        } else {
            const QByteArray text = "line " + QByteArray::number(i) + ' ' + QByteArray((i * 7) % 180, 'x');
            expected.append({i, bytes.size(), text.size()});
            bytes += text;
        }
        if (i + 1 < kLines)
            bytes += '\n';
    }
    ASSERT_TRUE(bytes.endsWith('x'));

    // The decoder signals a bad line by throwing, and such a line must be counted without stopping
    // the rest of its piece.
    const auto decoded = JsonLinesHistory::decodeLines<int>(bytes, [](QByteArrayView line) {
        if (!line.startsWith("line "))
            throw std::runtime_error("not a line");
        const QByteArrayView digits = line.sliced(5, line.indexOf(' ', 5) - 5);
        return digits.toInt();
    });
    EXPECT_EQ(decoded.unreadableLineCount, bad);
    ASSERT_EQ(decoded.events.size(), expected.size());
    ASSERT_EQ(decoded.spans.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected.at(i).number);
        ASSERT_EQ(decoded.events.at(i), expected.at(i).number);
        ASSERT_EQ(decoded.spans.at(i).offset, expected.at(i).offset);
        ASSERT_EQ(decoded.spans.at(i).length, expected.at(i).length);
    }
    // Splitting doesn't judge the content, so it returns the bad lines as well as the good ones
    // and leaves out just the blank ones.
    const QList<JsonLineSpan> split = JsonLinesHistory::splitLines(bytes);
    ASSERT_EQ(split.size(), expected.size() + bad);

    // Short texts, read as one piece.
    const struct {
        const char* bytes;
        qsizetype lines;
    } shortCases[] = {{"", 0}, {"\n", 0}, {"line 1", 1}, {"line 1\n", 1}, {"\n\nline 1\n \n", 1}, {"bad\nline 2", 1}};
    for (const auto& c : shortCases) {
        SCOPED_TRACE(c.bytes);
        const auto small = JsonLinesHistory::decodeLines<int>(QByteArray(c.bytes), [](QByteArrayView line) {
            if (!line.startsWith("line "))
                throw std::runtime_error("not a line");
            return line.sliced(5).toInt();
        });
        EXPECT_EQ(small.events.size(), c.lines);
        EXPECT_EQ(small.spans.size(), c.lines);
    }
}

// The work of a long read is handed out a few ranges per thread at a time; however it falls,
// every item is run once, in ranges that join up end to start.
TEST(ParallelRangesTest, EveryItemRunsOnceInRangesThatJoinUp)
{
    const struct {
        qsizetype count;
        qsizetype perThread;
    } cases[] = {{0, 1}, {1, 1}, {7, 1}, {8, 1}, {33, 1}, {1000, 1}, {4099, 2048}, {100'001, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The callback may run on several threads at once, so both vectors are changed under this
        // lock. They are read without it afterwards, which relies on `forRanges` returning only
        // when all ranges are done.
        std::mutex lock;
        std::vector<std::pair<qsizetype, qsizetype>> ranges;
        std::vector<int> runs(std::size_t(c.count), 0);
        forRanges(c.count, c.perThread, [&](qsizetype begin, qsizetype end) {
            const std::lock_guard guard(lock);
            ranges.emplace_back(begin, end);
            for (qsizetype i = begin; i < end; ++i)
                ++runs[std::size_t(i)];
        });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; }));
        // The ranges are noted in whatever order the threads take them, so they have to be sorted
        // before neighbours can be compared.
        std::sort(ranges.begin(), ranges.end());
        // This holds for a count of 0 too: the callback is then expected once, with the empty
        // range from 0 to 0. Later ranges must not be empty.
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().first, 0);
        EXPECT_EQ(ranges.back().second, c.count);
        for (std::size_t r = 1; r < ranges.size(); ++r) {
            EXPECT_EQ(ranges[r].first, ranges[r - 1].second);
            EXPECT_LT(ranges[r].first, ranges[r].second);
        }
    }
}

// The threads of this process now (each has its entry under /proc/self/task from its start).
std::size_t processThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A process held to a few CPUs (taskset, a container's share) gets no more threads than those:
// more would only wait for one another's turn on them. Counted from the threads that exist while
// the work runs, which does not depend on which of them the scheduler lets take a range.
TEST(ParallelRangesTest, UsesNoMoreThreadsThanTheCallerMayRunOn)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    // The mask of the calling thread is saved so that it can be put back after each round, and so
    // that only CPUs this thread may really use are picked below.
    ASSERT_EQ(::sched_getaffinity(0, sizeof(original), &original), 0);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original))
            usable.push_back(cpu);
    for (const std::size_t allowed : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        // On a machine with fewer usable CPUs the larger limits can't be set up, so those rounds
        // are skipped instead of failing.
        if (usable.size() < allowed)
            continue;
        SCOPED_TRACE(allowed);
        cpu_set_t held;
        CPU_ZERO(&held);
        for (std::size_t i = 0; i < allowed; ++i)
            CPU_SET(usable[i], &held);
        ASSERT_EQ(::sched_setaffinity(0, sizeof(held), &held), 0);
        // Threads that already exist, for whatever reason, are counted first, so that only the
        // increase during the work is judged.
        const std::size_t before = processThreadCount();
        std::mutex lock;
        std::size_t most = 0;
        forRanges(10'000, 1, [&](qsizetype, qsizetype) {
            const std::lock_guard guard(lock);
            most = std::max(most, processThreadCount());
        });
        // The mask is restored before the expectations, so that a failed one can't leave later
        // tests confined to a few CPUs.
        ASSERT_EQ(::sched_setaffinity(0, sizeof(original), &original), 0);
        // The counts are unsigned, so this is checked first: if `most` were smaller, the
        // difference below would wrap to a huge number.
        EXPECT_GE(most, before);
        // The calling thread takes one of the allowed places itself. Held to one CPU, the work
        // must therefore start no extra thread, and held to three, at most two.
        EXPECT_LE(most - before, allowed - 1);
    }
}

} // namespace
