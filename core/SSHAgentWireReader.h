#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrow {

// OpenSSH's ssh-agent refuses any message longer than this (AGENT_MAX_LEN), and so do we: no
// real request comes near it, and it bounds what one peer can make the agent hold.
inline constexpr std::uint32_t kSSHAgentMaxMessageLength = 256 * 1024;

// The one reader of SSH wire data (uint32 big-endian, strings with a uint32 length prefix).
// Every read checks the length against the bytes actually present before it copies anything, so
// a forged length never allocates; a read that fails returns nothing and leaves the position
// where it was.
class SSHAgentWireReader final {
public:
    // The reader only views the bytes; they must outlive it.
    explicit SSHAgentWireReader(QByteArrayView bytes) noexcept : m_bytes(bytes) {}
    explicit SSHAgentWireReader(QByteArray&&) = delete;

    qsizetype position() const noexcept { return m_position; }
    qsizetype remaining() const noexcept { return m_bytes.size() - m_position; }
    bool atEnd() const noexcept { return remaining() == 0; }

    std::optional<std::uint8_t> readByte() noexcept;
    std::optional<std::uint32_t> readUInt32() noexcept;
    // A length-prefixed string of arbitrary bytes, copied out.
    std::optional<QByteArray> readString();
    // A length-prefixed string that must be valid UTF-8 without NUL characters: names and
    // comments are text, and a NUL would let two different names print alike.
    std::optional<QString> readText();
    // Everything not yet read, copied out; the reader is then at its end.
    QByteArray readRest();

private:
    // The bytes of a length-prefixed string, without copying; position unchanged.
    std::optional<QByteArrayView> peekString() const noexcept;

    QByteArrayView m_bytes;
    qsizetype m_position = 0;
};

// Writers of the same primitives.
void appendSSHUInt32(QByteArray& buffer, std::uint32_t value);
// The string form of `bytes`: a uint32 length, then the bytes.
void appendSSHString(QByteArray& buffer, QByteArrayView bytes);

} // namespace kestrow
