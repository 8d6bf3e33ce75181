/*
 * Counts down one pending folder opening on a single-shot timer. The path and its timer are set
 * together, and both cancel() and the timeout clear them, so a new countdown can start right after
 * either.
 */
#include "AuthenticatorUI/design/FolderSpringLoader.h"

#include <cmath>

namespace kestrow::design {

void FolderSpringLoader::scheduleOpen(const QString& path, double delaySeconds, std::function<void()> action)
{
    if (m_pendingPath == path)
        return;
    cancel();
    m_pendingPath = path;
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    // The timer belongs to the loader, so a discarded loader takes its pending opening with it.
    connect(m_timer.get(), &QTimer::timeout, this, [this, path, action = std::move(action)] {
        if (m_pendingPath != path)
            return;
        // The state is cleared before the signal and the action run, so either may schedule again.
        // The timer is still emitting here, so the event loop deletes it later.
        m_pendingPath.reset();
        m_timer.release()->deleteLater();
        emit pendingPathChanged();
        if (action)
            action();
    });
    // Seconds become whole milliseconds: 0.6 gives 600, and a negative delay counts as 0.
    m_timer->start(static_cast<int>(std::lround(std::max(0.0, delaySeconds) * 1000.0)));
    emit pendingPathChanged();
}

void FolderSpringLoader::schedule(const QString& path, double delaySeconds)
{
    scheduleOpen(path, delaySeconds, [this, path] { emit openRequested(path); });
}

void FolderSpringLoader::cancel()
{
    const bool hadPending = m_pendingPath.has_value();
    m_timer.reset();
    m_pendingPath.reset();
    if (hadPending)
        emit pendingPathChanged();
}

} // namespace kestrow::design
