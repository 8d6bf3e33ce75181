/*
 * Runs process handles against real processes: a sleep started through QProcess, a forked child
 * and the test process itself as a socket's peer. Handles are opened while the process runs; for
 * the two children they are asked again after the kill, so the order of kill, wait and question
 * decides what each check means. The log rate limiter is tested separately on a clock moved by
 * hand, so nothing waits for an interval to pass.
 */
#include "platform/LogRateLimiter.h"
#include "platform/ProcessHandle.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <csignal>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;
using namespace std::chrono_literals;

namespace {

// Field 22 of /proc/<pid>/stat as bash reads it, independent of our parser.
std::uint64_t startTimeByBash(qint64 pid)
{
    QProcess bash;
    // cut counts single blanks, so field 22 is the start time only while the program's name in
    // field 2 holds no blank, as with sleep.
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("cut -d' ' -f22 /proc/%1/stat").arg(pid)});
    // ASSERT returns without a value and would not compile in a function that returns one, hence
    // EXPECT.
    EXPECT_TRUE(bash.waitForFinished(10'000));
    return bash.readAll().trimmed().toULongLong();
}

} // namespace

TEST(ProcessHandleTest, ReadsALiveProcessAndNothingOnceItHasGone)
{
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(10'000));
    const qint64 pid = child.processId();
    const auto handle = ProcessHandle::open(pid_t(pid));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->pid(), pid);
    EXPECT_TRUE(handle->isAlive());
    EXPECT_EQ(handle->startTime(), std::optional<std::uint64_t>(startTimeByBash(pid)));
    EXPECT_EQ(handle->executablePath(), std::optional<QString>(QStringLiteral("/usr/bin/sleep")));

    child.kill();
    ASSERT_TRUE(child.waitForFinished(10'000)); // reaped: the pid is free for anyone now
    EXPECT_FALSE(handle->isAlive());
    EXPECT_EQ(handle->readStat(), std::nullopt);
    EXPECT_EQ(handle->startTime(), std::nullopt);
    EXPECT_EQ(handle->executablePath(), std::nullopt);
    EXPECT_EQ(ProcessHandle::open(pid_t(pid)), nullptr);
    // 0 and -1 cannot be the pid of one process, so they give null like the pid that has gone.
    EXPECT_EQ(ProcessHandle::open(0), nullptr);
    EXPECT_EQ(ProcessHandle::open(-1), nullptr);
}

// The pidfd's look says "exited" from the moment the process ends, while it is still a zombie
// nobody has reaped, and before that says nothing else.
TEST(ProcessHandleTest, TheLookWithoutProcSeesTheExitBeforeTheReap)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child would leave through _exit, which skips the exit handlers and buffered output it
    // copied from the test process.
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto handle = ProcessHandle::open(pid);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->hasNotExited());
    EXPECT_TRUE(handle->hasNotExited()) << "a look takes nothing away";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    // WNOWAIT keeps the zombie in place. Without it this wait would reap the child and the waitpid
    // below would fail.
    ASSERT_EQ(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0); // exited, not reaped
    EXPECT_FALSE(handle->hasNotExited());
    EXPECT_FALSE(handle->isAlive()) << "a zombie";
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(handle->hasNotExited());
}

TEST(ProcessHandleTest, SocketPeerIsTheConnectingProcess)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // This process made both ends, so the peer of pair[0] is the process itself.
    const auto handle = ProcessHandle::forSocketPeer(pair[0], ::getpid());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->isAlive());
    EXPECT_EQ(handle->startTime(), std::optional<std::uint64_t>(startTimeByBash(::getpid())));
    EXPECT_EQ(ProcessHandle::forSocketPeer(pair[0], 0), nullptr);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(LogRateLimiterTest, LetsTheFirstFewOfAFloodThroughThenCountsTheRestPerInterval)
{
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    LogRateLimiter limiter(
        10s, [&] { return now; }, 3);
    std::vector<std::optional<std::uint64_t>> seen;
    for (int i = 0; i < 2000; ++i)
        seen.push_back(limiter.admit());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::optional<std::uint64_t>(0)), 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::nullopt), 1997);
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    // The next interval's first line carries the count; its next two are lines of their own.
    now += 10s;
    // Handing out the count also clears it, so the next two calls return 0.
    EXPECT_EQ(limiter.admit(), 1997u);
    EXPECT_EQ(limiter.admit(), 0u);
    EXPECT_EQ(limiter.admit(), 0u);
    EXPECT_EQ(limiter.admit(), std::nullopt);
}

TEST(LogRateLimiterTest, LetsOneLineThroughPerIntervalAndCountsTheRest)
{
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    LogRateLimiter limiter(10s, [&] { return now; });
    const struct {
        const char* name;
        std::chrono::milliseconds advance;
        std::optional<std::uint64_t> expected;
    } steps[] = {
        {"first line", 0ms, 0},
        {"at once", 0ms, std::nullopt},
        {"within the interval", 9'999ms, std::nullopt},
        {"interval over: two held back", 1ms, 2},
        {"again at once", 1ms, std::nullopt},
        {"long after", 60s, 1},
        {"nothing held", 10s, 0},
    };
    // The advances add up to calls at 0, 0, 9,999, 10,000, 10,000, 70,000 and 80,000 ms. A call
    // exactly 10 s after the last admitted one gets through, and its number is how many were
    // refused in between: 2, then 1, then 0.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        now += step.advance;
        EXPECT_EQ(limiter.admit(), step.expected);
    }
}
