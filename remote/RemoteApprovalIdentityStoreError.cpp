/*
 * Builds the identity store's errors through two factories, the only way in past the private
 * constructor, so each code comes with a fitting status and text.
 */
#include "remote/RemoteApprovalIdentityStoreError.h"

namespace kestrow {

namespace {
QString textFor(RemoteApprovalIdentityStoreErrorCode code, OSStatus status)
{
    // The status is left out of this text, because the read itself succeeded.
    if (code == RemoteApprovalIdentityStoreErrorCode::missingData)
        return QStringLiteral("The keychain answered without the remote approval item's data.");
    return QStringLiteral("The keychain refused the remote approval item (status %1).").arg(status);
}
} // namespace

RemoteApprovalIdentityStoreError::RemoteApprovalIdentityStoreError(RemoteApprovalIdentityStoreErrorCode code,
                                                                   OSStatus status)
    : CodedError(code, textFor(code, status)), m_status(status)
{}

RemoteApprovalIdentityStoreError RemoteApprovalIdentityStoreError::keychain(OSStatus status)
{
    return RemoteApprovalIdentityStoreError(RemoteApprovalIdentityStoreErrorCode::keychain, status);
}

RemoteApprovalIdentityStoreError RemoteApprovalIdentityStoreError::missingData()
{
    // The fixed status makes any two missingData errors compare equal, as operator== looks at code
    // and status.
    return RemoteApprovalIdentityStoreError(RemoteApprovalIdentityStoreErrorCode::missingData, errSecSuccess);
}

} // namespace kestrow
