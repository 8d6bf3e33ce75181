/*
 * Maps the account type to its text and back by exact comparison; the texts are spelled out in
 * both functions, so a new type needs both changed.
 */
#include "core/OTPType.h"

namespace kestrow {

QString rawValue(OTPType type)
{
    switch (type) {
    case OTPType::totp:
        return QStringLiteral("totp");
    case OTPType::hotp:
        return QStringLiteral("hotp");
    }
    return {};
}

std::optional<OTPType> otpTypeFromRawValue(QStringView raw)
{
    if (raw == u"totp")
        return OTPType::totp;
    if (raw == u"hotp")
        return OTPType::hotp;
    return std::nullopt;
}

} // namespace kestrow
