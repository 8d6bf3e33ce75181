#pragma once

#include <QString>

#include <cstdint>

namespace kestrow {

// Random passwords for vault password items, drawn from the operating system's CSPRNG.
namespace PasswordGenerator {

// The four character sets, appended to the pool in this order when selected.
inline constexpr char kLowercase[] = "abcdefghijklmnopqrstuvwxyz";
inline constexpr char kUppercase[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr char kNumbers[] = "0123456789";
inline constexpr char kSymbols[] = "!@#$%^&*_+-=?";

// `length` characters, each chosen uniformly and independently from the selected sets. No class
// is guaranteed to occur. An empty pool, or a length of zero or less, gives the empty text.
// Throws crypto::CryptoError only if the random generator fails.
QString generate(std::int64_t length, bool includeUppercase, bool includeLowercase,
                 bool includeNumbers, bool includeSymbols);

} // namespace PasswordGenerator
} // namespace kestrow
