#pragma once

#include "remote/transport/RemoteApprovalStoreError.h"
#include "remote/transport/RemoteApprovalWebDAVAccount.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrow::webdav {

struct Response {
    int status = 0; // 0: no HTTP answer at all
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray etag;
    std::optional<double> retryAfterSeconds;
    // Set when nothing was sent: the account is refused or has no password.
    std::optional<RemoteApprovalStoreError> refused;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One account's HTTP requests: Basic authentication from the password provider, no redirects
// (credentials go nowhere but the configured host), TLS checked by Qt's defaults, a transfer
// timeout and a bound on what an answer may hold.
class Client final {
public:
    using PasswordProvider = std::function<std::optional<QString>()>;
    using Observer = std::function<void(const QByteArray& method, const QUrl& url)>;
    using Done = std::function<void(Response)>;

    static constexpr qint64 kMaximumAnswerBytes = 16 * 1024 * 1024;

    Client(RemoteApprovalWebDAVAccount account, PasswordProvider password, int transferTimeoutMilliseconds);
    ~Client();

    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Why nothing may be sent to this account's URL (a refused URL or no user name).
    std::optional<RemoteApprovalStoreError> refusal() const;

    QUrl zoneURL() const;
    QUrl recordURL(const QString& recordName) const;
    QUrl batchesURL() const;
    QUrl manifestURL(const QString& batchID) const;

    // `done` always runs later, from the event loop.
    void send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body, Done done);

private:
    std::optional<QString> currentPassword() const;

    RemoteApprovalWebDAVAccount m_account;
    PasswordProvider m_password;
    int m_timeout;
    Observer m_observer;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

// The store's error for an answer that is not a success. `missingMeans` is what 404 says: an
// unknown record, or a missing zone for a call on the collection.
RemoteApprovalStoreError errorFor(
    const Response& response, RemoteApprovalStoreErrorCode missingMeans = RemoteApprovalStoreErrorCode::unknownItem);

inline bool succeeded(const Response& response)
{
    return response.status >= 200 && response.status < 300;
}

} // namespace kestrow::webdav
