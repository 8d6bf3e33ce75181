/*
 * Writes words so that a shell reads them back unchanged, and names so that a terminal shows them
 * without acting on them. The two jobs are separate: displayText() neither quotes for a shell nor
 * doubles backslashes, so its result is for reading only and cannot be turned back into the
 * original.
 */
#include "cli/ShellText.h"

#include "core/ShellWords.h"
#include "core/Text.h"

#include <algorithm>

namespace kestrow::ShellText {

namespace {

bool isPlainWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    // Only ASCII letters and digits count, so a word with an accented letter is quoted, as is one
    // with a blank, $, * or ~.
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           QStringView(u"_-./:=@%+,").contains(c);
}

bool needsEscape(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString escapeFor(char32_t c)
{
    switch (c) {
    case U'\n':
        return QStringLiteral("\\n");
    case U'\r':
        return QStringLiteral("\\r");
    case U'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    // Zero-filled to two digits: 0x7 gives \x07.
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
}

} // namespace

QString quoteIfNeeded(QStringView text)
{
    // An empty word left bare would vanish from the command line and shift the arguments after it.
    if (text.isEmpty())
        return QStringLiteral("''");
    for (const QChar c : text) {
        if (!isPlainWordCharacter(c))
            return quote(text);
    }
    return text.toString();
}

QString joinCommandLine(const QStringList& words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& word : words)
        quoted.append(quoteIfNeeded(word));
    return quoted.join(QLatin1Char(' '));
}

namespace {

// Printable ASCII needs no escape: most names and paths are made of nothing else.
bool isPrintableAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

QString escapedText(QStringView text)
{
    QString result;
    result.reserve(text.size());
    // Working on whole code points lets needsEscape() judge a character beyond U+FFFF by its own
    // category, not by its surrogate halves.
    for (const char32_t c : text.toUcs4()) {
        if (needsEscape(c))
            result.append(escapeFor(c));
        else if (c < 0x10000 && !QChar::isSurrogate(c))
            result.append(QChar(char16_t(c)));
        else
            result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

} // namespace

QString displayText(QStringView text)
{
    return isPrintableAscii(text) ? text.toString() : escapedText(text);
}

QString displayText(const QString& text)
{
    return isPrintableAscii(text) ? text : escapedText(text);
}

QString exportLine(const QString& name, QStringView value)
{
    // The name goes in unquoted, so the caller must pass a valid variable name.
    return QStringLiteral("export ") + name + QLatin1Char('=') + quote(value);
}

} // namespace kestrow::ShellText
