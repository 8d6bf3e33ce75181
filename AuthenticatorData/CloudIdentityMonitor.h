#pragma once

#include "AuthenticatorData/ICloudIdentitySource.h"

#include "platform/SettingsStore.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>

namespace kestrow {

// Notices that the iCloud identity of the current user changed since it last looked: while the
// application runs (the identity source's change signal) and across launches (the last identity
// is kept in the settings store). The first check ever made with a settings store only records
// the identity; every later one compares with the one before.
//
// Main thread. Reports no errors and logs nothing.
class CloudIdentityMonitor final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kLastKnownTokenKey = "lastKnownUbiquityIdentityToken";
    static constexpr const char* kHasStoredTokenKey = "hasStoredUbiquityIdentityToken";

    CloudIdentityMonitor(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<ICloudIdentitySource> identity,
                         QObject* parent = nullptr);
    ~CloudIdentityMonitor() override;

    // Called on the main thread, inside a check that found a change, before the new identity is
    // stored.
    std::function<void()> onIdentityChange;

    // Checks on every change the identity source reports, delivered on this object's thread,
    // until the monitor is destroyed. Runs no check at once.
    void startMonitoring();
    // Whether the identity differs from the one the previous check stored.
    bool checkForIdentityChange();

private:
    std::shared_ptr<SettingsStore> m_defaults;
    std::shared_ptr<ICloudIdentitySource> m_identity;
    QMetaObject::Connection m_notificationObserver;
};

} // namespace kestrow
