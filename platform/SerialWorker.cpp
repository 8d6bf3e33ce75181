/*
 * Runs posted jobs in order on one thread that the first post() starts; the mutex guards the queue
 * and the stop flag, and the destructor lets the queue drain before it joins.
 */
#include "platform/SerialWorker.h"

#include <system_error>
#include <utility>

namespace kestrow {

SerialWorker::~SerialWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool SerialWorker::post(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_jobs.push_back(std::move(job));
    lock.unlock();
    m_wake.notify_one();
    return true;
}

void SerialWorker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, with nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // The job runs without the mutex, so posters are not held up meanwhile and a job may
        // itself post another.
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace kestrow
