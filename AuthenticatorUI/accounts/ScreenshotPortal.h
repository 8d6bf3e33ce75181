#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace kestrow::accounts {

// One screenshot of the whole desktop, or why there is none.
struct ScreenshotResult {
    QImage image;
    QString error;
};

// Where a Wayland session gets a screenshot: the desktop asks the user in its own dialog.
class ScreenshotPortal {
public:
    using Done = std::function<void(ScreenshotResult)>;
    virtual ~ScreenshotPortal() = default;
    // `done` runs once, later, on the calling thread.
    virtual void takeScreenshot(Done done) = 0;
};

// org.freedesktop.portal.Screenshot on the session bus. The answer is taken only from the portal's
// own name on the request object it named; the file it wrote is read and then removed, so no
// picture of a secret stays behind in the user's folders.
class DBusScreenshotPortal final : public QObject, public ScreenshotPortal {
    Q_OBJECT

public:
    explicit DBusScreenshotPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void takeScreenshot(Done done) override;

    // The image the portal's answer names; a file outside the local file system is refused.
    static ScreenshotResult readAnswer(uint response, const QVariantMap& results);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

private:
    void finish(ScreenshotResult result);
    void listen(const QString& requestPath);

    QDBusConnection m_bus;
    QString m_requestPath;
    Done m_done;
};

} // namespace kestrow::accounts
