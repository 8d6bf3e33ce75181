#include "AuthenticatorUI/design/FirstFrameWatch.h"

namespace kestrow::design {

void FirstFrameWatch::setWindow(QQuickWindow* window)
{
    if (m_window == window)
        return;
    QObject::disconnect(m_connection);
    m_window = window;
    // Queued: the render thread emits the signal under a threaded render loop, and even on the
    // GUI thread the frame is done only once the emission returns.
    if (m_window && !m_swapped)
        m_connection =
            connect(m_window, &QQuickWindow::frameSwapped, this, &FirstFrameWatch::markSwapped, Qt::QueuedConnection);
    emit windowChanged();
}

void FirstFrameWatch::markSwapped()
{
    QObject::disconnect(m_connection);
    if (m_swapped)
        return;
    m_swapped = true;
    emit swappedChanged();
}

} // namespace kestrow::design
