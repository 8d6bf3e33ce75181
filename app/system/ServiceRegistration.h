#pragma once

#include "app/system/SystemdUserUnits.h"
#include "platform/SettingsStore.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrow {

enum class RegistrationAction { registerAgent, reregisterAgent, recordFingerprint, leaveAlone };

// What every registration needs from the machine, injected so tests run against fakes.
struct RegistrationContext {
    Paths paths;
    QString installRoot;
    SystemdUserUnits& units;
    SettingsStore& settings;
    // Whether the bridge answers a ping within the bound.
    std::function<bool(std::chrono::milliseconds)> pingBridge;
    std::function<void(std::chrono::milliseconds)> sleep;
    // The lowercase hex SHA-256 of a file, none when it cannot be read.
    std::function<std::optional<QString>(const QString&)> fileSHA256Hex;
    // Where the reset trigger file is looked for (the user's Documents folder); empty: nowhere.
    QString documentsDirectory;
};

// Keeps the bridge service (kestrow-bridge.socket, which starts kestrow-bridge.service on the
// first connection) in step with the installed application. A registration is remembered by a
// fingerprint of the install, so a moved, updated or rebuilt Kestrow registers again while an
// unchanged one is left alone. Failures are not reported: their only effect is that no
// fingerprint is stored, so the next start tries again.
class ServiceRegistration final {
public:
    static constexpr const char* kServiceName = "Kestrow.Bridge";
    static constexpr const char* kSocketUnit = "kestrow-bridge.socket";
    static constexpr const char* kServiceUnit = "kestrow-bridge.service";
    static constexpr const char* kRegisteredPathKey = "ServiceRegistration.RegisteredAppPath";
    static constexpr const char* kResetTriggerName = "kestrow_reset_trigger";
    static constexpr std::chrono::milliseconds kPingBound{2'000};
    static constexpr int kUnregisterPolls = 50;
    static constexpr std::chrono::milliseconds kUnregisterPollInterval{100};

    explicit ServiceRegistration(RegistrationContext context) : m_context(std::move(context)) {}

    static RegistrationAction decide(UserUnitStatus status, const std::optional<QString>& stored,
                                     const QString& current);
    static QString bundleVersionText(const std::optional<QString>& shortVersion, const std::optional<QString>& build);
    QString registrationFingerprint() const;

    void registerService();
    bool unregister();
    void consumeResetTrigger();

private:
    bool askToRegister();
    bool askToUnregister();
    bool repairAttempt();
    bool pingAndRecord();

    RegistrationContext m_context;
};

} // namespace kestrow
