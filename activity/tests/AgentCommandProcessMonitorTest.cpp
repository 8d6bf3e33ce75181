/*
 * Tests that processes become command events when they descend from a recognised agent inside a
 * terminal covered by an active grant. The first tests feed hand-built snapshots through
 * capture(), which runs a monitor at the fixed time kNow, so no real process is involved. The live
 * test instead starts a shell on its own pseudo-terminal, has it launch sleep, and captures from
 * the system's real processes. It passes those events to a history store to check that repeated
 * captures of one run leave a single entry, while a second run adds another.
 */
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentCommandProcessMonitor.h"

#include "ActivityTestSupport.h"
#include "testing/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const char* kGrantId = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const QString kScope = QStringLiteral("tty:/dev/pts/9:sid:4242");
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1772366400 + 600, Qt::UTC); // 12:10, inside the grant

AgenticProcessReference process(const char* name, QStringList arguments = {})
{
    return {QString::fromLatin1(name), std::nullopt, std::move(arguments)};
}

// The ancestry starts with the process itself and continues with its parents, so it must hold at
// least one entry. Name and arguments are copied from that entry before the list is moved away.
AgentCommandProcessSnapshot snapshot(std::int32_t pid, QList<AgenticProcessReference> ancestry,
                                     std::optional<QString> scope = kScope)
{
    AgentCommandProcessSnapshot s;
    s.pid = pid;
    s.processName = ancestry.first().processName;
    s.arguments = ancestry.first().arguments;
    s.terminalSessionScope = std::move(scope);
    s.ancestry = std::move(ancestry);
    return s;
}

// Each call builds a new monitor, so nothing carries over between captures. A non-null `calls`
// counts how often the monitor asks for snapshots, which tells "found nothing" apart from "never
// looked".
QList<AgentCommandEvent> capture(const QList<AgentJITGrant>& grants,
                                 const QList<AgentCommandProcessSnapshot>& snapshots, int* calls = nullptr)
{
    const AgentCommandProcessMonitor monitor([&] {
        if (calls)
            ++*calls;
        return snapshots;
    });
    return monitor.captureEvents(grants, kNow);
}

TEST(AgentCommandProcessMonitorTest, NoActiveGrantAsksNothing)
{
    auto expired = grantInTerminal(kGrantId, kScope);
    // Expiry is exclusive: a grant whose expiresAt equals the capture time is already inactive.
    expired.expiresAt = kNow;
    auto revoked = grantInTerminal(kGrantId, kScope);
    revoked.revokedAt = kNow.addSecs(-1);
    int calls = 0;
    EXPECT_TRUE(capture({}, {}, &calls).isEmpty());
    EXPECT_TRUE(capture({expired, revoked}, {}, &calls).isEmpty());
    EXPECT_EQ(calls, 0);
}

TEST(AgentCommandProcessMonitorTest, AgentsAreSkippedAndTheirChildrenRecorded)
{
    const auto grant = grantInTerminal(kGrantId, kScope);
    const auto claude = process("claude", {"claude"});
    const auto nodeAgent = process("cli.js", {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"});
    const auto shell = process("bash", {"bash", "-c", "npm test"});
    // The process is named node while its ancestry entry is named cli.js. It must still be
    // recognised as the agent and skipped, although neither name says claude.
    auto nodeItself = snapshot(10, {nodeAgent});
    nodeItself.processName = QStringLiteral("node");
    nodeItself.executablePath = QStringLiteral("/usr/bin/node");
    // A command that only names an agent's path is no agent: it is recorded.
    const auto mentions = process("cat", {"cat", "/home/u/claude-code/notes.md"});

    // Processes 9 and 10 are agents themselves and yield nothing. Processes 11 and 12 each have an
    // agent as parent and yield one event, in snapshot order.
    const auto events = capture({grant}, {snapshot(9, {claude}), nodeItself, snapshot(11, {shell, claude}),
                                          snapshot(12, {mentions, nodeAgent})});
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).agentPlatform, QStringLiteral("claude-code"));
    // The argument containing a space is quoted, so the joined text still shows that "npm test"
    // was one argument.
    EXPECT_EQ(events.at(0).command, QStringLiteral("bash -c 'npm test'"));
    EXPECT_EQ(events.at(0).processID, 11);
    EXPECT_EQ(events.at(0).agentJITGrantID, grant.id);
    EXPECT_EQ(events.at(0).contextExpiresAt, grant.expiresAt);
    EXPECT_EQ(events.at(0).captureSource, AgentCommandCaptureSource::process);
    EXPECT_EQ(events.at(1).executable, QStringLiteral("cat"));
}

