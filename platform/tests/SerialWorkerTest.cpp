/*
 * Checks that SerialWorker runs jobs in posting order on one thread that is not the caller's,
 * finishes the queue before its destructor returns, and takes up work again after being idle. Jobs
 * note their number or thread id, and the tests compare these once the jobs are done.
 */
#include "platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrow;

namespace {

TEST(SerialWorkerTest, RunsJobsInTheOrderPostedOnOneThreadOfItsOwnAndEndsThemAllBeforeItGoes)
{
    // No mutex guards these vectors: only the worker's jobs append, one after another, and the
    // test reads them after the worker is destroyed.
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::thread opener;
    {
        SerialWorker worker;
        // The first job holds the thread until the worker is going, so every later one is still
        // waiting then.
        ASSERT_TRUE(worker.post([&, opened] {
            opened.wait();
            ran.push_back(0);
            threads.push_back(std::this_thread::get_id());
        }));
        for (int i = 1; i <= 100; ++i)
            ASSERT_TRUE(worker.post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
        // The gate needs a third thread, since this one goes on into the worker's destructor,
        // which has to wait for all 101 jobs.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.set_value();
        });
    }
    opener.join();
    ASSERT_EQ(ran.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(ran[std::size_t(i)], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, threads.front());
}

TEST(SerialWorkerTest, AJobPostedAfterTheQueueRanDryWakesTheSameThread)
{
    SerialWorker worker;
    std::thread::id first, second;
    std::promise<void> one, two;
    ASSERT_TRUE(worker.post([&] {
        first = std::this_thread::get_id();
        one.set_value();
    }));
    // Waiting here lets the first job finish its work before the second is posted.
    one.get_future().wait();
    ASSERT_TRUE(worker.post([&] {
        second = std::this_thread::get_id();
        two.set_value();
    }));
    two.get_future().wait();
    EXPECT_EQ(first, second);
}

} // namespace
