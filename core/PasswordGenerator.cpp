/*
 * Runs the shared generateWith template with crypto::randomUniform as its source of draws, so the
 * pool and the empty results are decided in one place.
 */
#include "core/PasswordGenerator.h"

#include "platform/Crypto.h"

namespace kestrow::PasswordGenerator {

QString generate(std::int64_t length, bool includeUppercase, bool includeLowercase, bool includeNumbers,
                 bool includeSymbols)
{
    return generateWith([](std::uint32_t bound) { return crypto::randomUniform(bound); }, length, includeUppercase,
                        includeLowercase, includeNumbers, includeSymbols);
}

} // namespace kestrow::PasswordGenerator
