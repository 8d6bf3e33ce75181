#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringConverter>

#include <optional>

namespace kestrow::text {

// The text of well-formed bytes in `encoding`, or none: a value that is not text is refused,
// never shown half-repaired with replacement characters.
std::optional<QString> strictDecode(QByteArrayView bytes, QStringConverter::Encoding encoding = QStringConverter::Utf8);

} // namespace kestrow::text
