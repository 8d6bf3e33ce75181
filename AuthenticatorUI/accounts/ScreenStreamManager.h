#pragma once

#include "AuthenticatorUI/accounts/ScreenCapture.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrow::accounts {

// The live preview behind the viewfinder: while it runs, it reads the screen under the viewfinder
// area of its window a few times a second, with this application's windows left out, and
// publishes the latest picture. When the window moves, the region follows once the window has
// stood still for a moment; on another display it follows that display.
//
// Main thread. The picture lives only in `currentFrame` and is dropped by `stopStreaming`.
class ScreenStreamManager final : public QObject {
    Q_OBJECT

public:
    // At most ten pictures a second: enough to aim by, cheap for the X server.
    static constexpr std::chrono::milliseconds kFrameInterval{100};
    // A drag moves the region once, this long after the window last moved.
    static constexpr std::chrono::milliseconds kRetargetDelay{50};

    explicit ScreenStreamManager(std::unique_ptr<ScreenGrabber> grabber, QObject* parent = nullptr);
    ~ScreenStreamManager() override;

    // The window that hosts the viewfinder and the viewfinder's area in it (window coordinates).
    void setViewfinder(QWindow* window, const QRect& area);
    QWindow* viewfinderWindow() const { return m_window; }

    bool isStreaming() const { return m_streaming; }
    QString error() const { return m_error; }
    QImage currentFrame() const { return m_frame; }
    std::optional<ScreenCaptureTarget> captureTarget() const { return m_target; }
    std::optional<CaptureRegion> region() const { return m_region; }

    void startStreaming();
    void stopStreaming();
    // Cancels a pending retarget and schedules one kRetargetDelay from now.
    void scheduleRetarget();
    // Moves the running stream to where the viewfinder is now.
    void updateCaptureTarget();

Q_SIGNALS:
    void streamingChanged();
    void errorChanged();
    void frameChanged();

private:
    QRect viewfinderOnDesktop() const;
    void setError(const QString& message);
    void grabFrame();
    void watchWindow(QWindow* window);

    std::unique_ptr<ScreenGrabber> m_grabber;
    QPointer<QWindow> m_window;
    QRect m_area;
    bool m_streaming = false;
    QString m_error;
    QImage m_frame;
    std::optional<ScreenCaptureTarget> m_target;
    std::optional<CaptureRegion> m_region;
    QTimer m_frameTimer;
    QTimer m_retargetTimer;
    QMetaObject::Connection m_moveX;
    QMetaObject::Connection m_moveY;
    QMetaObject::Connection m_screenChange;
};

} // namespace kestrow::accounts
