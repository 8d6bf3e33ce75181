#pragma once

#include "platform/FrameReader.h"

#include <QByteArray>
#include <QByteArrayView>

namespace kestrow {

// Writes the frames FrameReader reads: a 4-byte big-endian payload length, then the payload.
class FrameWriter final {
public:
    // The framed bytes of one payload. Throws FrameError(frameTooLarge) when the payload exceeds
    // `maxFrameLength`, so we never send what a conforming peer must refuse.
    static QByteArray encode(QByteArrayView payload, std::uint32_t maxFrameLength = kMaxClientFrameLength);
    // Appends the framed payload to `out`.
    static void append(QByteArray& out, QByteArrayView payload, std::uint32_t maxFrameLength = kMaxClientFrameLength);
    // Writes the header of a payload of `length` bytes at `to` (kFrameHeaderLength bytes).
    static void writeHeader(char* to, std::uint32_t length) noexcept;
};

} // namespace kestrow
