/*
 * Turns integers, ids and strings into one byte form and reads them back. No type or field name is
 * written, so a reader has to make the matching calls in the writer's order and with the same
 * widths. Every read goes through take(), which checks the length and moves the position. The
 * reader is stricter about strings: it refuses empty text and control or format characters, which
 * the writer puts out unchecked.
 */
#include "remote/internal/CanonicalBytes.h"

#include "bridge/RemoteJITApprovalNormalization.h"
#include "core/StrictUtf8.h"

#include <limits>

namespace kestrow::internal {

namespace {
using Code = RemoteJITApprovalValidationErrorCode;

[[noreturn]] void fail(Code code)
{
    throw RemoteJITApprovalValidationError(code);
}

// Takes at most 8 bytes; more would push the first ones out. The unsigned cast stops a byte such
// as 0x80 from spreading its sign over the bytes already gathered.
std::uint64_t bigEndian(QByteArrayView bytes)
{
    std::uint64_t value = 0;
    for (const char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}
} // namespace

void CanonicalByteWriter::u16(std::uint16_t value)
{
    u8(std::uint8_t(value >> 8));
    u8(std::uint8_t(value));
}

void CanonicalByteWriter::u32(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        u8(std::uint8_t(value >> shift));
}

void CanonicalByteWriter::i64(std::int64_t value)
{
    // Shifting the unsigned bits gives two's complement: -1 goes out as eight 0xff bytes.
    const auto bits = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        u8(std::uint8_t(bits >> shift));
}

void CanonicalByteWriter::uuid(const QUuid& id)
{
    m_bytes.append(id.toRfc4122());
}

void CanonicalByteWriter::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (std::uint64_t(utf8.size()) > std::numeric_limits<std::uint32_t>::max())
        fail(Code::oversized);
    // The count is in UTF-8 bytes, not characters: "é" gives 00 00 00 02 c3 a9.
    u32(std::uint32_t(utf8.size()));
    m_bytes.append(utf8);
}

void CanonicalByteWriter::optionalString(const std::optional<QString>& text)
{
    if (!text) {
        u8(0);
        return;
    }
    u8(1);
    string(*text);
}

QByteArrayView CanonicalByteReader::take(qsizetype length)
{
    // The result is a view into the input, so the input has to outlive it.
    if (length < 0 || remaining() < length)
        fail(Code::invalidLength);
    const QByteArrayView bytes = m_input.sliced(m_position, length);
    m_position += length;
    return bytes;
}

std::uint8_t CanonicalByteReader::u8()
{
    return std::uint8_t(bigEndian(take(1)));
}

std::uint16_t CanonicalByteReader::u16()
{
    return std::uint16_t(bigEndian(take(2)));
}

std::uint32_t CanonicalByteReader::u32()
{
    return std::uint32_t(bigEndian(take(4)));
}

std::int64_t CanonicalByteReader::i64()
{
    return static_cast<std::int64_t>(bigEndian(take(8)));
}

QUuid CanonicalByteReader::uuid()
{
    return QUuid::fromRfc4122(take(16));
}

QByteArray CanonicalByteReader::fixed(qsizetype length)
{
    return take(length).toByteArray();
}

QString CanonicalByteReader::string(qsizetype limit)
{
    const std::uint32_t count = u32();
    // Tested before take(), so a huge count is reported as oversized even when few bytes are left.
    if (std::uint64_t(count) > std::uint64_t(limit))
        fail(Code::oversized);
    if (count == 0)
        fail(Code::invalidString);
    const QByteArrayView bytes = take(qsizetype(count));
    std::optional<QString> text = kestrow::text::strictDecode(bytes);
    if (!text || RemoteJITApprovalNormalization::containsControlOrFormatScalar(*text))
        fail(Code::invalidString);
    return std::move(*text);
}

std::optional<QString> CanonicalByteReader::optionalString(qsizetype limit)
{
    switch (u8()) {
    case 0:
        return std::nullopt;
    case 1:
        return string(limit);
    // A flag of 2 is refused rather than read as present, so one value keeps one byte form.
    default:
        fail(Code::nonCanonical);
    }
}

} // namespace kestrow::internal
