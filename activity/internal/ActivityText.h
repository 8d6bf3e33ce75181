#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The text rules every agent activity record applies when it is built: trimmed of Unicode
// White_Space, stripped of control characters (general categories Cc and Cf) and cut to a number
// of user-perceived characters.
namespace kestrow::activityText {

// The text without any Unicode scalar of category Cc or Cf.
QString removingControlCharacters(QStringView text);

// Absent stays absent; trimmed, then stripped of control characters, then cut to `limit`
// user-perceived characters; absent when nothing is left after either step. Not trimmed again.
std::optional<QString> sanitizedValue(const std::optional<QString>& value, qsizetype limit);

// The same rule for a text that must stay present: the empty text where the rule gives none.
QString sanitizedOrEmpty(const QString& value, qsizetype limit);

} // namespace kestrow::activityText
