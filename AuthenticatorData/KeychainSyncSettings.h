#pragma once

#include "AuthenticatorData/KeychainSyncPolicy.h"

#include "platform/Keychain.h"
#include "platform/SettingsStore.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>

namespace kestrow {

// One copy's result in a write outcome: which copy, and the status its write answered.
struct KeychainWriteResult {
    bool synchronizable = false;
    OSStatus status = errSecSuccess;

    bool operator==(const KeychainWriteResult&) const = default;
};

// The iCloud Keychain sync switch that decides which copies of a keychain item the stores write
// (both when on, the device-only copy alone when off), and the two overrides that hold for the
// length of one operation.
//
// The overrides are scope objects: while one lives, every store call made on the same thread
// sees it; another thread never does. Scopes nest, the innermost wins, and the previous value is
// back when a scope ends (also by an exception). Create them on the stack only.
class KeychainSyncSettings final {
public:
    KeychainSyncSettings() = delete;

    // The settings key of the stored switch (absent reads as off).
    static constexpr const char* defaultsKey = "iCloudKeychainSyncEnabled";

    // The override of this thread when one is in force, else the stored switch.
    static bool isEnabled(const SettingsStore& defaults);
    // The policy the production stores use: isEnabled over `defaults`, safe from any thread.
    static KeychainSyncPolicy policy(std::shared_ptr<SettingsStore> defaults);

    // This thread's innermost sync override, if any.
    static std::optional<bool> syncEnabledOverride();
    // This thread's innermost required-synchronizable-writes flag, if any.
    static std::optional<bool> requireSynchronizableWrites();

    // Makes the switch read `enabled` on this thread while it lives.
    class SyncEnabledOverride final {
    public:
        explicit SyncEnabledOverride(bool enabled);
        ~SyncEnabledOverride();
        SyncEnabledOverride(const SyncEnabledOverride&) = delete;
        SyncEnabledOverride& operator=(const SyncEnabledOverride&) = delete;
    };

    // Makes a save whose synchronizable copy failed fail as a whole while it lives.
    class RequiredSynchronizableWrites final {
    public:
        RequiredSynchronizableWrites();
        ~RequiredSynchronizableWrites();
        RequiredSynchronizableWrites(const RequiredSynchronizableWrites&) = delete;
        RequiredSynchronizableWrites& operator=(const RequiredSynchronizableWrites&) = delete;
    };

    // Runs `operation` at once on this thread inside the matching scope; passes on its result
    // and its exception.
    template <typename Operation>
    static decltype(auto) withSyncEnabled(bool enabled, Operation&& operation)
    {
        SyncEnabledOverride scope(enabled);
        return std::forward<Operation>(operation)();
    }
    template <typename Operation>
    static decltype(auto) withRequiredSynchronizableWrites(Operation&& operation)
    {
        RequiredSynchronizableWrites scope;
        return std::forward<Operation>(operation)();
    }

    // Folds the per-copy results of one save, in write order, into nothing (the item counts as
    // written) or the status the save fails with. With sync on, (synchronizable, device-only):
    // (0, 0) nothing; (0, e) e; (s, 0) nothing, or s when synchronizable writes are required;
    // (s, e) s. With sync off the device-only status decides.
    static std::optional<OSStatus> combinedWriteStatus(const QList<KeychainWriteResult>& outcome,
                                                       bool requireSynchronizableWrites);
};

} // namespace kestrow
