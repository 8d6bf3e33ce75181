#pragma once

#include "platform/Crypto.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The HMAC hash of an account's codes.
enum class OTPAlgorithm { sha1, sha256, sha512 };

// Every case, in declaration order (the order pickers show them in).
inline constexpr std::array<OTPAlgorithm, 3> kAllOTPAlgorithms{OTPAlgorithm::sha1, OTPAlgorithm::sha256,
                                                               OTPAlgorithm::sha512};

// "sha1", "sha256" or "sha512", also the JSON form.
QString rawValue(OTPAlgorithm algorithm);
// Exact, case-sensitive: "SHA1" gives no value.
std::optional<OTPAlgorithm> otpAlgorithmFromRawValue(QStringView raw);

constexpr crypto::HashAlgorithm hashAlgorithm(OTPAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return crypto::HashAlgorithm::sha1;
    case OTPAlgorithm::sha256:
        return crypto::HashAlgorithm::sha256;
    case OTPAlgorithm::sha512:
        return crypto::HashAlgorithm::sha512;
    }
    return crypto::HashAlgorithm::sha1;
}

} // namespace kestrow
