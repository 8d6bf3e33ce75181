#pragma once

#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QString>

#include <memory>

namespace kestrow {

// The four user settings the bridge obeys, read from the one settings store every role shares
// (the domain "app.kestrow"). Nothing is cached: every reader takes the store afresh and the store
// re-reads its file before each read, so a change made by the settings window or the status menu
// holds from the next request on.
namespace BridgeSettings {

inline const QString suiteName = QStringLiteral("app.kestrow");
inline const QString cliSessionTTLKey = QStringLiteral("cliSessionTTL");
inline const QString sshSessionTTLKey = QStringLiteral("sshSessionTTL");
inline const QString cliAccessEnabledKey = QStringLiteral("cliAccessEnabled");
inline const QString iCloudKeychainSyncEnabledKey = QStringLiteral("iCloudKeychainSyncEnabled");

inline constexpr double defaultCLISessionTTL = 15;
inline constexpr double defaultSSHSessionTTL = 1800;
// Upper bound of both lifetimes: one day.
inline constexpr double maximumSessionTTL = 86'400;

// The shared store of these paths, in the mode that re-reads the file before every read. The
// application's own identifier and every other process reach the same store on Linux, so there
// is one accessor.
std::shared_ptr<SettingsStore> currentDefaults(const Paths& paths);

// Seconds: the default when nothing is stored, when the stored value is zero, negative or not a
// number; else the value, at most one day. A negative lifetime is a mistake in the file, and the
// default is the safe reading of it (the maximum would hand out day-long sessions).
double sessionTTL(const QString& key, const SettingsStore& defaults, double defaultSeconds);
double cliSessionTTL(const SettingsStore& defaults);
double sshSessionTTL(const SettingsStore& defaults);

// True when nothing is stored; otherwise the stored value as a Boolean.
bool isCLIAccessEnabled(const SettingsStore& defaults);
// The stored value as a Boolean; false when nothing is stored.
bool isICloudKeychainSyncEnabled(const SettingsStore& defaults);

} // namespace BridgeSettings
} // namespace kestrow
