/*
 * Turns a keychain error code, and for `unknown` its status, into the message text handed to the
 * base class.
 */
#include "AuthenticatorData/KeychainError.h"

#include "platform/KeychainStatusSentence.h"

namespace kestrow {

namespace {
QString describe(KeychainErrorCode code, OSStatus status)
{
    switch (code) {
    case KeychainErrorCode::unknown:
        return keychainStatusSentence(status);
    case KeychainErrorCode::duplicateEntry:
        return QStringLiteral("Keychain item already exists");
    case KeychainErrorCode::itemNotFound:
        return QStringLiteral("Keychain item not found");
    case KeychainErrorCode::unexpectedData:
        return QStringLiteral("Keychain item contains unexpected data");
    }
    return keychainStatusSentence(status);
}
} // namespace

// A status given with any code but `unknown` is stored as errSecSuccess, so it cannot make two
// errors of the same code compare unequal.
KeychainError::KeychainError(KeychainErrorCode code, OSStatus status)
    : CodedError(code, describe(code, status)), m_status(code == KeychainErrorCode::unknown ? status : errSecSuccess)
{}

} // namespace kestrow
