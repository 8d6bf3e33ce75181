/*
 * Reports a launcher's outcome once, on its exit or at the end of the grace time, whichever comes
 * first, and deletes itself after reaping.
 */
#include "workspace/internal/WorkspaceLaunchWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

namespace kestrow::internal {

LaunchWatch::LaunchWatch(QObject* parent, Child child, int graceMilliseconds, bool runningMeansOpened,
                         std::function<void(bool)> decided)
    : QObject(parent), m_child(child), m_decided(std::move(decided))
{
    auto* notifier = new QSocketNotifier(m_child.pidfd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        const std::optional<int> status = reapChild(m_child.pid);
        if (!status)
            return;
        // The pidfd stays readable after the exit, so an enabled notifier would keep firing.
        notifier->setEnabled(false);
        decide(*status == 0);
        deleteLater();
    });
    QTimer::singleShot(graceMilliseconds, this, [this, runningMeansOpened] { decide(runningMeansOpened); });
}

LaunchWatch::~LaunchWatch()
{
    ::close(m_child.pidfd);
}

void LaunchWatch::decide(bool opened)
{
    if (!m_decided)
        return;
    // Emptied before the call, so a later or nested decide does nothing.
    const auto decided = std::move(m_decided);
    m_decided = nullptr;
    decided(opened);
}

} // namespace kestrow::internal
