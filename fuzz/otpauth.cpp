// otpauth URIs from QR codes and the clipboard: parsing gives an account or an OTPAuthError, and
// whatever account comes out can be coded, stored and asked for a code.
#include "core/Account.h"
#include "core/OTPAuthParser.h"
#include "core/OTPGenerator.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const kestrow::Account account =
            kestrow::OTPAuthParser::parse(text, [] { return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); });
        const QString code =
            account.type == kestrow::OTPType::totp
                ? kestrow::OTPGenerator::generateTOTP(account.secret, account.createdAt, account.digits,
                                                      account.algorithm, account.period)
                : kestrow::OTPGenerator::generateHOTP(account.secret, account.counter, account.digits,
                                                      account.algorithm);
        if (!code.isEmpty() && code.size() < account.digits)
            std::abort();
        try {
            if (!(kestrow::Account::fromJson(account.toJson()).secret == account.secret))
                std::abort();
        } catch (const kestrow::AccountEncodingError&) {
            // A NaN or infinite period is refused when written, by design.
        }
    } catch (const kestrow::OTPAuthError&) {}
    return 0;
}
