#include "platform/FrameWriter.h"

#include <cstring>

namespace kestrow {

QByteArray FrameWriter::encode(QByteArrayView payload, std::uint32_t maxFrameLength)
{
    QByteArray out;
    append(out, payload, maxFrameLength);
    return out;
}

void FrameWriter::append(QByteArray& out, QByteArrayView payload, std::uint32_t maxFrameLength)
{
    if (payload.size() > qsizetype(maxFrameLength))
        throw FrameError(FrameErrorCode::frameTooLarge);
    const auto length = std::uint32_t(payload.size());
    const char header[kFrameHeaderLength] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    if (out.isEmpty()) {
        // The common case, one frame into an empty buffer: one allocation, no growth.
        out.resize(kFrameHeaderLength + payload.size());
        std::memcpy(out.data(), header, kFrameHeaderLength);
        if (!payload.isEmpty())
            std::memcpy(out.data() + kFrameHeaderLength, payload.data(), size_t(payload.size()));
        return;
    }
    out.reserve(out.size() + kFrameHeaderLength + payload.size());
    out.append(header, kFrameHeaderLength);
    out.append(payload);
}

} // namespace kestrow
