/*
 * Converts a hash choice to its stored text and back; the reader compares its input with what the
 * writer returns for each case, so the two directions cannot drift apart.
 */
#include "core/OTPAlgorithm.h"

namespace kestrow {

QString rawValue(OTPAlgorithm algorithm)
{
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return QStringLiteral("sha1");
    case OTPAlgorithm::sha256:
        return QStringLiteral("sha256");
    case OTPAlgorithm::sha512:
        return QStringLiteral("sha512");
    }
    return {};
}

std::optional<OTPAlgorithm> otpAlgorithmFromRawValue(QStringView raw)
{
    for (const OTPAlgorithm algorithm : kAllOTPAlgorithms) {
        if (raw == rawValue(algorithm))
            return algorithm;
    }
    return std::nullopt;
}

} // namespace kestrow
