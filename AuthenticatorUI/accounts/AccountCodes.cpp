/*
 * Picks the code an account shows and computes how its countdown looks and reads, keeping no state
 * between calls. The countdown values build on each other: remainingSeconds yields the seconds
 * left, countdownProgress turns them into a share of the period, and the colour and the spoken
 * value are chosen from that share. Odd numbers such as NaN get a fixed answer instead of
 * spreading.
 */
#include "AuthenticatorUI/accounts/AccountCodes.h"

#include "core/OTPGenerator.h"

#include <algorithm>
#include <cmath>

namespace kestrow::accounts {

QString currentCode(const Account& account, const QDateTime& date)
{
    // The same range the otpauth parser admits: a stored account outside it shows no code
    // rather than a "0" or an eleven-digit one.
    if (account.digits < kMinCodeDigits || account.digits > kMaxCodeDigits)
        return QString();
    if (account.type == OTPType::hotp)
        return OTPGenerator::generateHOTP(account.secret, account.counter, account.digits, account.algorithm);
    return OTPGenerator::generateTOTP(account.secret, date, account.digits, account.algorithm, account.period);
}

double remainingSeconds(double secondsSince1970, double period)
{
    if (!std::isfinite(period) || !(period > 0))
        return 0;
    // With a period of 30, second 59 gives a next step of 60 and 1 second left; second 60 gives
    // 90, so the full 30.
    const double next = (std::floor(secondsSince1970 / period) + 1) * period;
    const double remaining = std::min(next - secondsSince1970, period);
    return std::isnan(remaining) || remaining < 0 ? 0 : remaining;
}

int wholeSeconds(double remaining)
{
    // The upper bound keeps the value inside int's range, where the cast is defined.
    return std::isfinite(remaining) ? static_cast<int>(std::trunc(std::clamp(remaining, 0.0, 1e9))) : 0;
}

bool showsCountdown(const Account& account)
{
    return account.type == OTPType::totp;
}

double countdownProgress(double remaining, double period)
{
    const double progress = remaining / period;
    if (std::isnan(progress))
        return 1; // 0 ÷ 0: a period of 0 draws the full ring, as any other ratio over 1 does
    return std::clamp(progress, 0.0, 1.0);
}

QString countdownColorToken(double progress)
{
    // Both bounds are exclusive: 15 of 30 seconds is already "warning", and 6 of 30 is "danger".
    if (progress > 0.5)
        return QStringLiteral("success");
    if (progress > 0.2)
        return QStringLiteral("warning");
    return QStringLiteral("danger");
}

QString countdownAccessibilityValue(double progress, std::optional<int> secondsRemaining)
{
    if (secondsRemaining)
        return QStringLiteral("%1 seconds").arg(*secondsRemaining);
    const double clamped = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0);
    return QStringLiteral("%1 percent").arg(static_cast<int>(std::trunc(clamped * 100)));
}

QString spokenCode(const QString& code)
{
    if (code.size() != 6)
        return code;
    return code.left(3) + QLatin1Char(' ') + code.right(3);
}

} // namespace kestrow::accounts
