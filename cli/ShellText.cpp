#include "cli/ShellText.h"

#include "core/Text.h"

#include <QRegularExpression>

namespace kestrow::ShellText {

namespace {

bool isPlainWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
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
    case U'\n': return QStringLiteral("\\n");
    case U'\r': return QStringLiteral("\\r");
    case U'\t': return QStringLiteral("\\t");
    default: break;
    }
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
}

} // namespace

QString quote(QStringView text)
{
    QString result = text.toString();
    result.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + result + QLatin1Char('\'');
}

QString quoteIfNeeded(QStringView text)
{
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

QString secretVariableName(QStringView name)
{
    const QString trimmed = text::trimmed(name);
    QString mapped;
    mapped.reserve(trimmed.size());
    for (const char32_t c : trimmed.toUcs4()) {
        if (c == U'_' || QChar::isLetterOrNumber(c) || QChar::isMark(c))
            mapped.append(QString::fromUcs4(&c, 1));
        else
            mapped.append(QLatin1Char('_'));
    }
    static const QRegularExpression underscores(QStringLiteral("_+"));
    mapped.replace(underscores, QStringLiteral("_"));
    while (mapped.startsWith(QLatin1Char('_')))
        mapped.remove(0, 1);
    while (mapped.endsWith(QLatin1Char('_')))
        mapped.chop(1);
    if (mapped.isEmpty())
        return QStringLiteral("KESTROW_SECRET");
    if (QChar::isDigit(mapped.toUcs4().front()))
        mapped.prepend(QLatin1Char('_'));
    return mapped;
}

bool isPortableVariableName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
        const bool digit = u >= u'0' && u <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

QString displayText(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (needsEscape(c))
            result.append(escapeFor(c));
        else
            result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

QString exportLine(const QString& name, QStringView value)
{
    return QStringLiteral("export ") + name + QLatin1Char('=') + quote(value);
}

} // namespace kestrow::ShellText
