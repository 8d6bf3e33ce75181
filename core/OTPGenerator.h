#pragma once

#include "core/OTPAlgorithm.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace kestrow {

// HOTP (RFC 4226) and TOTP (RFC 6238) codes. Pure functions, callable from any thread.
//
// The codes are defined for 0 to 18 digits, a positive finite period and a date from 1970 on.
// Accounts can carry any stored or parsed value, so outside that domain the result is the empty
// text: never a clamped guess that would look like a valid code, and never undefined behaviour.
namespace OTPGenerator {

inline constexpr std::int64_t kMaxDigits = 18;

// The code for the time step that holds `date`: floor(seconds since 1970 / period).
QString generateTOTP(QByteArrayView secret, const QDateTime& date, std::int64_t digits, OTPAlgorithm algorithm,
                     double period);

// The code for an explicit counter (RFC 4226 dynamic truncation).
QString generateHOTP(QByteArrayView secret, std::uint64_t counter, std::int64_t digits, OTPAlgorithm algorithm);

// HMAC of `message` under the secret: 20, 32 or 64 bytes.
QByteArray hmac(QByteArrayView secret, QByteArrayView message, OTPAlgorithm algorithm);

} // namespace OTPGenerator
} // namespace kestrow
