/*
 * Makes a session from a new UUID, the caller's expiry and a random token, and reports a failing
 * random generator as the session's own error type.
 */
#include "bridge/BridgeSession.h"

#include "platform/Crypto.h"

namespace kestrow {

namespace {
constexpr std::size_t kTokenBytes = 32;
} // namespace

BridgeSession::Error::Error(SessionError code)
    : CodedError(code, QStringLiteral("Failed to generate secure random bytes for session token."))
{}

BridgeSession BridgeSession::create(const QDateTime& expiresAt)
{
    QByteArray random;
    try {
        random = crypto::randomBytes(kTokenBytes);
    } catch (const crypto::CryptoError&) {
        throw Error(SessionError::cryptographyFailure);
    }
    BridgeSession session{QUuid::createUuid(), expiresAt, QString::fromLatin1(random.toBase64())};
    // The raw bytes are wiped once their base64 text is in the session.
    crypto::secureWipe(random);
    return session;
}

} // namespace kestrow
