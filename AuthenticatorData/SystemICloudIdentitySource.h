#pragma once

#include "AuthenticatorData/ICloudIdentitySource.h"

namespace kestrow {

// The identity source of a Linux machine: there is no iCloud account to be signed in to, so it
// always answers "no account" and never reports a change. The iCloud Keychain sync switch
// therefore reports the account as unavailable and cannot be turned on.
class SystemICloudIdentitySource final : public ICloudIdentitySource {
    Q_OBJECT

public:
    using ICloudIdentitySource::ICloudIdentitySource;

    std::optional<QByteArray> currentIdentityToken() const override;
};

} // namespace kestrow
