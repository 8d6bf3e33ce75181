/*
 * Returns the first problem that applies to a collection URL, or nothing when the URL may be used.
 */
#include "remote/transport/RemoteApprovalWebDAVAccount.h"

#include <QHostAddress>

namespace kestrow {

std::optional<RemoteApprovalWebDAVAccountProblem> RemoteApprovalWebDAVAccount::problemWith(const QUrl& collectionURL)
{
    if (!collectionURL.isValid() || collectionURL.host().isEmpty())
        return RemoteApprovalWebDAVAccountProblem::missing;
    if (!collectionURL.userInfo().isEmpty())
        return RemoteApprovalWebDAVAccountProblem::credentialsInURL;
    const QString scheme = collectionURL.scheme();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme != QLatin1String("http"))
        return RemoteApprovalWebDAVAccountProblem::unsupportedScheme;
    const QString host = collectionURL.host();
    if (host == QLatin1String("localhost"))
        return std::nullopt;
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return std::nullopt;
    return RemoteApprovalWebDAVAccountProblem::plainHttpToNetwork;
}

} // namespace kestrow
