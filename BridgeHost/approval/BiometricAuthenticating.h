#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace kestrow {

// How one device-owner authentication ended.
enum class BiometricAuthenticationResult {
    approved,    // the user proved to be the device owner
    failed,      // the user tried and was refused (wrong password, unknown finger)
    cancelled,   // the user dismissed the prompt, or the host ended it
    unavailable, // no prompt could be shown (no display, no authentication service)
};

// Proof that the user at this machine is its owner: the user's own password or fingerprint,
// checked by the system's authentication stack, for one request at a time per request id.
// Main thread only. Reused by every approval that needs the device owner (bridge requests,
// SSH signatures).
class BiometricAuthenticating {
public:
    using Completion = std::function<void(BiometricAuthenticationResult)>;

    virtual ~BiometricAuthenticating() = default;

    // Whether a prompt can be shown at all right now.
    virtual bool canAuthenticate() = 0;
    // Asks the user, showing `reason` and whose password it wants to allow `allowing` (for
    // example "this command-line request"). `completion` runs exactly once on the main thread,
    // possibly before this returns. A second call for the same id replaces the first, which
    // then ends with `cancelled`.
    virtual void authenticate(const QString& reason, const QString& allowing, const QUuid& requestID,
                              Completion completion) = 0;
    // Ends the running prompt of `requestID` with `cancelled`; nothing when there is none.
    virtual void cancelAuthentication(const QUuid& requestID) = 0;
};

// The authenticator of a host without a display: nobody can be asked, so every request is
// unavailable at once and the approver's fallback rules decide.
class UnavailableBiometricAuthenticator final : public BiometricAuthenticating {
public:
    bool canAuthenticate() override { return false; }
    void authenticate(const QString& /*reason*/, const QString& /*allowing*/, const QUuid& /*requestID*/,
                      Completion completion) override
    {
        completion(BiometricAuthenticationResult::unavailable);
    }
    void cancelAuthentication(const QUuid& /*requestID*/) override {}
};

} // namespace kestrow
