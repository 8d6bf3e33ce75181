// The idle release of freed memory: one release after a run of activity, none while idle, one
// more after the next activity; and one on the next turn after a piece of work says it is done.
#include "platform/IdleMemoryRelease.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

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

TEST(IdleMemoryReleaseTest, ReleasesOnceAfterTheLastActivityAndNotAgainUntilTheNext)
{
    int released = 0;
    IdleMemoryRelease idle(std::chrono::milliseconds(0), [&] { ++released; });
    QCoreApplication::processEvents();
    EXPECT_EQ(released, 0) << "nothing before any activity";

    idle.noteActivity();
    idle.noteActivity();
    idle.noteActivity();
    ASSERT_TRUE(spinUntil([&] { return released > 0; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(released, 1) << "a run of activity is one release";

    idle.noteActivity();
    ASSERT_TRUE(spinUntil([&] { return released > 1; }));
    EXPECT_EQ(released, 2);
}

TEST(IdleMemoryReleaseTest, ReleasesOnTheNextTurnAfterWorkIsDoneWithoutWaitingForIdle)
{
    int released = 0;
    IdleMemoryRelease idle(std::chrono::hours(1), [&] { ++released; });
    idle.releaseSoon();
    idle.releaseSoon();
    EXPECT_EQ(released, 0) << "not inside the call that finished the work";
    ASSERT_TRUE(spinUntil([&] { return released > 0; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(released, 1) << "calls in one turn are one release";

    idle.releaseSoon();
    ASSERT_TRUE(spinUntil([&] { return released > 1; }));
    EXPECT_EQ(released, 2) << "the next piece of work releases again";
}

} // namespace
