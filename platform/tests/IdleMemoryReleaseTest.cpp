// The idle release of freed memory: one release after a run of activity, none while idle, one
// more after the next activity; and one on the next turn after a piece of work says it is done.
#include "platform/IdleMemoryRelease.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Runs the event loop until `done` holds or a generous deadline passes.
template <typename Done>
bool spinUntil(Done done)
{
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Two bursts of calls: nothing released inside the calls, then one release after each burst.
void expectOneReleaseAfterEachBurst(const int& released, const std::function<void()>& burst)
{
    burst();
    EXPECT_EQ(released, 0) << "not inside the calls";
    ASSERT_TRUE(spinUntil([&] { return released > 0; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(released, 1) << "a burst of calls is one release";

    burst();
    ASSERT_TRUE(spinUntil([&] { return released > 1; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(released, 2) << "the next burst is one release more";
}

TEST(IdleMemoryReleaseTest, ReleasesOnceAfterTheLastActivityAndNotAgainUntilTheNext)
{
    int released = 0;
    IdleMemoryRelease idle(std::chrono::milliseconds(0), [&] { ++released; });
    QCoreApplication::processEvents();
    EXPECT_EQ(released, 0) << "nothing before any activity";
    expectOneReleaseAfterEachBurst(released, [&] {
        idle.noteActivity();
        idle.noteActivity();
        idle.noteActivity();
    });
}

TEST(IdleMemoryReleaseTest, ReleasesOnTheNextTurnAfterWorkIsDoneWithoutWaitingForIdle)
{
    int released = 0;
    // Idle comes only in an hour: every release here is the one asked for.
    IdleMemoryRelease idle(std::chrono::hours(1), [&] { ++released; });
    expectOneReleaseAfterEachBurst(released, [&] {
        idle.releaseSoon();
        idle.releaseSoon();
    });
}

} // namespace
