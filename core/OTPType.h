#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// Whether an account's codes follow the clock (RFC 6238) or a counter (RFC 4226).
enum class OTPType { totp, hotp };

// "totp" or "hotp", also the JSON form.
QString rawValue(OTPType type);
// Exact, case-sensitive; any other text gives no value.
std::optional<OTPType> otpTypeFromRawValue(QStringView raw);

} // namespace kestrow
