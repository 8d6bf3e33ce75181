// `.env` file bytes through the workspace env file parser: it never fails, and every entry it
// returns has a non-empty key without line breaks.
#include "core/EnvFileParser.h"
#include "core/Text.h"

#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    // The file reader's decoding: invalid UTF-8 is refused before parsing, so only valid text
    // reaches the parser there; the parser itself is also fed the lossy decoding.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString strict = decoder.decode(bytes);
    const QString lossy = decoder.hasError() ? QString::fromUtf8(bytes) : strict;
    for (const auto& entry : EnvFileParser::parse(lossy)) {
        if (entry.key.isEmpty())
            std::abort();
        for (const QChar c : entry.key) {
            if (text::isNewline(c.unicode()))
                std::abort();
        }
    }
    return 0;
}
