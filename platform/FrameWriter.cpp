#include "platform/FrameWriter.h"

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
    out.reserve(out.size() + kFrameHeaderLength + payload.size());
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    out.append(payload);
}

} // namespace kestrow
