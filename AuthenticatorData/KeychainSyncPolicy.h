#pragma once

#include <functional>

namespace kestrow {

// How a keychain store asks whether iCloud Keychain sync is on: anew at every operation, never
// cached, so a scoped override or a change of the stored switch takes effect at the next call.
// The closure may be called from any thread.
struct KeychainSyncPolicy {
    std::function<bool()> isICloudKeychainSyncEnabled;
};

} // namespace kestrow
