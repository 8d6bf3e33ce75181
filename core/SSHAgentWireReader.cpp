#include "core/SSHAgentWireReader.h"

#include <QStringDecoder>

#include <limits>

namespace kestrow {

namespace {

std::uint32_t bigEndianUInt32(const char* data) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    // Stateless: a sequence cut off at the end is an error, not a wait for more bytes. A
    // byte-order mark is kept as a character rather than skipped, so the text is the bytes.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::uint8_t> SSHAgentWireReader::readByte() noexcept
{
    if (remaining() < 1)
        return std::nullopt;
    return static_cast<std::uint8_t>(m_bytes[m_position++]);
}

std::optional<std::uint32_t> SSHAgentWireReader::readUInt32() noexcept
{
    if (remaining() < 4)
        return std::nullopt;
    const std::uint32_t value = bigEndianUInt32(m_bytes.data() + m_position);
    m_position += 4;
    return value;
}

std::optional<QByteArrayView> SSHAgentWireReader::peekString() const noexcept
{
    if (remaining() < 4)
        return std::nullopt;
    const std::uint32_t length = bigEndianUInt32(m_bytes.data() + m_position);
    // Compared in 64 bits against what is present: a length near 2^32 cannot wrap.
    if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(remaining() - 4))
        return std::nullopt;
    return m_bytes.sliced(m_position + 4, static_cast<qsizetype>(length));
}

std::optional<QByteArray> SSHAgentWireReader::readString()
{
    const auto bytes = peekString();
    if (!bytes)
        return std::nullopt;
    m_position += 4 + bytes->size();
    return bytes->toByteArray();
}

std::optional<QString> SSHAgentWireReader::readText()
{
    const auto bytes = peekString();
    if (!bytes || bytes->contains('\0'))
        return std::nullopt;
    auto text = strictUtf8(*bytes);
    if (!text)
        return std::nullopt;
    m_position += 4 + bytes->size();
    return text;
}

QByteArray SSHAgentWireReader::readRest()
{
    QByteArray rest = m_bytes.sliced(m_position).toByteArray();
    m_position = m_bytes.size();
    return rest;
}

void appendSSHUInt32(QByteArray& buffer, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    buffer.append(bytes, 4);
}

void appendSSHString(QByteArray& buffer, QByteArrayView bytes)
{
    // Lengths are uint32 on the wire; the agent never builds a string of 4 GiB.
    Q_ASSERT(static_cast<std::uint64_t>(bytes.size()) <= std::numeric_limits<std::uint32_t>::max());
    appendSSHUInt32(buffer, static_cast<std::uint32_t>(bytes.size()));
    buffer.append(bytes);
}

} // namespace kestrow
