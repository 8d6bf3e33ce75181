#include "core/OTPGenerator.h"

#include "platform/Crypto.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace kestrow::OTPGenerator {

namespace {

constexpr std::size_t kMaxDigestLength = 64;

// 10^digits for 0..18, exact in 64 bits.
constexpr std::array<std::int64_t, kMaxDigits + 1> kPowersOfTen = [] {
    std::array<std::int64_t, kMaxDigits + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 10;
    return powers;
}();

// 2^64 as a double: the first value that no longer converts to a 64-bit counter.
constexpr double kCounterLimit = 18446744073709551616.0;

// The code in decimal, zero-padded to `digits` characters ("%0*d"; 0 digits give "0").
QString formatCode(std::int64_t code, std::int64_t digits)
{
    // At most 19 digits plus the terminator.
    char text[24];
    const int length =
        std::snprintf(text, sizeof text, "%0*lld", static_cast<int>(digits), static_cast<long long>(code));
    return QString::fromLatin1(text, length);
}

} // namespace

QString generateHOTP(QByteArrayView secret, std::uint64_t counter, std::int64_t digits, OTPAlgorithm algorithm)
{
    if (digits < 0 || digits > kMaxDigits)
        return {};

    std::array<unsigned char, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }

    std::array<unsigned char, kMaxDigestLength> mac{};
    const std::size_t length =
        crypto::hmacInto(hashAlgorithm(algorithm), secret, QByteArrayView(message.data(), message.size()), mac.data());
    if (length < 20 || length > mac.size())
        return {};

    const std::size_t offset = mac[length - 1] & 0x0F;
    const std::int64_t value =
        (static_cast<std::int64_t>(mac[offset] & 0x7F) << 24) | (static_cast<std::int64_t>(mac[offset + 1]) << 16) |
        (static_cast<std::int64_t>(mac[offset + 2]) << 8) | static_cast<std::int64_t>(mac[offset + 3]);
    // The MAC is derived from the secret; nothing of it stays on the stack.
    crypto::secureWipe(mac.data(), mac.size());

    return formatCode(value % kPowersOfTen[static_cast<std::size_t>(digits)], digits);
}

QString generateTOTP(QByteArrayView secret, const QDateTime& date, std::int64_t digits, OTPAlgorithm algorithm,
                     double period)
{
    if (!date.isValid() || !std::isfinite(period) || period <= 0)
        return {};
    const double seconds = static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
    if (seconds < 0)
        return {};
    const double step = std::floor(seconds / period);
    // A tiny period can push the step count past 2^64, where the conversion is undefined.
    if (!(step < kCounterLimit))
        return {};
    return generateHOTP(secret, static_cast<std::uint64_t>(step), digits, algorithm);
}

QByteArray hmac(QByteArrayView secret, QByteArrayView message, OTPAlgorithm algorithm)
{
    return crypto::hmac(hashAlgorithm(algorithm), secret, message);
}

} // namespace kestrow::OTPGenerator
