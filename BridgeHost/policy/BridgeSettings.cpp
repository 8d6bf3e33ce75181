/*
 * Turns stored settings into the lifetimes and switches the bridge acts on: both lifetime readers
 * pass their key and default through sessionTTL, while each switch picks its own meaning for an
 * absent value.
 */
#include "BridgeHost/policy/BridgeSettings.h"

#include <cmath>

namespace kestrow::BridgeSettings {

std::shared_ptr<SettingsStore> currentDefaults(const Paths& paths)
{
    return std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
}

double sessionTTL(const QString& key, const SettingsStore& defaults, double defaultSeconds)
{
    const std::optional<double> stored = defaults.optionalDouble(key);
    // NaN needs its own test because it compares false with zero and would pass through std::min
    // unchanged. Infinity gets by here and is cut to 86400 below.
    if (!stored || std::isnan(*stored) || *stored <= 0)
        return defaultSeconds;
    return std::min(*stored, maximumSessionTTL);
}

double cliSessionTTL(const SettingsStore& defaults)
{
    return sessionTTL(cliSessionTTLKey, defaults, defaultCLISessionTTL);
}

double sshSessionTTL(const SettingsStore& defaults)
{
    return sessionTTL(sshSessionTTLKey, defaults, defaultSSHSessionTTL);
}

bool isCLIAccessEnabled(const SettingsStore& defaults)
{
    return defaults.optionalBool(cliAccessEnabledKey).value_or(true);
}

bool isICloudKeychainSyncEnabled(const SettingsStore& defaults)
{
    return defaults.optionalBool(iCloudKeychainSyncEnabledKey).value_or(false);
}

} // namespace kestrow::BridgeSettings
