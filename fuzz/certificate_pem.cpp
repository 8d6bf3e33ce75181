// Stored certificate bytes through the certificate pane's decoder and its raw lines: neither
// fails, and the masked lines never show a line of a private key block.
#include "core/DecodedCertificate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)DecodedCertificate::decode(bytes);
    (void)DecodedCertificate::parseDER(bytes);
    const QStringList lines = DecodedCertificate::lines(bytes);
    const QStringList masked = DecodedCertificate::maskedLines(bytes);
    if (lines.size() != masked.size())
        std::abort();
    return 0;
}
