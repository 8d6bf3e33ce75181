/*
 * Cleans recorded text before it is stored. sanitizedValue() returns plain ASCII early, merely cut
 * to the limit; other text is trimmed, stripped and cut by graphemes, in that order.
 * sanitizedOrEmpty() turns an absent result into an empty string.
 */
#include "activity/internal/ActivityText.h"

#include "core/Text.h"

namespace kestrow::activityText {

namespace {

bool isControl(char32_t scalar)
{
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Printable ASCII without a blank at either end: the form nearly every recorded text has, for
// which the rule changes nothing but the length.
bool isPlainAscii(QStringView text)
{
    // Refusing empty text here sends it down the trimming path, where it becomes absent.
    if (text.isEmpty() || text.front() == u' ' || text.back() == u' ')
        return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

} // namespace

QString removingControlCharacters(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text.at(i).unicode();
        qsizetype width = 1;
        // A pair is judged as one scalar, since format characters also exist above U+FFFF. An
        // unpaired surrogate is judged alone and kept, its category being neither of the two.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (!isControl(scalar))
            out.append(text.mid(i, width));
        i += width - 1;
    }
    return out;
}

std::optional<QString> sanitizedValue(const std::optional<QString>& value, qsizetype limit)
{
    if (!value)
        return std::nullopt;
    // In this range one UTF-16 unit is one user-perceived character, so size() and left() can
    // count for graphemePrefix().
    if (isPlainAscii(*value))
        return value->size() <= limit ? *value : value->left(limit);
    const QString trimmed = text::trimmed(*value);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString cleaned = removingControlCharacters(trimmed);
    if (cleaned.isEmpty())
        return std::nullopt;
    return text::graphemePrefix(cleaned, limit);
}

QString sanitizedOrEmpty(const QString& value, qsizetype limit)
{
    return sanitizedValue(value, limit).value_or(QString());
}

} // namespace kestrow::activityText
