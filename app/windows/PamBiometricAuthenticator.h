#pragma once

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationDialog.h"
#include "BridgeHost/approval/BiometricAuthenticating.h"

#include <QHash>
#include <QPointer>

#include <functional>

namespace kestrow {

// The device owner asked in Kestrow's own dialog and checked by PAM (the "kestrow" service, so
// a fingerprint reader set up in the system's auth stack works too). One dialog per request id.
// Main thread only. Usable by any approval that needs the device owner.
class PamBiometricAuthenticator final : public BiometricAuthenticating {
public:
    // `displayAvailable` tells whether a window can be shown now; `makeCheck` makes each PAM
    // check (the current user under the installed service by default).
    explicit PamBiometricAuthenticator(
        std::function<bool()> displayAvailable,
        DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck = DeviceOwnerAuthenticationViewModel::systemCheck());
    ~PamBiometricAuthenticator() override;

    bool canAuthenticate() override;
    void authenticate(const QString& reason, const QString& allowing, const QUuid& requestID,
                      Completion completion) override;
    void cancelAuthentication(const QUuid& requestID) override;

    // The open dialog of a request, for tests and for raising it again.
    DeviceOwnerAuthenticationDialog* dialog(const QUuid& requestID) const { return m_dialogs.value(requestID); }

    static BiometricAuthenticationResult resultOf(DeviceOwnerAuthenticationViewModel::Outcome outcome);

private:
    std::function<bool()> m_displayAvailable;
    DeviceOwnerAuthenticationViewModel::CheckFactory m_makeCheck;
    QHash<QUuid, QPointer<DeviceOwnerAuthenticationDialog>> m_dialogs;
};

} // namespace kestrow
