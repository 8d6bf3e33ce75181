#pragma once

#include "AuthenticatorData/ICloudIdentitySource.h"
#include "AuthenticatorData/ICloudKeychainSyncAvailability.h"

#include "platform/Keychain.h"

#include <memory>

namespace kestrow {

// The check that iCloud Keychain can really hold synchronizable items before the user may turn
// sync on: an iCloud sign-in check, then a throw-away synchronizable item written and removed.
// Synchronous, on the caller's thread.
class KeychainSyncProbe final {
public:
    static constexpr const char* kProbeService = "com.kestrow.icloud-sync-probe";

    KeychainSyncProbe(std::shared_ptr<Keychain> keychain, std::shared_ptr<const ICloudIdentitySource> identity);

    // Adds a synchronizable item (account a fresh upper-case UUID, data "probe") and removes it
    // again. The add's status; a failed removal is not reported.
    OSStatus probeSynchronizableKeychain() const;
    // No identity: iCloudAccountUnavailable without touching the keychain; else the probe.
    ICloudKeychainSyncAvailability availability() const;
    // The same check; throws ICloudKeychainSyncEnableError unless sync is available.
    void validateCanEnable() const;

private:
    bool hasIdentity() const;

    std::shared_ptr<Keychain> m_keychain;
    std::shared_ptr<const ICloudIdentitySource> m_identity;
};

} // namespace kestrow
