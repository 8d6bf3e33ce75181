/*
 * Answers each token query with an empty optional, reading no state, so repeated calls agree.
 */
#include "AuthenticatorData/SystemICloudIdentitySource.h"

namespace kestrow {

std::optional<QByteArray> SystemICloudIdentitySource::currentIdentityToken() const
{
    return std::nullopt;
}

} // namespace kestrow