TEST(AgentCommandProcessMonitorTest, PlatformTerminalGrantAndRedaction)
{
    const auto first = grantInTerminal(kGrantId, kScope);
    const auto second = grantInTerminal("BBBBBBBB-BBBB-CCCC-DDDD-EEEEEEEEEEEE", kScope);
    const auto copilotHost = process("electron", {"electron", "--type=extensionHost", "github.copilot-1.2"});
    const auto tool = process("deploy", {"deploy", "--token", "s3cret"});

    // Both grants cover the same terminal, yet the process gives one event, tied to the grant
    // listed first.
    auto events = capture({first, second}, {snapshot(20, {tool, copilotHost})});
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().agentPlatform, QStringLiteral("copilot"));
    EXPECT_EQ(events.first().agentJITGrantID, first.id);
    // The value after --token is replaced in the argument list and in the joined command alike,
    // while the flag stays readable.
    EXPECT_EQ(events.first().arguments, (QStringList{"deploy", "--token", "[REDACTED]"}));
    EXPECT_EQ(events.first().command, QStringLiteral("deploy --token [REDACTED]"));

    EXPECT_TRUE(capture({first}, {snapshot(21, {tool, copilotHost}, std::nullopt)}).isEmpty());
    // The terminal matches here, but zsh is no agent, so the process has no agent to be attributed
    // to.
    EXPECT_TRUE(capture({first}, {snapshot(22, {tool, process("zsh", {"zsh"})})}).isEmpty());

    // With an empty argument list the command text falls back to the process name.
    auto noArguments = snapshot(23, {process("top"), process("codex", {"codex"})});
    events = capture({first}, {noArguments});
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().command, QStringLiteral("top"));
    EXPECT_EQ(events.first().executable, QStringLiteral("top"));

    auto withDirectory = snapshot(24, {tool, process("codex", {"codex"})});
    // A grant made without a directory accepts a process in /work/a; one made for /work/b refuses
    // it, though terminal and agent match.
    withDirectory.workingDirectory = QStringLiteral("/work/a");
    EXPECT_EQ(capture({first}, {withDirectory}).size(), 1);
    EXPECT_TRUE(capture({grantInTerminal(kGrantId, kScope, QStringLiteral("/work/b"))}, {withDirectory}).isEmpty());
}

