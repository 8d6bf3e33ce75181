#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace kestrow {

// The largest frame a local RPC client may send the server (its calls, its answers to the
// server's callback): 1 MiB. Requests are small documents, and this is input from a peer we do
// not trust, so the bound is tight: it caps what one connection can make the server buffer.
inline constexpr std::uint32_t kMaxClientFrameLength = 1u << 20;

// The largest frame the server may send a client (its replies, its callback calls): 64 MiB. A
// list reply carries about 310 bytes per item, base64 adding a third, so a vault of 10,000
// items answers with a frame of about 4.2 MB; this holds one of 50,000 items (about 21 MB)
// three times over.
inline constexpr std::uint32_t kMaxServerFrameLength = 64u << 20;

// Bytes of the length prefix: a 4-byte unsigned big-endian count of the payload bytes.
inline constexpr qsizetype kFrameHeaderLength = 4;

enum class FrameErrorCode {
    frameTooLarge, // the announced length exceeds the reader's limit
};

class FrameError final : public CodedError<FrameErrorCode> {
public:
    explicit FrameError(FrameErrorCode code);
};

// Reassembles length-prefixed frames from a byte stream. Bytes arrive in any split (one read is
// never one message); only whole frames come out. A frame's length is checked as soon as its
// header is complete, before its payload is buffered, so a peer feeding the reader in bounded
// chunks and draining it after each makes it hold at most one maximal frame plus one chunk.
class FrameReader final {
public:
    explicit FrameReader(std::uint32_t maxFrameLength = kMaxClientFrameLength);

    // Appends received bytes. Throws FrameError(frameTooLarge) as soon as a header announces more
    // than the limit; the reader is then unusable (failed() is true) and the connection must close.
    void append(QByteArrayView bytes);

    // The payload of the next whole frame, or nullopt while it is incomplete; an incomplete frame
    // stays buffered untouched. Throws FrameError(frameTooLarge) when the next frame's header
    // announces more than the limit.
    std::optional<QByteArray> takeFrame();

    // Number of bytes held that belong to no frame taken yet.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }
    bool failed() const { return m_failed; }

    // Reads the payload length of a header; `header` must hold at least kFrameHeaderLength bytes.
    static std::uint32_t readLength(QByteArrayView header) noexcept;

private:
    void checkHeader();
    void compact();

    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the first unconsumed byte in m_buffer
    std::uint32_t m_maxFrameLength;
    bool m_failed = false;
};

} // namespace kestrow
