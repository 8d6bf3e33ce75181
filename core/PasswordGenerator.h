#pragma once

#include <QByteArray>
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
QString generate(std::int64_t length, bool includeUppercase, bool includeLowercase, bool includeNumbers,
                 bool includeSymbols);

// The same with another CSPRNG: `uniform(n)` is a uniform draw from [0, n). For programs that must
// not load OpenSSL (the command-line tool draws from the kernel through Qt Core).
template <typename Uniform>
QString generateWith(Uniform&& uniform, std::int64_t length, bool includeUppercase, bool includeLowercase,
                     bool includeNumbers, bool includeSymbols)
{
    QByteArray pool;
    if (includeLowercase)
        pool.append(kLowercase);
    if (includeUppercase)
        pool.append(kUppercase);
    if (includeNumbers)
        pool.append(kNumbers);
    if (includeSymbols)
        pool.append(kSymbols);
    if (pool.isEmpty() || length <= 0)
        return {};
    QString password;
    password.reserve(static_cast<qsizetype>(length));
    const auto poolSize = static_cast<std::uint32_t>(pool.size());
    for (std::int64_t i = 0; i < length; ++i)
        password.append(QLatin1Char(pool.at(static_cast<qsizetype>(uniform(poolSize)))));
    return password;
}

} // namespace PasswordGenerator
} // namespace kestrow
