#pragma once

#include <QByteArray>

#include <cstdint>

// Small values the pairing messages and the service share with the request builder.
namespace kestrow::RemoteApprovalProtocol {

// The tag in front of the Mac's pairing bootstrap signature (40 bytes, ASCII and a zero byte).
QByteArray pairingMacSignatureDomain();
// The tag in front of the phone's pairing response signature (42 bytes, ASCII and a zero byte).
QByteArray pairingPhoneSignatureDomain();

// Whole milliseconds since 1970-01-01T00:00:00Z: the seconds times 1000, truncated toward zero.
std::int64_t millisecondsFromSeconds(double secondsSinceEpoch);
// The wall clock in that form: the service's default clock.
std::int64_t defaultNowMilliseconds();

} // namespace kestrow::RemoteApprovalProtocol
