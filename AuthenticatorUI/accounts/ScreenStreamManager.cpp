/*
 * Runs the viewfinder's preview on two timers: a repeating one grabs the current region, and a
 * single-shot one recomputes that region after the window has moved. Starting resolves window,
 * display and region in turn and changes no streaming state unless all three are found; it then
 * opens the hole in the application's own windows before the first grab. Target and region are set
 * and cleared together, because the region is relative to that display's corner. Stopping undoes
 * all of it before telling listeners.
 */
#include "AuthenticatorUI/accounts/ScreenStreamManager.h"

#include <QGuiApplication>
#include <QScreen>

namespace kestrow::accounts {

ScreenStreamManager::ScreenStreamManager(std::unique_ptr<ScreenGrabber> grabber, QObject* parent)
    : QObject(parent), m_grabber(std::move(grabber))
{
    m_frameTimer.setInterval(kFrameInterval);
    connect(&m_frameTimer, &QTimer::timeout, this, &ScreenStreamManager::grabFrame);
    m_retargetTimer.setSingleShot(true);
    m_retargetTimer.setInterval(kRetargetDelay);
    connect(&m_retargetTimer, &QTimer::timeout, this, &ScreenStreamManager::updateCaptureTarget);
}

ScreenStreamManager::~ScreenStreamManager()
{
    stopStreaming();
}

void ScreenStreamManager::setViewfinder(QWindow* window, const QRect& area)
{
    // Stored even when the window is unchanged; the caller then has to schedule the retarget
    // itself.
    m_area = area;
    if (window == m_window)
        return;
    m_window = window;
    if (m_streaming) {
        watchWindow(window);
        scheduleRetarget();
    }
}

// Needs a live m_window; updateCaptureTarget checks that before calling.
QRect ScreenStreamManager::viewfinderOnDesktop() const
{
    return QRect(m_window->mapToGlobal(m_area.topLeft()), m_area.size());
}

void ScreenStreamManager::setError(const QString& message)
{
    if (m_error == message)
        return;
    m_error = message;
    emit errorChanged();
}

void ScreenStreamManager::startStreaming()
{
    if (m_streaming)
        return;
    QWindow* window = m_window;
    if (!window) {
        // Without a recorded viewfinder, the first visible window of this application serves.
        for (QWindow* candidate : QGuiApplication::topLevelWindows())
            if (candidate->isVisible() && candidate->windowState() != Qt::WindowMinimized) {
                window = candidate;
                break;
            }
    }
    if (!window) {
        setError(QStringLiteral("No window found for viewfinder"));
        return;
    }
    const std::optional<ScreenCaptureTarget> target = m_grabber->targetOf(window);
    if (!target) {
        setError(QStringLiteral("No display found for viewfinder"));
        return;
    }
    // A fallback window has no recorded area, so its whole surface serves as the viewfinder.
    const QRect area = m_window ? m_area : QRect(QPoint(0, 0), window->size());
    const QRect viewfinder(window->mapToGlobal(area.topLeft()), area.size());
    const std::optional<CaptureRegion> region = captureRegion(*target, viewfinder);
    if (!region) {
        setError(QStringLiteral("Viewfinder is outside the selected display"));
        return;
    }
    m_grabber->leaveOutOwnWindows(viewfinder);
    m_target = target;
    m_region = region;
    m_streaming = true;
    watchWindow(window);
    m_frameTimer.start();
    setError(QString());
    emit streamingChanged();
}

// Drops the previous window's connections first, so only one window drives retargeting; null just
// detaches.
void ScreenStreamManager::watchWindow(QWindow* window)
{
    disconnect(m_moveX);
    disconnect(m_moveY);
    disconnect(m_screenChange);
    if (!window)
        return;
    m_moveX = connect(window, &QWindow::xChanged, this, &ScreenStreamManager::scheduleRetarget);
    m_moveY = connect(window, &QWindow::yChanged, this, &ScreenStreamManager::scheduleRetarget);
    m_screenChange = connect(window, &QWindow::screenChanged, this, &ScreenStreamManager::scheduleRetarget);
}

void ScreenStreamManager::scheduleRetarget()
{
    if (m_streaming)
        m_retargetTimer.start(); // a restart cancels the pending one
}

void ScreenStreamManager::updateCaptureTarget()
{
    if (!m_streaming || !m_window)
        return;
    const std::optional<ScreenCaptureTarget> target = m_grabber->targetOf(m_window);
    if (!target)
        return;
    const QRect viewfinder = viewfinderOnDesktop();
    const std::optional<CaptureRegion> region = captureRegion(*target, viewfinder);
    // Off its display the window keeps the last region until it comes back.
    if (!region)
        return;
    m_grabber->leaveOutOwnWindows(viewfinder);
    m_target = target;
    m_region = region;
    setError(QString());
}

void ScreenStreamManager::grabFrame()
{
    if (!m_streaming || !m_target || !m_region)
        return;
    QImage frame = m_grabber->grab(*m_target, *m_region);
    // A failed grab leaves the last good picture in place, and the timer keeps trying.
    if (frame.isNull()) {
        setError(QStringLiteral("Failed to update preview: The screen could not be read."));
        return;
    }
    m_frame = std::move(frame);
    emit frameChanged();
}

void ScreenStreamManager::stopStreaming()
{
    // Makes a second stop silent, so the destructor can call this whether or not a stream runs.
    if (!m_streaming)
        return;
    m_retargetTimer.stop();
    m_frameTimer.stop();
    watchWindow(nullptr);
    m_grabber->leaveOutOwnWindows(QRect());
    m_streaming = false;
    m_frame = QImage();
    m_target.reset();
    m_region.reset();
    // Sent after the state is cleared, so a listener that reads currentFrame gets a null image and
    // can drop its own copy.
    emit frameChanged();
    emit streamingChanged();
}

} // namespace kestrow::accounts
