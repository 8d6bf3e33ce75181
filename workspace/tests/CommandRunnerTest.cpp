/*
 * Runs real programs through SystemCommandRunner and checks what CommandResult reports: capped
 * output, a kill at the time bound, exit status and a failed launch.
 */
#include "workspace/CommandRunner.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(SystemCommandRunner, DrainsBothPipesOfAChattyProgram)
{
    SystemCommandRunner runner;
    // 4 MiB on each pipe is far past what a pipe buffers: a runner that read only at the end
    // would wait for ever.
    const CommandResult result =
        runner.run(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2; echo done >&2")},
                   std::chrono::seconds(20));
    EXPECT_TRUE(result.succeeded());
    // The program writes at least 4194304 bytes, and the result is cut to exactly the cap without
    // turning success into failure.
    EXPECT_EQ(result.output.size(), SystemCommandRunner::kOutputCap);
}

TEST(SystemCommandRunner, KillsAProgramThatHangsAtTheBound)
{
    SystemCommandRunner runner;
    QElapsedTimer timer;
    timer.start();
    const CommandResult result =
        runner.run(QStringLiteral("sleep"), {QStringLiteral("30")}, std::chrono::milliseconds(300));
    EXPECT_TRUE(result.launched);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    // The limit leaves room for a slow machine after the 300 ms bound, yet stays well below the 30
    // s sleep.
    EXPECT_LT(timer.elapsed(), 10'000);
}

TEST(SystemCommandRunner, ReportsExitStatusAndMissingPrograms)
{
    SystemCommandRunner runner;
    const CommandResult failed = runner.run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo no; exit 3")}, std::chrono::seconds(10));
    EXPECT_TRUE(failed.launched);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.output, QByteArray("no\n"));
    // launched tells a missing program apart from one that ran and failed, like the exit 3 above.
    EXPECT_FALSE(runner.run(QStringLiteral("/nonexistent/kestrow-tool"), {}, std::chrono::seconds(1)).launched);
}

} // namespace
} // namespace kestrow
