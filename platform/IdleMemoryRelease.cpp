#include "platform/IdleMemoryRelease.h"

#include "platform/ProcessMemory.h"

namespace kestrow {

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds delay, std::function<void()> release)
    : m_release(release ? std::move(release) : std::function<void()>(ProcessMemory::giveBackFreedMemory))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_release(); });
}

void IdleMemoryRelease::noteActivity()
{
    m_timer.start();
}

void IdleMemoryRelease::releaseSoon()
{
    if (m_releaseQueued)
        return;
    m_releaseQueued = true;
    // The timer is the context: a release still queued when this object goes does not run.
    QTimer::singleShot(0, &m_timer, [this] {
        m_releaseQueued = false;
        m_release();
    });
}

} // namespace kestrow
