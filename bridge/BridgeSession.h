#pragma once

#include "platform/Error.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace kestrow {

// One unlocked CLI session: an id, an absolute expiry and a random bearer token (the base64 of
// 32 bytes from the system's secure random generator, always 44 characters).
struct BridgeSession {
    enum class SessionError { cryptographyFailure };

    class Error final : public CodedError<SessionError> {
    public:
        explicit Error(SessionError code);
    };

    QUuid id;
    QDateTime expiresAt;
    QString sessionToken; // secret

    // A new session expiring at `expiresAt`. Throws BridgeSession::Error(cryptographyFailure)
    // when the random generator fails; no session is made then.
    static BridgeSession create(const QDateTime& expiresAt);

    // Live while `now` is strictly before the expiry.
    bool isValid(const QDateTime& now) const { return expiresAt > now; }
    bool isValid() const { return isValid(QDateTime::currentDateTimeUtc()); }

    bool operator==(const BridgeSession&) const = default;
};

} // namespace kestrow
