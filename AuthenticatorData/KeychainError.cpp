#include "AuthenticatorData/KeychainError.h"

namespace kestrow {

namespace {
QString describe(KeychainErrorCode code, OSStatus status)
{
    switch (code) {
    case KeychainErrorCode::unknown: return QStringLiteral("Keychain error %1").arg(status);
    case KeychainErrorCode::duplicateEntry: return QStringLiteral("Keychain item already exists");
    case KeychainErrorCode::itemNotFound: return QStringLiteral("Keychain item not found");
    case KeychainErrorCode::unexpectedData: return QStringLiteral("Keychain item contains unexpected data");
    }
    return QStringLiteral("Keychain error %1").arg(status);
}
} // namespace

KeychainError::KeychainError(KeychainErrorCode code, OSStatus status)
    : CodedError(code, describe(code, status)),
      m_status(code == KeychainErrorCode::unknown ? status : errSecSuccess)
{
}

} // namespace kestrow
