#pragma once

#include "BridgeHost/approval/BiometricAuthenticating.h"
#include "app/remote/RemotePairingAuthorizing.h"

#include <memory>

namespace kestrow {

// The device owner asked in Kestrow's own dialog, checked by PAM, every time: an earlier unlock
// never counts for a pairing step.
class LocalRemotePairingAuthorizer final : public RemotePairingAuthorizing {
public:
    explicit LocalRemotePairingAuthorizer(std::shared_ptr<BiometricAuthenticating> authenticator);

    void authorizePairing(Completion completion) override;

private:
    std::shared_ptr<BiometricAuthenticating> m_authenticator;
};

} // namespace kestrow
