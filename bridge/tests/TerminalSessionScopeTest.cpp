/*
 * Checks the text scopes that name a terminal and its session, as in tty:/dev/pts/3:sid:4242, or
 * an agent's process, as in agent:cursor:pid:42. The first tests build and parse such texts and
 * judge liveness through a fake probe. Others ask the same of real processes, including a
 * comparison of start times that tells a reused pid from the original. The rest cover the walk
 * from a process up through its parents to the nearest one with a terminal, first on a made-up
 * process table, then on children placed on pseudo-terminals.
 */
#include "bridge/TerminalSessionScope.h"

#include "platform/ProcessInfo.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;
namespace Scope = kestrow::TerminalSessionScope;

TEST(TerminalSessionScopeTest, MakeAndParse)
{
    // Whitespace around the path is trimmed, and a path that is empty after that gives no scope at
    // all. The session id is written as it comes, even when negative.
    EXPECT_EQ(Scope::makeScope(QStringLiteral("  /dev/pts/3 \n"), 4242), QStringLiteral("tty:/dev/pts/3:sid:4242"));
    EXPECT_EQ(Scope::makeScope(QStringLiteral("/dev/pts/3"), std::nullopt), QStringLiteral("tty:/dev/pts/3"));
    EXPECT_EQ(Scope::makeScope(QStringLiteral("/dev/pts/3"), -7), QStringLiteral("tty:/dev/pts/3:sid:-7"));
    EXPECT_FALSE(Scope::makeScope(QStringLiteral(" \t"), 1));
    EXPECT_FALSE(Scope::makeScope(std::nullopt, 1));

    using C = TerminalSessionComponents;
    // A bad session id costs only the id, while a missing path or a wrong prefix rejects the whole
    // text. 2147483648 is one more than a 32-bit integer holds, so the id is dropped; -2147483648
    // just fits. In :sid:1:sid:2 the path ends at the first :sid:, and the remaining 1:sid:2 is
    // not a number. A plus sign is accepted, but a blank before the digits is not.
    const struct {
        const char* scope;
        std::optional<C> expected;
    } rows[] = {
        {"tty:/dev/pts/3:sid:4242", C{QStringLiteral("/dev/pts/3"), 4242}},
        {"  tty:/dev/pts/3 \n", C{QStringLiteral("/dev/pts/3"), std::nullopt}},
        {"tty:/dev/pts/3:sid:", C{QStringLiteral("/dev/pts/3"), std::nullopt}},
        {"tty:/dev/pts/3:sid: 42", C{QStringLiteral("/dev/pts/3"), std::nullopt}},
        {"tty:/dev/pts/3:sid:2147483648", C{QStringLiteral("/dev/pts/3"), std::nullopt}},
        {"tty:/dev/pts/3:sid:-2147483648", C{QStringLiteral("/dev/pts/3"), INT32_MIN}},
        {"tty:/dev/pts/3:sid:1:sid:2", C{QStringLiteral("/dev/pts/3"), std::nullopt}},
        {"tty:/dev/pts/3:sid:+42", C{QStringLiteral("/dev/pts/3"), 42}},
        {"tty:/dev/pts/3:sid:4x", C{QStringLiteral("/dev/pts/3"), std::nullopt}},
        {"tty::sid:42", std::nullopt},
        {"tty:", std::nullopt},
        {"TTY:/dev/pts/3", std::nullopt},
        {"agent:cursor:pid:42", std::nullopt},
        {"__unscoped__", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scope);
        EXPECT_EQ(Scope::components(QString::fromLatin1(row.scope)), row.expected);
    }
    EXPECT_FALSE(Scope::components(std::nullopt));
}

TEST(TerminalSessionScopeTest, LivenessWithAProbe)
{
    // Collects the pids the probe is asked about, so the end of the test can tell a probed answer
    // from one given without probing.
    QList<std::int32_t> probed;
    const auto alive = [&](std::int32_t pid) {
        probed.append(pid);
        return pid == 4242;
    };
    using L = TerminalSessionLiveness;
    // Ids of 1 and below, malformed ids and scopes that name no process give unknown, not closed:
    // nothing was learned about them.
    const struct {
        const char* scope;
        L expected;
    } rows[] = {
        {"tty:/dev/pts/3:sid:4242", L::active}, {"tty:/dev/pts/3:sid:4243", L::closed},
        {"agent:cursor:pid:4242", L::active},   {"agent:cursor:pid:99", L::closed},
        {"tty:/dev/pts/3", L::unknown},         {"tty:/dev/pts/3:sid:1", L::unknown},
        {"tty:/dev/pts/3:sid:0", L::unknown},   {"tty:/dev/pts/3:sid:-5", L::unknown},
        {"agent:cursor:pid:", L::unknown},      {"agent:cursor:pid: 42", L::unknown},
        {"agent:cursor:sid:42", L::unknown},    {"__unscoped__", L::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scope);
        EXPECT_EQ(Scope::liveness(QString::fromLatin1(row.scope), alive), row.expected);
    }
    EXPECT_EQ(Scope::liveness(std::nullopt, alive), L::unknown);
    // Only the first four rows reach the probe, in table order. This matters for 0 and -5, which
    // address process groups when passed to kill().
    EXPECT_EQ(probed, (QList<std::int32_t>{4242, 4243, 4242, 99}));
}

