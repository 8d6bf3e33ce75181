#pragma once

#include "AuthenticatorData/AccountKeychainStoring.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/ICloudKeychainSyncAvailability.h"
#include "AuthenticatorData/KeychainSyncProbe.h"

#include "platform/SettingsStore.h"

#include <QList>

#include <functional>
#include <memory>

namespace kestrow {

// The iCloud Keychain sync switch the settings window drives. Turning it on checks that
// iCloud Keychain can hold synchronizable items, rewrites every stored item so its
// synchronizable copy exists (inside KeychainSyncSettings' sync-on scope with synchronizable
// writes required, so a copy that cannot be written fails the switch), and stores the switch
// only when all of that succeeded. Turning it off only stores the switch: the synchronizable
// copies stay, the stores simply stop writing them.
class ICloudKeychainSyncSwitch final {
public:
    // One part of the stored data rewritten with its copies; throws on failure.
    using RewriteStep = std::function<void()>;

    ICloudKeychainSyncSwitch(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<const KeychainSyncProbe> probe,
                             QList<RewriteStep> rewriteSteps);

    // The stored switch, under this thread's sync override if one is in force.
    bool isEnabled() const;
    ICloudKeychainSyncAvailability availability() const;

    // Throws ICloudKeychainSyncEnableError when sync is not available, or the first failure of a
    // rewrite step; the stored switch is then unchanged.
    void turnOn();
    void turnOff();

    // Stores the switch under KeychainSyncSettings::defaultsKey; no check is made here.
    static void setEnabled(bool enabled, SettingsStore& defaults);

    // Every account secret and the three account blobs read and written back, in one keychain
    // transaction. The first unreadable secret fails it.
    static RewriteStep accountRewriteStep(std::shared_ptr<AccountKeychainStoring> keychain,
                                          std::shared_ptr<AccountMetadataStore> metadataStore);

private:
    std::shared_ptr<SettingsStore> m_defaults;
    std::shared_ptr<const KeychainSyncProbe> m_probe;
    QList<RewriteStep> m_rewriteSteps;
};

} // namespace kestrow
