/*
 * Supplies the fixed byte tags that precede the pairing signatures, and a wall clock cut to whole
 * milliseconds.
 */
#include "remote/RemoteApprovalProtocol.h"

#include <chrono>

namespace kestrow::RemoteApprovalProtocol {

QByteArray pairingMacSignatureDomain()
{
    // The length counts 39 characters plus the literal's own zero; without it QByteArray would
    // stop before that zero.
    static const QByteArray tag("app.kestrow.remote-jit.pairing-mac-sign", 40);
    return tag;
}

QByteArray pairingPhoneSignatureDomain()
{
    static const QByteArray tag("app.kestrow.remote-jit.pairing-phone-sign", 42);
    return tag;
}

std::int64_t millisecondsFromSeconds(double secondsSinceEpoch)
{
    return static_cast<std::int64_t>(secondsSinceEpoch * 1000.0);
}

std::int64_t defaultNowMilliseconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return millisecondsFromSeconds(std::chrono::duration<double>(since).count());
}

} // namespace kestrow::RemoteApprovalProtocol
