#include "AuthenticatorUI/accounts/ScreenCapture.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace kestrow::accounts {

std::optional<CaptureRegion> captureRegion(const ScreenCaptureTarget& target, const QRect& viewfinder)
{
    const QRect overlap = viewfinder.intersected(target.displayFrame);
    if (overlap.width() <= 0 || overlap.height() <= 0)
        return std::nullopt;
    const QRect local = overlap.translated(-target.displayFrame.topLeft());
    // Truncated, as a partial device pixel cannot be read.
    const QSize output(int(std::trunc(local.width() * target.backingScale)),
                       int(std::trunc(local.height() * target.backingScale)));
    if (output.isEmpty())
        return std::nullopt;
    return CaptureRegion{local, output};
}

QtScreenGrabber::~QtScreenGrabber()
{
    leaveOutOwnWindows(QRect());
}

std::optional<ScreenCaptureTarget> QtScreenGrabber::targetOf(QWindow* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        return std::nullopt;
    return ScreenCaptureTarget{screen->name(), screen->geometry(), screen->devicePixelRatio()};
}

QImage QtScreenGrabber::grab(const ScreenCaptureTarget& target, const CaptureRegion& region)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() != target.screenName)
            continue;
        // Window 0 is the whole screen; the region is relative to the screen's corner.
        const QPixmap pixels =
            screen->grabWindow(0, region.local.x(), region.local.y(), region.local.width(), region.local.height());
        return pixels.toImage();
    }
    return {};
}

void QtScreenGrabber::leaveOutOwnWindows(const QRect& viewfinder)
{
    if (viewfinder == m_hole)
        return;
    m_hole = viewfinder;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() && !viewfinder.isEmpty())
            continue;
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        if (viewfinder.isEmpty() || !frame.intersects(viewfinder)) {
            window->setMask(QRegion());
            continue;
        }
        // The window keeps everything but the viewfinder, which shows the screen beneath it.
        window->setMask(QRegion(QRect(QPoint(0, 0), window->size())) -
                        QRegion(viewfinder.translated(-frame.topLeft())));
    }
}

bool sessionAllowsScreenGrabs()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // Under Xwayland the X server sees only X clients; the desktop's own windows stay black.
    return qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace kestrow::accounts
