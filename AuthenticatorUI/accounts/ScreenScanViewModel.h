#pragma once

#include "AuthenticatorUI/accounts/ScreenStreamManager.h"
#include "AuthenticatorUI/accounts/ScreenshotPortal.h"
#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>

#include <memory>

namespace kestrow::accounts {

// The "Scan Screen" tab's viewfinder. On X11 the add panel's own window is the viewfinder: the
// live preview shows what lies under its viewfinder area, and "Capture QR" hands the picture on.
// Wayland lets no application read the screen, so there the tab says so and "Capture Screen" asks
// the desktop's screenshot portal for one picture, through the desktop's own permission dialog.
//
// Main thread. Pictures go only to `captured` and to the preview; none is stored or logged.
class ScreenScanViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool liveAvailable READ liveAvailable CONSTANT)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)
    Q_PROPERTY(QUrl frameSource READ frameSource NOTIFY frameSourceChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString notice READ notice CONSTANT)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle CONSTANT)
    Q_PROPERTY(QString placeholderHint READ placeholderHint CONSTANT)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT)

public:
    struct Environment {
        bool liveAvailable = false;
        std::unique_ptr<ScreenGrabber> grabber;
        std::unique_ptr<ScreenshotPortal> portal;

        // X11 grabs through Qt; any other session goes through the desktop's portal.
        static Environment forThisSession();
    };

    explicit ScreenScanViewModel(Environment environment, QObject* parent = nullptr);
    ~ScreenScanViewModel() override;

    bool liveAvailable() const { return m_liveAvailable; }
    // "idle", "waiting" (streaming, no picture yet), "live" or "capturing" (a portal request).
    QString state() const;
    bool isStreaming() const { return m_stream.isStreaming(); }
    bool isCapturing() const { return m_capturing; }
    bool hasFrame() const { return !m_stream.currentFrame().isNull(); }
    QUrl frameSource() const;
    QString error() const { return m_liveAvailable ? m_stream.error() : m_captureError; }
    QString notice() const;
    QString placeholderTitle() const;
    QString placeholderHint() const;
    QString loadingText() const { return QStringLiteral("Loading preview..."); }

    ScreenStreamManager& stream() { return m_stream; }

    // The viewfinder area of the panel; its window becomes the viewfinder window.
    Q_INVOKABLE void attach(QQuickItem* viewfinderArea);
    Q_INVOKABLE void startPreview();
    Q_INVOKABLE void stop();
    // Hands the picture now shown to `captured`; the preview keeps running.
    Q_INVOKABLE void captureQR();
    // The one-shot screenshot through the portal; refused while one is under way.
    Q_INVOKABLE void captureScreen();

Q_SIGNALS:
    // One signal per property, sent only when its value changed.
    void stateChanged();
    void isStreamingChanged();
    void isCapturingChanged();
    void hasFrameChanged();
    void frameSourceChanged();
    void errorChanged();
    void captured(const QImage& image);

private:
    void updateViewfinder();
    void publishFrame();

    const quint64 m_key;
    bool m_liveAvailable;
    std::unique_ptr<ScreenshotPortal> m_portal;
    ScreenStreamManager m_stream;
    QPointer<QQuickItem> m_area;
    QList<QMetaObject::Connection> m_areaConnections;
    quint64 m_frameNumber = 0;
    bool m_capturing = false;
    QString m_captureError;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::accounts
