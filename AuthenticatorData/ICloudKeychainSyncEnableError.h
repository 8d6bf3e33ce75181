#pragma once

#include "platform/Error.h"
#include "platform/Keychain.h"

namespace kestrow {

enum class ICloudKeychainSyncEnableErrorCode {
    keychainUnavailable,      // the probe write failed with the status it carries
    iCloudAccountUnavailable, // no iCloud account is signed in
};

// Why iCloud Keychain sync cannot be turned on.
//   keychainUnavailable(s): "iCloud Keychain is not available (Keychain error <s>). Sign in to
//                           iCloud and enable iCloud Keychain in System Settings, then try again."
//   iCloudAccountUnavailable: "Sign in to iCloud and enable iCloud Keychain in System Settings,
//                           then try again."
class ICloudKeychainSyncEnableError final : public CodedError<ICloudKeychainSyncEnableErrorCode> {
public:
    static ICloudKeychainSyncEnableError keychainUnavailable(OSStatus status);
    static ICloudKeychainSyncEnableError iCloudAccountUnavailable();

    OSStatus status() const noexcept { return m_status; }

    bool operator==(const ICloudKeychainSyncEnableError& other) const noexcept
    {
        return code() == other.code() && m_status == other.m_status;
    }

private:
    ICloudKeychainSyncEnableError(ICloudKeychainSyncEnableErrorCode code, OSStatus status);

    OSStatus m_status;
};

} // namespace kestrow
