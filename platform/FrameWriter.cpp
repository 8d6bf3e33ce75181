/*
 * Puts a length header in front of a payload; encode() hands append() an empty buffer, so it takes
 * the single-allocation path.
 */
#include "platform/FrameWriter.h"

#include <cstring>

namespace kestrow {

QByteArray FrameWriter::encode(QByteArrayView payload, std::uint32_t maxFrameLength)
{
    QByteArray out;
    append(out, payload, maxFrameLength);
    return out;
}

void FrameWriter::writeHeader(char* to, std::uint32_t length) noexcept
{
    // Each cast keeps the low eight bits: 300 (0x12C) becomes 0, 0, 1, 0x2C.
    to[0] = char(length >> 24);
    to[1] = char(length >> 16);
    to[2] = char(length >> 8);
    to[3] = char(length);
}

void FrameWriter::append(QByteArray& out, QByteArrayView payload, std::uint32_t maxFrameLength)
{
    // Checked before out is touched, so a refused payload leaves it unchanged; the bound also
    // keeps the 32-bit cast below lossless.
    if (payload.size() > qsizetype(maxFrameLength))
        throw FrameError(FrameErrorCode::frameTooLarge);
    char header[kFrameHeaderLength];
    writeHeader(header, std::uint32_t(payload.size()));
    if (out.isEmpty()) {
        // The common case, one frame into an empty buffer: one allocation, no growth.
        out.resize(kFrameHeaderLength + payload.size());
        std::memcpy(out.data(), header, kFrameHeaderLength);
        // An empty view may hold a null pointer, which memcpy must not get.
        if (!payload.isEmpty())
            std::memcpy(out.data() + kFrameHeaderLength, payload.data(), size_t(payload.size()));
        return;
    }
    // payload must not view out's own bytes: reserving may move them.
    out.reserve(out.size() + kFrameHeaderLength + payload.size());
    out.append(header, kFrameHeaderLength);
    out.append(payload);
}

} // namespace kestrow