TEST(TerminalSessionScopeTest, LivenessOfRealProcesses)
{
    const auto self = QStringLiteral("tty:/dev/pts/0:sid:%1").arg(::getpid());
    EXPECT_EQ(Scope::liveness(self), TerminalSessionLiveness::active);
    // pid 1 is below the testable range; use a process that has exited instead.
    QProcess child;
    child.start(QStringLiteral("true"), {});
    ASSERT_TRUE(child.waitForStarted(10'000));
    // Read before the wait, because processId() is 0 after the child has finished.
    const qint64 pid = child.processId();
    // The wait reaps the child; as a zombie it would still answer a signal probe.
    ASSERT_TRUE(child.waitForFinished(10'000));
    EXPECT_EQ(Scope::liveness(QStringLiteral("agent:cursor:pid:%1").arg(pid)), TerminalSessionLiveness::closed);
}

// Field 22 of /proc/self/stat, read here without the code under test.
std::uint64_t ownStartTimeFromProc()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The command name in field 2 may itself hold blanks and parentheses, so the split starts
    // after the last closing one; + 2 skips it and the blank behind it. Field 3 then has index 0,
    // and field 22 has index 19.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0; // field 3 is the first after ')'
}

TEST(TerminalSessionScopeTest, ARecordedStartTimeTellsAReusedSessionIdFromTheTerminalItWas)
{
    const QString self = QStringLiteral("tty:/dev/pts/0:sid:%1").arg(::getpid());
    const std::uint64_t start = ownStartTimeFromProc();
    // The helper returns 0 when it cannot read the file, so this stops the test before start - 1
    // could wrap around.
    ASSERT_NE(start, 0u);
    EXPECT_EQ(Scope::leaderStartTime(self), start);
    // No start time without a session id, and none for id 1, which is outside the range that is
    // probed.
    EXPECT_EQ(Scope::leaderStartTime(QStringLiteral("tty:/dev/pts/0")), std::nullopt);
    EXPECT_EQ(Scope::leaderStartTime(QStringLiteral("tty:/dev/pts/0:sid:1")), std::nullopt);

    // The start times are compared for equality, not order: one too high and one too low both mean
    // another process. Without a recorded value the answer is that of liveness().
    const struct {
        const char* name;
        std::optional<std::uint64_t> recorded;
        TerminalSessionLiveness expected;
    } cases[] = {
        {"the recorded leader is still there", start, TerminalSessionLiveness::active},
        {"the id now belongs to a newer process", start + 1, TerminalSessionLiveness::closed},
        {"the id now belongs to an older process", start - 1, TerminalSessionLiveness::closed},
        {"nothing recorded falls back to the signal", std::nullopt, TerminalSessionLiveness::active},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scope::livenessSince(self, c.recorded), c.expected);
    }
    // This scope has no session id, so there is no process to compare the recorded time with.
    EXPECT_EQ(Scope::livenessSince(QStringLiteral("tty:/dev/pts/0"), start), TerminalSessionLiveness::unknown);
}

TEST(TerminalSessionScopeTest, WalkStopsAtLoopsLimitsAndInit)
{
    // A made-up process table: 30, 20, 10 and 1 form a chain of children and parents, 50 and 51
    // are each other's parent, and other pids have no known parent.
    const auto parents = [](std::int32_t pid) -> std::optional<std::int32_t> {
        if (pid == 30)
            return 20;
        if (pid == 20)
            return 10;
        if (pid == 10)
            return 1;
        if (pid == 50)
            return 51;
        if (pid == 51)
            return 50; // a loop
        return std::nullopt;
    };
    // Makes a lookup that knows a scope for one pid only, so a result shows that the walk reached
    // that pid. The pid is captured by value because the inner lambda outlives the call.
    const auto scopeAt = [](std::int32_t wanted) {
        return [wanted](std::int32_t pid) -> std::optional<QString> {
            if (pid == wanted)
                return QStringLiteral("tty:/dev/pts/1:sid:%1").arg(pid);
            return std::nullopt;
        };
    };
    EXPECT_EQ(Scope::resolveScope(30, 8, scopeAt(10), parents), QStringLiteral("tty:/dev/pts/1:sid:10"));
    // The limit counts the processes asked, the first included: with 2 only 30 and 20 are.
    EXPECT_FALSE(Scope::resolveScope(30, 2, scopeAt(10), parents)); // 10 is the third process
    // The lookup would answer for pid 1, so the empty result shows that the walk ended before it.
    // The last case starts at 1 and finds nothing either.
    EXPECT_FALSE(Scope::resolveScope(30, 8, scopeAt(1), parents));  // never asks pid 1
    // No pid in the loop has a scope, so the walk has to end by itself.
    EXPECT_FALSE(Scope::resolveScope(50, 8, scopeAt(99), parents));
    EXPECT_FALSE(Scope::resolveScope(1, 8, scopeAt(1), parents));
}

TEST(TerminalSessionScopeTest, ReadsTheTerminalOfAProcessOnAPseudoTerminal)
{
    // A child in a new session on a fresh pseudo-terminal: its scope names that terminal and its
    // own pid as the session id, as /proc/<pid>/stat reports them.
    int master = -1;
    char name[256] = {};
    // forkpty() makes the child the leader of a new session with the new terminal as its
    // controlling one, and writes the terminal's path into name.
    const pid_t child = ::forkpty(&master, name, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The child only has to exist, so it sleeps until killed. _exit keeps it from running the
    // parent's exit handlers and test code.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // Wait (bounded) for the child to have become the session leader on its terminal.
    std::optional<QString> scope;
    // At most 500 tries of 10 ms, about 5 s. The parent may run before the child has finished
    // changing sessions and would then see the session and terminal inherited from the test.
    for (int i = 0; i < 500; ++i) {
        if (Scope::processSessionIdentifier(child) == child && (scope = Scope::scopeForProcess(child)))
            break;
        ::usleep(10'000);
    }
    EXPECT_EQ(scope, QStringLiteral("tty:%1:sid:%2").arg(QString::fromLatin1(name)).arg(child));
    EXPECT_EQ(Scope::controllingTerminalPath(child), QString::fromLatin1(name));
    EXPECT_EQ(Scope::processSessionIdentifier(child), child);
    EXPECT_EQ(Scope::parentProcessIdentifier(child), ::getpid());
    EXPECT_EQ(Scope::liveness(scope), TerminalSessionLiveness::active);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    // Closed only because the child was both killed and reaped; an unreaped child still holds its
    // pid.
    EXPECT_EQ(Scope::liveness(scope), TerminalSessionLiveness::closed);
    EXPECT_FALSE(Scope::parentProcessIdentifier(child));
}

TEST(TerminalSessionScopeTest, AProcessWithoutATerminalTakesTheScopeOfItsNearestAncestorWithOne)
{
    // A session leader on a fresh pseudo-terminal starts a child that leaves for a session of its
    // own, without a terminal; the child's walk goes up one process and names the leader's
    // terminal and session.
    int result[2];
    // Created before the forks so that the process at the bottom inherits the write end and can
    // report its scope to the test.
    ASSERT_EQ(::pipe(result), 0);
    int master = -1;
    char name[256] = {};
    const pid_t leader = ::forkpty(&master, name, nullptr, nullptr);
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        ::close(result[0]);
        // A second fork is needed because setsid() fails for a process group leader, which the
        // session leader is. The new child is none, so it can move to a session of its own and
        // lose the terminal.
        const pid_t walker = ::fork();
        if (walker == 0) {
            ::setsid();
            // The word none makes a walk that found nothing differ from a child that wrote
            // nothing.
            const QByteArray scope = Scope::currentScope().value_or(QStringLiteral("none")).toUtf8();
            const bool written = ::write(result[1], scope.constData(), size_t(scope.size())) == scope.size();
            ::_exit(written ? 0 : 1);
        }
        ::close(result[1]);
        // The leader stays alive until the walker is done; if it ended sooner, the walker would
        // get another parent and the walk would miss it. It then passes the walker's exit code on.
        int status = 0;
        ::waitpid(walker, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    ::close(result[1]);
    QByteArray scope;
    char buffer[512];
    // The read ends only when every copy of the write end is closed: the test closed its own
    // above, and those of the leader and the walker close when they exit.
    for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        scope.append(buffer, got);
    ::close(result[0]);
    int status = 0;
    ::waitpid(leader, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The session id expected is the leader's pid, not the walker's. Both sides become std::string
    // so that a failure prints readable text.
    EXPECT_EQ(scope.toStdString(),
              QStringLiteral("tty:%1:sid:%2").arg(QString::fromLatin1(name)).arg(leader).toStdString());
}
