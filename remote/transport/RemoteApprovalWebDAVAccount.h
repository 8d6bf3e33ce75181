#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace kestrow {

// Why a collection URL is not used.
enum class RemoteApprovalWebDAVAccountProblem {
    missing,            // empty or not a URL
    unsupportedScheme,  // neither https nor http
    plainHttpToNetwork, // http to anything but this computer: the password would cross in clear
    credentialsInURL,   // a user name or password inside the URL, where logs and settings see it
};

// Where the records live: a WebDAV collection the user already has, and the account on it. The
// password is not here: it is a keychain item of Kestrow's own (RemoteApprovalWebDAVPasswordStore).
struct RemoteApprovalWebDAVAccount {
    QUrl collectionURL;
    QString userName;

    bool operator==(const RemoteApprovalWebDAVAccount&) const = default;

    // Absent when the URL may be used: https anywhere, http only to a loopback address.
    static std::optional<RemoteApprovalWebDAVAccountProblem> problemWith(const QUrl& collectionURL);
};

} // namespace kestrow
