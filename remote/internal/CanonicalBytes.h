#pragma once

#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow::internal {

// Big-endian, unpadded writes of the canonical coding.
class CanonicalByteWriter final {
public:
    void u8(std::uint8_t value) { m_bytes.append(char(value)); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void i64(std::int64_t value);
    void uuid(const QUuid& id);
    void fixed(QByteArrayView bytes) { m_bytes.append(bytes); }
    // A u32 count then the UTF-8 bytes; oversized beyond what a u32 can count.
    void string(const QString& text);
    void optionalString(const std::optional<QString>& text);

    const QByteArray& bytes() const { return m_bytes; }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Reads from the front of the input. A read that finds too few bytes left throws invalidLength
// and does not move; every count is checked against its limit before anything is copied.
class CanonicalByteReader final {
public:
    explicit CanonicalByteReader(QByteArrayView input) : m_input(input) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int64_t i64();
    QUuid uuid();
    QByteArray fixed(qsizetype length);
    // Count over `limit`: oversized; zero: invalidString; not UTF-8 or holding a Cc/Cf scalar:
    // invalidString.
    QString string(qsizetype limit);
    // Flag 0: absent, 1: a string, anything else nonCanonical.
    std::optional<QString> optionalString(qsizetype limit);

    qsizetype remaining() const { return m_input.size() - m_position; }

private:
    QByteArrayView take(qsizetype length);

    QByteArrayView m_input;
    qsizetype m_position = 0;
};

} // namespace kestrow::internal
