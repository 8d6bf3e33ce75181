#pragma once

#include "core/Account.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kestrow {

enum class OTPAuthErrorCode {
    invalidScheme,
    invalidHost,
    missingSecret,
    malformedURL,
    migrationNotSupported,
    // A period that is not a positive finite number: no code could ever be made or saved.
    invalidPeriod,
    // A digit count outside 1 to 10: no authenticator shows such a code.
    invalidDigits,
};

// Why a text is not an otpauth URI an account can be made from; message() is shown to the user.
class OTPAuthError final : public CodedError<OTPAuthErrorCode> {
public:
    explicit OTPAuthError(OTPAuthErrorCode code, std::optional<QString> scheme = std::nullopt);
    // For invalidScheme: the lowercased scheme, absent when the text had none.
    const std::optional<QString>& scheme() const noexcept { return m_scheme; }

    bool operator==(const OTPAuthError& other) const { return code() == other.code() && m_scheme == other.m_scheme; }

private:
    std::optional<QString> m_scheme;
};

// Turns an otpauth URI ("otpauth://totp/Issuer:name?secret=...&issuer=...") into a new account.
// Lenient about everything but the secret: a parameter that is missing or unreadable takes its
// default (SHA-1, 6 digits, period 30, counter 0). A period that reads as a number but is zero,
// negative, infinite or not a number is refused (invalidPeriod), since the account it made could
// never be saved or exported; so is a digit count that reads as a number outside 1 to 10
// (invalidDigits).
namespace OTPAuthParser {

using Clock = std::function<QDateTime()>;

// Throws OTPAuthError; the first failing step decides which. A secret that is not Base32 is
// reported as missing. The clock stamps createdAt and lastUsed (the system clock by default).
Account parse(const QString& text, const Clock& clock = {});
// The same steps for a URL that is already parsed.
Account parse(const QUrl& url, const Clock& clock = {});

} // namespace OTPAuthParser
} // namespace kestrow
