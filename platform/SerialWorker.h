#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrow {

// One thread, started by the first job, that runs the jobs posted to it one after another, for
// work a caller hands off often (a file replaced after every change): a job then costs a wake-up
// instead of a thread started and ended. A job must not throw. The destructor runs the jobs
// still waiting, then joins the thread.
class SerialWorker final {
public:
    SerialWorker() = default;
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Hands `job` to the thread; false, and nothing kept, when no thread could be started (the
    // caller then does the work itself).
    bool post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kestrow
