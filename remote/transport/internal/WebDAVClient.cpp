/*
 * Turns a method, a URL and a body into one authenticated request and hands the outcome back as a
 * Response. The URL helpers build on zoneURL; send() checks the account and password, tells the
 * observer, and goes through the one network manager. Its finished handler copies status, ETag,
 * Retry-After and body out of the reply before it calls `done`. Failures go to errorFor, which
 * weighs a local refusal first, then the HTTP status, and the network error only at status 0.
 */
#include "remote/transport/internal/WebDAVClient.h"

#include "platform/Crypto.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

namespace kestrow::webdav {
namespace {

using Code = RemoteApprovalStoreErrorCode;

const QString kZone = QStringLiteral("RemoteJITApprovalsV1/");

std::optional<double> retryAfterOf(const QNetworkReply& reply)
{
    // Only the delay in seconds is read: "120" gives 120.0, while a missing header, the HTTP date
    // form or "-1" gives no value.
    bool ok = false;
    const int seconds = reply.rawHeader("Retry-After").trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return std::nullopt;
    return double(seconds);
}

Code networkCode(QNetworkReply::NetworkError error)
{
    // The first group means the host or network could not be reached, the second that an exchange
    // broke off or ran out of time. errorFor asks this only for status 0.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return Code::networkUnavailable;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
        return Code::networkFailure;
    default:
        // A certificate that does not check out is no passing failure: it is not retried.
        return Code::other;
    }
}

} // namespace

std::optional<QString> Client::currentPassword() const
{
    // A keychain that cannot answer now is no password; nothing is sent without one.
    try {
        return m_password ? m_password() : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Client::Client(RemoteApprovalWebDAVAccount account, PasswordProvider password, int transferTimeoutMilliseconds)
    : m_account(std::move(account)),
      m_password(std::move(password)),
      m_timeout(transferTimeoutMilliseconds),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // A redirect therefore arrives as its plain 3xx status, which succeeded() rejects and errorFor
    // maps to `other`.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Client::~Client()
{
    // The last owner may let go from inside a reply's finished signal; the manager (and the
    // reply it owns) goes once that signal has returned.
    m_network.release()->deleteLater();
}

std::optional<RemoteApprovalStoreError> Client::refusal() const
{
    if (RemoteApprovalWebDAVAccount::problemWith(m_account.collectionURL) || m_account.userName.isEmpty())
        return RemoteApprovalStoreError(Code::other);
    return std::nullopt;
}

QUrl Client::zoneURL() const
{
    QUrl base = m_account.collectionURL;
    QString path = base.path();
    // The slash keeps the account's last segment: "/dav" becomes "/dav/RemoteJITApprovalsV1/", and
    // an empty path becomes "/RemoteJITApprovalsV1/".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    base.setPath(path + kZone);
    return base;
}

QUrl Client::recordURL(const QString& recordName) const
{
    // Resolving appends the name only because the zone URL ends in a slash; otherwise it would
    // replace the last segment. The name is parsed as a relative reference, so it must be a plain
    // segment, such as isRecordName accepts.
    return zoneURL().resolved(QUrl(recordName));
}

QUrl Client::batchesURL() const
{
    return zoneURL().resolved(QUrl(QStringLiteral("batches/")));
}

QUrl Client::manifestURL(const QString& batchID) const
{
    return batchesURL().resolved(QUrl(batchID));
}

void Client::send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body, Done done)
{
    std::optional<QString> password = currentPassword();
    std::optional<RemoteApprovalStoreError> refused = refusal();
    // A refused account wins over a missing password, so the caller sees notAuthenticated only
    // when the URL and user name are acceptable.
    if (!refused && (!password || password->isEmpty()))
        refused = RemoteApprovalStoreError(Code::notAuthenticated);
    if (refused) {
        Response response;
        response.refused = *refused;
        // The zero timer keeps `done` from running inside send(), so a caller may finish its own
        // setup after the call.
        QTimer::singleShot(0, [done, response] { done(response); });
        return;
    }
    if (m_observer)
        m_observer(method, url);
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeout);
    // Change tags come from these answers, so none may be served from a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QByteArray credentials = (m_account.userName + QLatin1Char(':') + *password).toUtf8();
    request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    crypto::secureWipe(credentials);
    password->fill(QLatin1Char('\0'));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // A PUT gets a type even when its body is empty; other methods only when they carry one.
    if (!body.isEmpty() || method == "PUT")
        request.setHeader(QNetworkRequest::ContentTypeHeader, method == "PROPFIND"
                                                                  ? QByteArrayLiteral("application/xml; charset=utf-8")
                                                                  : QByteArrayLiteral("application/json"));
    // A HEAD answer has no body whatever its Content-Length says; only head() knows that.
    QNetworkReply* reply =
        method == "HEAD" ? m_network->head(request) : m_network->sendCustomRequest(request, method, body);
    // Stops an oversized download while it is still arriving. The reply is the context object, so
    // both connections end with it.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaximumAnswerBytes)
            reply->abort();
    });
    // The handler captures the reply and `done` but not the client, so `done` may drop the
    // client's last owner. The reply goes through deleteLater because it is still emitting this
    // signal.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
        reply->deleteLater();
        Response response;
        // Without an HTTP answer the attribute is invalid and converts to 0.
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.error = reply->error();
        response.etag = reply->rawHeader("ETag").trimmed();
        response.retryAfterSeconds = retryAfterOf(*reply);
        // Checks the bound again on what is buffered. Status 0 makes an oversized answer a failure
        // even if the server said 200.
        if (reply->bytesAvailable() <= kMaximumAnswerBytes)
            response.body = reply->readAll();
        else
            response.status = 0;
        done(response);
    });
}

RemoteApprovalStoreError errorFor(const Response& response, RemoteApprovalStoreErrorCode missingMeans)
{
    // This must come before the switch: a refused response also has status 0, and its untouched
    // network error would turn notAuthenticated into `other`.
    if (response.refused)
        return *response.refused;
    switch (response.status) {
    case 0:
        return RemoteApprovalStoreError(networkCode(response.error));
    case 401:
    case 403:
        return RemoteApprovalStoreError(Code::notAuthenticated);
    case 404:
    case 410:
        return RemoteApprovalStoreError(missingMeans);
    case 409: // a PUT whose collection is missing
        return RemoteApprovalStoreError(Code::zoneNotFound);
    case 412:
        return RemoteApprovalStoreError(Code::serverRecordChanged);
    case 423:
        return RemoteApprovalStoreError(Code::zoneBusy);
    case 429:
        return RemoteApprovalStoreError(Code::requestRateLimited, response.retryAfterSeconds);
    default:
        break;
    }
    // Covers the whole 5xx range: a 503 with "Retry-After: 30" becomes serviceUnavailable with a
    // delay of 30 seconds.
    if (response.status >= 500)
        return RemoteApprovalStoreError(Code::serviceUnavailable, response.retryAfterSeconds);
    return RemoteApprovalStoreError(Code::other);
}

} // namespace kestrow::webdav
