#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

class QWindow;

namespace kestrow::accounts {

// The display under the viewfinder: which screen, where it lies on the desktop (device-independent
// pixels, y downwards) and how many device pixels make one of those.
struct ScreenCaptureTarget {
    QString screenName;
    QRect displayFrame;
    qreal backingScale = 1.0;

    // Two targets are the same display when their screens are; the geometry may have changed.
    bool sameDisplay(const ScreenCaptureTarget& other) const { return screenName == other.screenName; }
};

// What one grab reads: the region relative to the display's top-left corner, and the size of the
// picture in device pixels, so the image needs no scaling before it is shown or decoded.
struct CaptureRegion {
    QRect local;
    QSize output;

    friend bool operator==(const CaptureRegion&, const CaptureRegion&) = default;
};

// The part of `viewfinder` (desktop coordinates) that lies on the target's display, or none when
// nothing of it does.
std::optional<CaptureRegion> captureRegion(const ScreenCaptureTarget& target, const QRect& viewfinder);

// Reads pixels off the screen. The production grabber asks the X server through Qt; tests give a
// fake that paints what they need. Frames are handed on, never kept or logged.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The display a window is on, or none while it is on no screen.
    virtual std::optional<ScreenCaptureTarget> targetOf(QWindow* window) = 0;
    // The pixels of `region` on the target's display; a null image when they cannot be read.
    virtual QImage grab(const ScreenCaptureTarget& target, const CaptureRegion& region) = 0;
    // From now on, this application's windows leave `viewfinder` (desktop coordinates) uncovered,
    // so a grab there shows what lies beneath them; an empty rectangle gives them back whole.
    virtual void leaveOutOwnWindows(const QRect& viewfinder) = 0;
};

// The X11 grabber: QScreen::grabWindow of the root window, with every window of this application
// given a hole over the viewfinder through the X shape of the window.
class QtScreenGrabber final : public ScreenGrabber {
public:
    ~QtScreenGrabber() override;

    std::optional<ScreenCaptureTarget> targetOf(QWindow* window) override;
    QImage grab(const ScreenCaptureTarget& target, const CaptureRegion& region) override;
    void leaveOutOwnWindows(const QRect& viewfinder) override;

private:
    QRect m_hole;
};

// Whether this session lets an application read the screen itself: an X11 session does, a Wayland
// session (even for an X client running under Xwayland) only through the desktop's portal.
bool sessionAllowsScreenGrabs();

} // namespace kestrow::accounts
