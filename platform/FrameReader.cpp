#include "platform/FrameReader.h"

#include "platform/RpcBuffers.h"

#include <algorithm>

namespace kestrow {

FrameError::FrameError(FrameErrorCode code) : CodedError(code, QStringLiteral("Frame exceeds the maximum length")) {}

FrameReader::FrameReader(std::uint32_t maxFrameLength) : m_maxFrameLength(maxFrameLength) {}

std::uint32_t FrameReader::readLength(QByteArrayView header) noexcept
{
    const auto byte = [&](qsizetype i) { return std::uint32_t(std::uint8_t(header[i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

void FrameReader::append(QByteArrayView bytes)
{
    if (m_failed)
        throw FrameError(FrameErrorCode::frameTooLarge);
    if (bytes.isEmpty())
        return;
    // Check each header before buffering the payload behind it, so an oversized frame is refused
    // with at most one header's worth of its bytes held. Bytes after a complete frame may contain
    // further headers; those are checked when the frame in front is taken.
    const qsizetype pending = bufferedBytes();
    if (pending < kFrameHeaderLength) {
        // Room for all of it at once (what one read brought, so bounded by the reader's chunk);
        // the bytes themselves go in only as their header allows.
        m_buffer.reserve(m_buffer.size() + bytes.size());
        const qsizetype headerPart = std::min<qsizetype>(kFrameHeaderLength - pending, bytes.size());
        m_buffer.append(bytes.first(headerPart));
        bytes = bytes.sliced(headerPart);
        checkHeader();
        if (bufferedBytes() == kFrameHeaderLength) {
            // The header is whole and within the bound: room for the whole frame now, so a large
            // one arriving in many reads is not copied each time the buffer would have grown.
            // Only address space: its pages are mapped as the bytes arrive.
            const std::uint32_t length = readLength(QByteArrayView(m_buffer).sliced(m_offset));
            m_buffer.reserve(m_buffer.size() + std::max<qsizetype>(qsizetype(length), bytes.size()));
        }
    }
    if (!bytes.isEmpty()) {
        // Headers of pipelined frames behind it are checked by takeFrame().
        const qsizetype at = m_buffer.size();
        if (RpcBuffers::roomAfterEnd(m_buffer) >= bytes.size())
            RpcBuffers::makeResident(m_buffer.data() + at, bytes.size());
        m_buffer.append(bytes);
    }
}

void FrameReader::checkHeader()
{
    if (bufferedBytes() < kFrameHeaderLength)
        return;
    const std::uint32_t length = readLength(QByteArrayView(m_buffer).sliced(m_offset));
    if (length > m_maxFrameLength) {
        m_failed = true;
        m_buffer.clear();
        m_offset = 0;
        throw FrameError(FrameErrorCode::frameTooLarge);
    }
}

std::optional<QByteArray> FrameReader::takeFrame()
{
    if (m_failed || bufferedBytes() < kFrameHeaderLength)
        return std::nullopt;
    checkHeader();
    const std::uint32_t length = readLength(QByteArrayView(m_buffer).sliced(m_offset));
    if (bufferedBytes() - kFrameHeaderLength < qsizetype(length))
        return std::nullopt;
    if (m_offset == 0 && m_buffer.size() == kFrameHeaderLength + qsizetype(length)) {
        // The buffer holds exactly this frame (one read brought one message): hand it over
        // rather than copy it.
        QByteArray payload = std::move(m_buffer);
        m_buffer = QByteArray();
        payload.remove(0, kFrameHeaderLength);
        return payload;
    }
    QByteArray payload = m_buffer.mid(m_offset + kFrameHeaderLength, qsizetype(length));
    m_offset += kFrameHeaderLength + qsizetype(length);
    compact();
    return payload;
}

void FrameReader::compact()
{
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 64 * 1024 && m_offset > m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

} // namespace kestrow
