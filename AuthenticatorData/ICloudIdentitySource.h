#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

namespace kestrow {

// Who is signed in to iCloud for the current user, as far as this machine can tell. Which
// synchronizable keychain copies are readable depends on it.
class ICloudIdentitySource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ICloudIdentitySource() override = default;

    // The signed-in account's identity token in its archived form: opaque bytes, equal exactly
    // when the identity is the same. Nothing when no account is signed in; empty bytes (a token
    // that could not be archived) count as nothing too.
    virtual std::optional<QByteArray> currentIdentityToken() const = 0;

Q_SIGNALS:
    // The signed-in identity may have changed; emitted on any thread.
    void identityDidChange();
};

} // namespace kestrow
