#include "AuthenticatorUI/settings/ActivityEventMonitor.h"

#include <QEvent>
#include <QWindow>

namespace kestrow {

ActivityEventMonitor::ActivityEventMonitor(std::function<void()> onActivity, Clock clock, QObject* parent)
    : QObject(parent), m_onActivity(std::move(onActivity)), m_clock(std::move(clock))
{}

bool ActivityEventMonitor::isActivity(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

bool ActivityEventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // One event reaches the filter once per object it passes through (window, then item): only
    // the window's copy counts, the rest are the same press.
    if (isActivity(*event) && watched->isWindowType()) {
        const auto now = m_clock ? m_clock() : std::chrono::steady_clock::now();
        if (!m_lastActivity || now - *m_lastActivity >= kMinimumActivityInterval) {
            m_lastActivity = now;
            if (m_onActivity)
                m_onActivity();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool WindowCloseLockFilter::isMainWindow(const QObject* object)
{
    const auto* window = qobject_cast<const QWindow*>(object);
    if (!window)
        return false;
    // Dialogs, popups, tool windows and the like are panels, not the main window.
    if (window->type() != Qt::Window)
        return false;
    if (window->transientParent())
        return false;
    return window->title() == QLatin1String("Kestrow");
}

} // namespace kestrow
