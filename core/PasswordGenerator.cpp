#include "core/PasswordGenerator.h"

#include "platform/Crypto.h"

#include <QByteArray>

namespace kestrow::PasswordGenerator {

QString generate(std::int64_t length, bool includeUppercase, bool includeLowercase,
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
        password.append(QLatin1Char(pool.at(crypto::randomUniform(poolSize))));
    return password;
}

} // namespace kestrow::PasswordGenerator