// A terminal the test owns, with a shell script in it as the "agent": its path names claude-code,
// and it starts `sleep` whenever the test types "run".
class TerminalAgent {
public:
    explicit TerminalAgent(const QString& directory)
    {
        QDir().mkpath(directory + QStringLiteral("/claude-code"));
        m_script = directory + QStringLiteral("/claude-code/agent.sh");
        writeBytes(m_script, "while read line; do\n"
                             "  case \"$line\" in\n"
                             "    run) /bin/sleep 300 & echo \"started $!\" ;;\n"
                             "    stop) kill $!; wait $! 2>/dev/null; echo stopped ;;\n"
                             "  esac\n"
                             "done\n");
        char name[128] = {};
        // forkpty makes the child a session leader on the new terminal, so its pid is also its
        // session id and process group id. scope() and the destructor both depend on that.
        m_pid = ::forkpty(&m_master, name, nullptr, nullptr);
        if (m_pid == 0) {
            // Only the child gets here. If exec fails it must leave through _exit, or it would
            // carry on as a second copy of the test program.
            const QByteArray script = QFile::encodeName(m_script);
            ::execl("/bin/sh", "sh", script.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_terminal = QString::fromLatin1(name);
    }
    ~TerminalAgent()
    {
        // The negative pid signals the whole group, which takes a running sleep down with the
        // shell. After a failed fork m_pid is -1, and negating it would address process 1, hence
        // the check.
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    bool started() const { return m_pid > 0 && m_master >= 0; }
    QString scope() const { return QStringLiteral("tty:%1:sid:%2").arg(m_terminal).arg(m_pid); }

    // Types a line and waits for the script's answer matching `pattern`.
    QString say(const QByteArray& line, const QRegularExpression& pattern)
    {
        const QByteArray typed = line + '\n';
        if (::write(m_master, typed.constData(), size_t(typed.size())) != ssize_t(typed.size()))
            return {};
        // Gives up after 30 seconds with an empty string, which callers treat as failure. The
        // pattern needs one capture group, because its text is the answer.
        QDeadlineTimer deadline(30'000);
        while (!deadline.hasExpired()) {
            pollfd poller{m_master, POLLIN, 0};
            // The 100 ms limit returns control to the loop, so the deadline is checked even when
            // the script stays silent.
            if (::poll(&poller, 1, 100) > 0) {
                char buffer[256];
                const ssize_t got = ::read(m_master, buffer, sizeof buffer);
                if (got > 0)
                    m_output += QString::fromLatin1(buffer, int(got));
            }
            const auto match = pattern.match(m_output);
            if (match.hasMatch()) {
                // Drops everything up to the end of the match but keeps later output. Otherwise a
                // second "run" would match the first "started" line again and return the old pid.
                m_output = m_output.mid(match.capturedEnd());
                return match.captured(1);
            }
        }
        return {};
    }

private:
    QString m_script;
    QString m_terminal;
    QString m_output;
    int m_master = -1;
    pid_t m_pid = -1;
};

// Whether the process has become `sleep`: the shell prints its pid as soon as it has forked,
// before the child has run exec.
bool becomesSleep(const QString& pid)
{
    QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        // Until exec, this link still points at the shell. Comparing only the ending accepts both
        // /bin/sleep and /usr/bin/sleep.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.endsWith(QStringLiteral("/sleep")))
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Keeps the capture order, so first() and last() stay meaningful to the caller.
QList<AgentCommandEvent> sleepsOf(const QList<AgentCommandEvent>& events)
{
    QList<AgentCommandEvent> sleeps;
    for (const auto& event : events)
        if (event.executable == QStringLiteral("sleep"))
            sleeps.append(event);
    return sleeps;
}

class AgentCommandProcessMonitorLiveTest : public TempHomeTest {};

TEST_F(AgentCommandProcessMonitorLiveTest, ARealProcessInTheGrantsTerminalIsRecordedOncePerRun)
{
    TerminalAgent agent(home.path());
    ASSERT_TRUE(agent.started());
    auto grant = grantInTerminal(kGrantId, agent.scope());
    // One real timestamp serves every capture in this test, and the grant is set to outlast it by
    // an hour.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    grant.expiresAt = now.addSecs(3600);
    const AgentCommandProcessMonitor monitor(&AgentCommandProcessMonitor::liveProcessSnapshots);
    const AgentCommandHistoryStore store(AgentCommandHistoryStore::defaultFilePath(paths()));
    const QRegularExpression started(QStringLiteral("started (\\d+)"));

    const QString firstPid = agent.say("run", started);
    ASSERT_FALSE(firstPid.isEmpty());
    ASSERT_TRUE(becomesSleep(firstPid));
    // The second pass sees the same process again and records it again; the store must still end
    // up with one entry.
    for (int refresh = 0; refresh < 2; ++refresh) {
        const auto sleeps = sleepsOf(monitor.captureEvents({grant}, now));
        ASSERT_EQ(sleeps.size(), 1);
        EXPECT_EQ(sleeps.first().processID, firstPid.toInt());
        EXPECT_EQ(sleeps.first().terminalSessionScope, agent.scope());
        EXPECT_EQ(sleeps.first().agentPlatform, QStringLiteral("claude-code"));
        // The command keeps the path the script typed, while the executable that sleepsOf()
        // compares is the bare name.
        EXPECT_EQ(sleeps.first().command, QStringLiteral("/bin/sleep 300"));
        store.record(sleeps.first());
    }
    auto recorded = sleepsOf(store.loadEvents().events);
    ASSERT_EQ(recorded.size(), 1);
    const QUuid firstId = recorded.first().id;

    // The script answers only after wait has reaped the killed sleep, so the next capture can't
    // pick up the first run.
    ASSERT_FALSE(agent.say("stop", QRegularExpression(QStringLiteral("(stopped)"))).isEmpty());
    const QString secondPid = agent.say("run", started);
    ASSERT_FALSE(secondPid.isEmpty());
    ASSERT_TRUE(becomesSleep(secondPid));
    for (const auto& event : sleepsOf(monitor.captureEvents({grant}, now)))
        store.record(event);
    recorded = sleepsOf(store.loadEvents().events);
    // The same command under a new process counts as a new run, and the earlier entry keeps its id
    // and its place in front.
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded.first().id, firstId);
    EXPECT_EQ(recorded.last().processID, secondPid.toInt());
}

} // namespace
