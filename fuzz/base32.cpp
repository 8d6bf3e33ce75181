// Base32 text as users paste it: decoding either fails with the offending character or gives
// bytes, and encoding those bytes decodes back to them.
#include "core/Base32.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QByteArray bytes = kestrow::Base32::decode(text);
        if (kestrow::Base32::decode(kestrow::Base32::encode(bytes)) != bytes)
            std::abort();
    } catch (const kestrow::Base32Error& error) {
        if (error.character().isEmpty())
            std::abort();
    }
    // The raw input as key bytes round-trips too.
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (kestrow::Base32::decode(kestrow::Base32::encode(raw)) != raw)
        std::abort();
    return 0;
}
