#pragma once

#include "platform/Keychain.h"

namespace kestrow {

// Whether iCloud Keychain can hold synchronizable items right now.
struct ICloudKeychainSyncAvailability {
    enum class Case {
        keychainUnavailable,      // the probe write failed with `status`
        available,                // signed in, and a synchronizable item could be written
        iCloudAccountUnavailable, // no iCloud account is signed in
    };

    Case value = Case::iCloudAccountUnavailable;
    OSStatus status = errSecSuccess; // only for keychainUnavailable

    static ICloudKeychainSyncAvailability keychainUnavailable(OSStatus status)
    {
        return {Case::keychainUnavailable, status};
    }
    static ICloudKeychainSyncAvailability available() { return {Case::available, errSecSuccess}; }
    static ICloudKeychainSyncAvailability iCloudAccountUnavailable()
    {
        return {Case::iCloudAccountUnavailable, errSecSuccess};
    }

    bool operator==(const ICloudKeychainSyncAvailability&) const = default;
};

} // namespace kestrow
