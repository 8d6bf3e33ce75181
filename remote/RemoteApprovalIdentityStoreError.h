#pragma once

#include "platform/Error.h"
#include "platform/Keychain.h"

namespace kestrow {

enum class RemoteApprovalIdentityStoreErrorCode {
    keychain,    // a keychain call failed; status() says how
    missingData, // a read that succeeded returned no data
};

class RemoteApprovalIdentityStoreError final : public CodedError<RemoteApprovalIdentityStoreErrorCode> {
public:
    static RemoteApprovalIdentityStoreError keychain(OSStatus status);
    static RemoteApprovalIdentityStoreError missingData();

    // The keychain's status for `keychain`; 0 for missingData.
    OSStatus status() const noexcept { return m_status; }

    bool operator==(const RemoteApprovalIdentityStoreError& other) const
    {
        return code() == other.code() && m_status == other.m_status;
    }

private:
    RemoteApprovalIdentityStoreError(RemoteApprovalIdentityStoreErrorCode code, OSStatus status);

    OSStatus m_status;
};

} // namespace kestrow
