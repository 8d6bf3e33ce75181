/*
 * Answers whether sync is on for the current thread and folds the per-copy results of a save into
 * one status. The scope objects push to a per-thread stack when made and pop when destroyed; the
 * getters read the top entry, and isEnabled falls back to the stored switch when the stack is
 * empty. The closure from policy adds a lock around that stored read.
 */
#include "AuthenticatorData/KeychainSyncSettings.h"

#include <mutex>
#include <vector>

namespace kestrow {

namespace {
// Per thread, innermost last. Never shared: another thread's scopes are invisible by design.
thread_local std::vector<bool> t_syncOverrides;
// Only true is ever pushed here, so the getter gives true inside a scope and none outside, not
// false.
thread_local std::vector<bool> t_requireSynchronizableWrites;
} // namespace

std::optional<bool> KeychainSyncSettings::syncEnabledOverride()
{
    if (t_syncOverrides.empty())
        return std::nullopt;
    return t_syncOverrides.back();
}

std::optional<bool> KeychainSyncSettings::requireSynchronizableWrites()
{
    if (t_requireSynchronizableWrites.empty())
        return std::nullopt;
    return t_requireSynchronizableWrites.back();
}

bool KeychainSyncSettings::isEnabled(const SettingsStore& defaults)
{
    if (const auto override = syncEnabledOverride())
        return *override;
    // Asked on every read and write of a synchronizable copy: the key's text is made once.
    static const QString key = QString::fromLatin1(defaultsKey);
    return defaults.boolValue(key);
}

KeychainSyncPolicy KeychainSyncSettings::policy(std::shared_ptr<SettingsStore> defaults)
{
    // The settings object is not made for concurrent use; stores ask from several threads.
    auto mutex = std::make_shared<std::mutex>();
    // The override belongs to this thread, so it is read before the lock and a thread inside a
    // scope does not wait. Copies of the closure share the one mutex through the shared pointer.
    return KeychainSyncPolicy{[defaults = std::move(defaults), mutex] {
        if (const auto override = syncEnabledOverride())
            return *override;
        std::lock_guard lock(*mutex);
        return isEnabled(*defaults);
    }};
}

KeychainSyncSettings::SyncEnabledOverride::SyncEnabledOverride(bool enabled)
{
    t_syncOverrides.push_back(enabled);
}

KeychainSyncSettings::SyncEnabledOverride::~SyncEnabledOverride()
{
    // Popping the last entry is right only while scopes end in the reverse order of their
    // creation, as stack objects do.
    t_syncOverrides.pop_back();
}

KeychainSyncSettings::RequiredSynchronizableWrites::RequiredSynchronizableWrites()
{
    t_requireSynchronizableWrites.push_back(true);
}

KeychainSyncSettings::RequiredSynchronizableWrites::~RequiredSynchronizableWrites()
{
    t_requireSynchronizableWrites.pop_back();
}

std::optional<OSStatus> KeychainSyncSettings::combinedWriteStatus(const QList<KeychainWriteResult>& outcome,
                                                                  bool requireSynchronizableWrites)
{
    std::optional<OSStatus> firstSynchronizableFailure;
    bool anySynchronizable = false;
    bool anySynchronizableSuccess = false;
    std::optional<OSStatus> pending;
    for (const KeychainWriteResult& result : outcome) {
        if (result.synchronizable) {
            anySynchronizable = true;
            if (result.status == errSecSuccess)
                anySynchronizableSuccess = true;
            else if (!firstSynchronizableFailure)
                firstSynchronizableFailure = result.status;
        }
        // A success clears an earlier failure, but a failure after a success stays, so the order
        // of writes matters: (s, 0) ends with none, (0, e) ends with e, and (s, e) keeps s.
        if (result.status == errSecSuccess)
            pending.reset();
        else if (!pending)
            pending = result.status;
    }
    // Restores the failure that a later device-only success cleared above: (s, 0) gives s here. An
    // outcome without a synchronizable copy is not affected by the requirement.
    if (requireSynchronizableWrites && anySynchronizable && !anySynchronizableSuccess)
        return firstSynchronizableFailure;
    return pending;
}

} // namespace kestrow
