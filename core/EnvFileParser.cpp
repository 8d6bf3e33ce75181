#include "core/EnvFileParser.h"

#include "core/Text.h"
#include "platform/Files.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>

namespace kestrow::EnvFileParser {

namespace {

// One or more white-space characters and then "#". The Unicode option keeps \s matching the
// tab and every space separator, as the expression meant; lines hold no line breaks.
const QRegularExpression& inlineComment()
{
    // QRegularExpression is reentrant, not thread-safe: one compiled copy per thread.
    thread_local const QRegularExpression expression(QStringLiteral("\\s+#"),
                                                     QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// The text after an opening quote up to the next `quote`, or all of it when none follows.
QString quoted(QStringView afterQuote, QChar quote)
{
    const qsizetype closing = afterQuote.indexOf(quote);
    return (closing < 0 ? afterQuote : afterQuote.first(closing)).toString();
}

QString unquoted(const QString& rawValue)
{
    const QRegularExpressionMatch match = inlineComment().match(rawValue);
    if (!match.hasMatch())
        return rawValue;
    return text::trimmedWhitespace(QStringView(rawValue).first(match.capturedStart()));
}

QString keyOf(QStringView beforeEquals)
{
    QString key = text::trimmedWhitespace(beforeEquals);
    if (key.startsWith(u"export ") || key.startsWith(u"export\t"))
        key = text::trimmedWhitespace(QStringView(key).sliced(6));
    return key;
}

} // namespace

QList<Entry> parse(QStringView text)
{
    QList<Entry> entries;
    for (const QString& rawLine : text::splitLines(text)) {
        const QString line = text::trimmedWhitespace(rawLine);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        QString key = keyOf(QStringView(line).first(equals));
        if (key.isEmpty())
            continue;
        const QString rawValue = text::trimmedWhitespace(QStringView(line).sliced(equals + 1));
        QString value;
        if (rawValue.startsWith(u'"') || rawValue.startsWith(u'\''))
            value = quoted(QStringView(rawValue).sliced(1), rawValue.front());
        else
            value = unquoted(rawValue);
        entries.append(Entry{std::move(key), std::move(value)});
    }
    return entries;
}

QList<Entry> parseFile(const QString& path)
{
    const std::optional<QByteArray> bytes = files::readFileIfExists(path, kMaxFileSize);
    if (!bytes)
        throw FileError(FileErrorCode::readFailed, path, ENOENT);
    // Stateless: a sequence cut off at the end of the file is an error here, not a state kept
    // for bytes that never come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(*bytes);
    if (decoder.hasError())
        throw FileError(FileErrorCode::readFailed, path, EILSEQ);
    return parse(decoded);
}

} // namespace kestrow::EnvFileParser
