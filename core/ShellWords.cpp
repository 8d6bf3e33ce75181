/*
 * Turns free text into pieces a POSIX shell accepts: a variable name derived from an item's name,
 * a check for names used as they stand, and a quoted word.
 */
#include "core/ShellWords.h"

#include "core/Text.h"

#include <QRegularExpression>

namespace kestrow::shell {

namespace {

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

} // namespace

QString secretVariableName(QStringView name)
{
    const QString trimmed = text::trimmed(name);
    QString mapped;
    mapped.reserve(trimmed.size());
    for (const char32_t c : trimmed.toUcs4()) {
        if (c == U'_' || isAsciiAlphanumeric(c))
            mapped.append(QString::fromUcs4(&c, 1));
        else
            mapped.append(QLatin1Char('_'));
    }
    // The order of the steps from here matters: "42 / prod-db!" is now "42___prod_db_", collapses
    // to "42_prod_db_", loses its end underscore and gains one in front, giving "_42_prod_db".
    // Adding that prefix before the trimming would lose it again.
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

bool isVariableName(QStringView name)
{
    if (name.isEmpty())
        return false;
    // Code units are enough here, since surrogates fall outside the ASCII ranges and are refused.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
        const bool digit = u >= u'0' && u <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

QString quote(QStringView text)
{
    QString result = text.toString();
    // Runs before the outer quotes are added, which it would otherwise replace too. An empty text
    // still gives a word, two apostrophes.
    result.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + result + QLatin1Char('\'');
}

} // namespace kestrow::shell
