#pragma once

// Unsigned 64-bit integers above 2^63 - 1 in JSON, exactly. Qt's JSON numbers hold only qint64
// exactly, so between the bytes and Qt's JSON values such an integer travels as a marker text,
// and the bytes carry it as plain integer digits. Only a "counter" key's value is rewritten, so
// the same letters in any other text stay text.

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrow::json {

// The text standing in for an integer above 2^63 - 1 between the bytes and Qt's JSON values:
// a NUL character (which no written text holds unescaped), a tag, and the decimal digits.
QString exactUnsignedMarker(std::uint64_t value);
bool isExactUnsignedMarker(const QString& text);
// The integer a marker text stands for; none for any other text, or digits that do not name an
// integer from 2^63 up to 2^64 - 1.
std::optional<std::uint64_t> exactUnsignedFromMarker(const QString& text);
// The document's bytes with every marker text a "counter" key holds written as the integer's
// digits instead.
QByteArray writeExact(const QJsonDocument& document, QJsonDocument::JsonFormat format);
// The bytes with every integer literal above 2^63 - 1 that a "counter" key holds turned into its
// marker text, ready for QJsonDocument. Bytes that are not JSON pass through unchanged.
QByteArray markLargeCounters(const QByteArray& bytes);

} // namespace kestrow::json
