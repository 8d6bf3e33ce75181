#include "core/StrictUtf8.h"

#include <QStringDecoder>

namespace kestrow::text {

std::optional<QString> strictDecode(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    // An odd byte count is never UTF-16; the decoder would keep the last byte for a next call.
    if ((encoding == QStringConverter::Utf16BE || encoding == QStringConverter::Utf16LE) && bytes.size() % 2 != 0)
        return std::nullopt;
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace kestrow::text
