/*
 * Takes one screenshot at a time through the desktop portal over D-Bus. takeScreenshot subscribes
 * to the request's Response signal and then sends the call. An error reply or the Response signal
 * ends the request in finish, which drops the subscription and hands the result to the caller. A
 * non-empty m_done marks a request as running, and m_requestPath is the one path subscribed to.
 */
#include "AuthenticatorUI/accounts/ScreenshotPortal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QImageReader>
#include <QUrl>
#include <QUuid>

#include <utility>

namespace kestrow::accounts {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The portal names its request object after our bus name and the token we give it.
QString requestPathFor(const QString& uniqueName, const QString& token)
{
    QString sender = uniqueName;
    // Bus name ":1.42" and token "kestrowab" give
    // "/org/freedesktop/portal/desktop/request/1_42/kestrowab".
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

} // namespace

DBusScreenshotPortal::DBusScreenshotPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

void DBusScreenshotPortal::listen(const QString& requestPath)
{
    // The old subscription goes first, so at most one is held; an empty path only unsubscribes.
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(kPortalService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    m_requestPath = requestPath;
    if (!requestPath.isEmpty())
        m_bus.connect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
}

void DBusScreenshotPortal::takeScreenshot(Done done)
{
    if (m_done) {
        done({{}, QStringLiteral("A screenshot is already being taken.")});
        return;
    }
    if (!m_bus.isConnected()) {
        done({{}, QStringLiteral("The desktop's screenshot service is not available.")});
        return;
    }
    m_done = std::move(done);
    // Id128 is 32 hex digits without braces or hyphens, which an object path element could not
    // hold.
    const QString token = QStringLiteral("kestrow") + QUuid::createUuid().toString(QUuid::Id128);
    // Listening before asking, so an answer that comes at once is not missed.
    listen(requestPathFor(m_bus.baseService(), token));
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false},
                        {QStringLiteral("modal"), true}};
    // The reply carries only the request's path; the picture comes later with Response. Parent and
    // context are both this object, so the lambda cannot run after it is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // A failed call brings no Response, so the request has to end here.
        if (reply.isError()) {
            finish({{}, QStringLiteral("The desktop's screenshot service is not available.")});
            return;
        }
        // An older portal may name another request object than the one we expect.
        if (m_done && reply.value().path() != m_requestPath)
            listen(reply.value().path());
    });
}

void DBusScreenshotPortal::onResponse(uint response, const QVariantMap& results)
{
    if (m_done)
        finish(readAnswer(response, results));
}

void DBusScreenshotPortal::finish(ScreenshotResult result)
{
    listen(QString());
    // m_done is emptied before the call, so the callback runs once and may itself start another
    // screenshot.
    Done done = std::exchange(m_done, nullptr);
    if (done)
        done(std::move(result));
}

ScreenshotResult DBusScreenshotPortal::readAnswer(uint response, const QVariantMap& results)
{
    if (response == 1)
        return {{}, QStringLiteral("The screenshot was cancelled.")};
    if (response != 0)
        return {{}, QStringLiteral("The desktop refused the screenshot.")};
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    // A missing uri ends here too, as an empty URL is not a local file.
    if (!uri.isLocalFile())
        return {{}, QStringLiteral("The screenshot could not be read.")};
    const QString path = uri.toLocalFile();
    QImageReader reader(path);
    // The pixels are in memory before the file is removed, and the null check waits until after,
    // so an unreadable file is removed as well.
    QImage image = reader.read();
    // The portal wrote the picture for us alone; a QR code of a key must not stay on disk.
    QFile::remove(path);
    if (image.isNull())
        return {{}, QStringLiteral("The screenshot could not be read.")};
    return {std::move(image), QString()};
}

} // namespace kestrow::accounts
