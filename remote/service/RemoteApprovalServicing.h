#pragma once

#include "remote/RemoteApprovalRole.h"
#include "remote/RemoteApprovalSnapshot.h"

#include <exception>
#include <functional>

namespace kestrow {

// The pairing half of the remote approval service, as the settings view model holds it. Calls
// are made on the service's thread; each completion runs there later, never inside the call,
// with the failure or nothing. The view model then reads snapshot() to learn the new state.
class RemoteApprovalServicing {
public:
    using Completion = std::function<void(std::exception_ptr error)>;

    virtual ~RemoteApprovalServicing() = default;

    virtual RemoteApprovalRole role() const = 0;
    virtual RemoteApprovalSnapshot snapshot() const = 0;
    // Reads the pairing afresh from the keychain while no attempt is under way, so a pairing
    // made or forgotten by another process shows as it is.
    virtual void reloadPairingStatus() = 0;
    virtual void beginMacPairing(Completion completion) = 0;
    virtual void confirmMacPairing(Completion completion) = 0;
    virtual void forgetPairing(Completion completion) = 0;
    virtual void pollMacPairing(Completion completion) = 0;
    virtual void pollPhonePairing(Completion completion) = 0;
};

} // namespace kestrow
