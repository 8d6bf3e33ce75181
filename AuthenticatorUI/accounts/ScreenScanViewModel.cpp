/*
 * Connects a QML viewfinder item to the screen stream and to the one-shot screenshot portal.
 * Changes of the item's geometry go to the stream; each new frame comes back through a signal, is
 * put on a lock-guarded board shared by all viewfinders, and gets a new URL by which the image
 * provider finds it. Pictures to be decoded leave through the captured signal, either from the
 * current frame or from the portal's answer. An item has to be attached before its area can steer
 * the preview.
 */
#include "AuthenticatorUI/accounts/ScreenScanViewModel.h"

#include <QHash>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>

#include <atomic>

namespace kestrow::accounts {
namespace {

const QString kProviderName = QStringLiteral("kestrow-viewfinder");

// The latest picture of each viewfinder, for the preview's Image to read. The engine may ask
// from its loader thread, hence the lock; a viewfinder's entry goes with it.
struct FrameBoard {
    QMutex lock;
    QHash<quint64, QImage> frames;
};

FrameBoard& board()
{
    static FrameBoard instance;
    return instance;
}

class ViewfinderImageProvider final : public QQuickImageProvider {
public:
    ViewfinderImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        // The id is "<viewfinder>/<picture number>"; the number only makes each URL new.
        const quint64 key = id.section(QLatin1Char('/'), 0, 0).toULongLong();
        QImage image;
        {
            QMutexLocker locked(&board().lock);
            // An unknown key gives a null image. The copy shares its pixels with the board, so the
            // lock is held only briefly and the scaling below runs outside it.
            image = board().frames.value(key);
        }
        // Reports the size before scaling. With a 1000x500 frame and a request for 200x200, this
        // says 1000x500 while the returned image is 200x100.
        if (size)
            *size = image.size();
        if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
            return image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
};

quint64 nextKey()
{
    static std::atomic<quint64> counter{0};
    // The first key is 1, so 0, which toULongLong gives for an id it cannot parse, matches no
    // viewfinder.
    return ++counter;
}

} // namespace

ScreenScanViewModel::Environment ScreenScanViewModel::Environment::forThisSession()
{
    Environment environment;
    environment.liveAvailable = sessionAllowsScreenGrabs();
    environment.grabber = std::make_unique<QtScreenGrabber>();
    environment.portal = std::make_unique<DBusScreenshotPortal>();
    return environment;
}

ScreenScanViewModel::ScreenScanViewModel(Environment environment, QObject* parent)
    : QObject(parent),
      m_key(nextKey()),
      m_liveAvailable(environment.liveAvailable),
      m_portal(std::move(environment.portal)),
      m_stream(std::move(environment.grabber))
{
    connect(&m_stream, &ScreenStreamManager::streamingChanged, this, [this] { m_notifier.notify(); });
    connect(&m_stream, &ScreenStreamManager::errorChanged, this, [this] { m_notifier.notify(); });
    connect(&m_stream, &ScreenStreamManager::frameChanged, this, &ScreenScanViewModel::publishFrame);
    m_notifier.reset();
}

ScreenScanViewModel::~ScreenScanViewModel()
{
    *m_alive = false;
    for (const QMetaObject::Connection& connection : m_areaConnections)
        disconnect(connection);
    // Has to come before the lock: stopping a running stream emits frameChanged, and publishFrame
    // then takes the same non-recursive mutex. It also has to happen here, while m_notifier still
    // exists, as that member is destroyed before m_stream.
    m_stream.stopStreaming();
    QMutexLocker locked(&board().lock);
    board().frames.remove(m_key);
}

QString ScreenScanViewModel::state() const
{
    // A portal request outranks the stream, so a capture made during a live preview reads as
    // "capturing".
    if (m_capturing)
        return QStringLiteral("capturing");
    if (!m_stream.isStreaming())
        return QStringLiteral("idle");
    return hasFrame() ? QStringLiteral("live") : QStringLiteral("waiting");
}

QUrl ScreenScanViewModel::frameSource() const
{
    if (!hasFrame())
        return {};
    return QUrl(QStringLiteral("image://%1/%2/%3").arg(kProviderName).arg(m_key).arg(m_frameNumber));
}

QString ScreenScanViewModel::notice() const
{
    if (m_liveAvailable)
        return {};
    return QStringLiteral("Wayland does not allow a live preview of the screen. Capture Screen asks your desktop "
                          "for one screenshot.");
}

QString ScreenScanViewModel::placeholderTitle() const
{
    // Without a live preview the window is no viewfinder, so it does not ask to be moved.
    return m_liveAvailable ? QStringLiteral("Position window over QR code")
                           : QStringLiteral("Capture a QR code on screen");
}

QString ScreenScanViewModel::placeholderHint() const
{
    return m_liveAvailable ? QStringLiteral("This window acts as a viewfinder")
                           : QStringLiteral("Show the QR code on your screen, then capture it");
}

void ScreenScanViewModel::publishFrame()
{
    {
        QMutexLocker locked(&board().lock);
        if (m_stream.currentFrame().isNull())
            board().frames.remove(m_key);
        else
            board().frames.insert(m_key, m_stream.currentFrame());
    }
    // Raised only after the board holds the new picture, so a request for the new URL cannot find
    // the previous one.
    ++m_frameNumber;
    m_notifier.notify();
}

void ScreenScanViewModel::attach(QQuickItem* viewfinderArea)
{
    for (const QMetaObject::Connection& connection : m_areaConnections)
        disconnect(connection);
    m_areaConnections.clear();
    m_area = viewfinderArea;
    if (!viewfinderArea)
        return;
    // Providers belong to one engine, which takes ownership. One is enough for several
    // viewfinders, since the key in the URL picks the picture.
    if (QQmlEngine* engine = qmlEngine(viewfinderArea); engine && !engine->imageProvider(kProviderName))
        engine->addImageProvider(kProviderName, new ViewfinderImageProvider);
    // The area's place in its window changes only with the layout; a move of the window itself
    // reaches the stream through the window.
    for (auto signal :
         {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged, &QQuickItem::heightChanged})
        m_areaConnections << connect(viewfinderArea, signal, this, &ScreenScanViewModel::updateViewfinder);
    m_areaConnections << connect(viewfinderArea, &QQuickItem::windowChanged, this,
                                 &ScreenScanViewModel::updateViewfinder);
    updateViewfinder();
}

void ScreenScanViewModel::updateViewfinder()
{
    if (!m_area || !m_area->window())
        return;
    const QRectF area = m_area->mapRectToScene(QRectF(0, 0, m_area->width(), m_area->height()));
    // toAlignedRect rounds outwards so no edge is lost: an area from x 10.4 to 20.6 becomes 10 to
    // 21.
    m_stream.setViewfinder(m_area->window(), area.toAlignedRect());
    // setViewfinder schedules a retarget only when the window changes, so a mere change of area
    // needs this call. It does nothing while no stream runs.
    m_stream.scheduleRetarget();
}

void ScreenScanViewModel::startPreview()
{
    if (!m_liveAvailable)
        return;
    updateViewfinder();
    m_stream.startStreaming();
}

void ScreenScanViewModel::stop()
{
    m_stream.stopStreaming();
}

void ScreenScanViewModel::captureQR()
{
    // Holds its own reference to the picture, so a receiver that stops the stream does not empty
    // the image it was given.
    const QImage frame = m_stream.currentFrame();
    if (!frame.isNull())
        emit captured(frame);
}

void ScreenScanViewModel::captureScreen()
{
    if (m_capturing || !m_portal)
        return;
    // Set before the request goes out, so that an answer arriving at once clears the flag rather
    // than being overwritten by it.
    m_capturing = true;
    m_captureError.clear();
    m_notifier.notify();
    // An answer that comes after this form is gone finds nobody to give its picture to.
    std::weak_ptr<bool> alive = m_alive;
    m_portal->takeScreenshot([this, alive](ScreenshotResult result) {
        if (alive.expired())
            return;
        m_capturing = false;
        if (!result.error.isEmpty())
            m_captureError = QStringLiteral("Failed to capture the screen: ") + result.error;
        // Comes before `captured`, so receivers of the picture already see the capture as
        // finished.
        m_notifier.notify();
        if (result.image.isNull())
            return;
        emit captured(result.image);
    });
}

} // namespace kestrow::accounts
