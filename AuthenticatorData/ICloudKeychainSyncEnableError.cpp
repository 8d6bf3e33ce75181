/*
 * Builds the two errors that explain why sync cannot be enabled; both end in the same sign-in
 * advice, and the Keychain case puts its status number in front.
 */
#include "AuthenticatorData/ICloudKeychainSyncEnableError.h"

namespace kestrow {

namespace {
const QString kSignInAdvice =
    QStringLiteral("Sign in to iCloud and enable iCloud Keychain in System Settings, then try again.");

QString describe(ICloudKeychainSyncEnableErrorCode code, OSStatus status)
{
    if (code == ICloudKeychainSyncEnableErrorCode::keychainUnavailable)
        return QStringLiteral("iCloud Keychain is not available (Keychain error %1). ").arg(status) + kSignInAdvice;
    return kSignInAdvice;
}
} // namespace

// The text is made from the parameter, not m_status, because the base class is constructed before
// the member.
ICloudKeychainSyncEnableError::ICloudKeychainSyncEnableError(ICloudKeychainSyncEnableErrorCode code, OSStatus status)
    : CodedError(code, describe(code, status)), m_status(status)
{}

ICloudKeychainSyncEnableError ICloudKeychainSyncEnableError::keychainUnavailable(OSStatus status)
{
    return ICloudKeychainSyncEnableError(ICloudKeychainSyncEnableErrorCode::keychainUnavailable, status);
}

ICloudKeychainSyncEnableError ICloudKeychainSyncEnableError::iCloudAccountUnavailable()
{
    // This case has no keychain failure to report, so errSecSuccess fills the status that
    // operator== compares.
    return ICloudKeychainSyncEnableError(ICloudKeychainSyncEnableErrorCode::iCloudAccountUnavailable, errSecSuccess);
}

} // namespace kestrow
