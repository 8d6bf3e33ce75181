#include "bridge/AuditCommandLine.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrow::AuditCommandLine {

namespace {

// One word of the line: where it stands, and its text once the shell has taken the quotes off.
struct Word {
    qsizetype start = 0;
    qsizetype end = 0;
    QString value;
};

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QList<Word> splitWords(const QString& line)
{
    QList<Word> words;
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (i < size) {
        while (i < size && isBlank(line.at(i)))
            ++i;
        if (i >= size)
            break;
        Word word;
        word.start = i;
        while (i < size && !isBlank(line.at(i))) {
            const QChar c = line.at(i);
            if (c == u'\'') {
                const qsizetype close = line.indexOf(u'\'', i + 1);
                const qsizetype stop = close < 0 ? size : close;
                word.value += line.mid(i + 1, stop - i - 1);
                i = close < 0 ? size : close + 1;
            } else if (c == u'"') {
                ++i;
                while (i < size && line.at(i) != u'"') {
                    if (line.at(i) == u'\\' && i + 1 < size && QStringView(u"$`\"\\\n").contains(line.at(i + 1)))
                        ++i;
                    word.value += line.at(i);
                    ++i;
                }
                ++i; // the closing quote
            } else if (c == u'\\' && i + 1 < size) {
                word.value += line.at(i + 1);
                i += 2;
            } else {
                word.value += c;
                ++i;
            }
        }
        word.end = std::min(i, size);
        words.append(word);
    }
    return words;
}

bool isPlain(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           QStringView(u"_-./:=@%+,*").contains(c);
}

QString shellWord(const QString& value)
{
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), isPlain))
        return value;
    QString quoted = value;
    quoted.replace(u'\'', QStringLiteral("'\"'\"'"));
    return u'\'' + quoted + u'\'';
}

bool isSecretOption(const QString& option)
{
    static const QStringList options{QStringLiteral("--password"),      QStringLiteral("--passwd"),
                                     QStringLiteral("--token"),         QStringLiteral("--secret"),
                                     QStringLiteral("--api-key"),       QStringLiteral("--access-token"),
                                     QStringLiteral("--client-secret"), QStringLiteral("-p")};
    return options.contains(option);
}

bool isSecretName(const QString& name)
{
    static const QRegularExpression secret(
        QStringLiteral(
            "PASSWORD|PASSWD|PASSPHRASE|SECRET|TOKEN|CREDENTIAL|API_?KEY|PRIVATE_KEY|ACCESS_KEY|_KEY$|_PASS$"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

bool isAuthScheme(const QString& word)
{
    static const QStringList schemes{QStringLiteral("basic"), QStringLiteral("bearer"), QStringLiteral("digest"),
                                     QStringLiteral("negotiate"), QStringLiteral("token")};
    return schemes.contains(word.toLower());
}

// The header's value masked, its scheme kept; nullopt when the word carries no such header.
// `valueFollows` is set when the header's value is in the words after this one.
std::optional<QString> maskedHeader(const QString& word, bool& valueFollows)
{
    // The pattern needs the header's colon; most words have none, and are passed over before
    // any pattern runs.
    if (!word.contains(u':'))
        return std::nullopt;
    static const QRegularExpression header(QStringLiteral("(?:^|[^A-Za-z-])(?:proxy-)?authorization:[ \\t]*"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = header.match(word);
    if (!match.hasMatch())
        return std::nullopt;
    const QString kept = word.first(match.capturedEnd());
    const QString value = word.mid(match.capturedEnd());
    if (value.isEmpty()) {
        valueFollows = true;
        return word;
    }
    const qsizetype blank = value.indexOf(u' ');
    if (blank > 0 && isAuthScheme(value.first(blank)))
        return kept + value.first(blank + 1) + kMask;
    return kept + kMask;
}

QString maskedUserInfo(QString word)
{
    if (!word.contains(QLatin1StringView("://")) || !word.contains(u'@'))
        return word;
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]+@"));
    return word.replace(userInfo, QStringLiteral("\\1") + kMask + u'@');
}

// The NAME of a shell assignment "NAME=value" (a letter or "_", then letters, digits and "_",
// up to the first "="), or none for any other word.
std::optional<QStringView> assignedName(const QString& word)
{
    const qsizetype equals = word.indexOf(u'=');
    if (equals <= 0)
        return std::nullopt;
    const QStringView name = QStringView(word).first(equals);
    const auto isLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
    if (!isLetter(name.front().unicode()))
        return std::nullopt;
    for (const QChar c : name)
        if (!isLetter(c.unicode()) && !(c >= u'0' && c <= u'9'))
            return std::nullopt;
    return name;
}

} // namespace

QString masked(const QString& commandLine)
{
    const QList<Word> words = splitWords(commandLine);
    QString result;
    qsizetype copied = 0;
    enum class Next { asIs, secret, headerValue } next = Next::asIs;
    for (const Word& word : words) {
        QString value = word.value;
        const Next now = std::exchange(next, Next::asIs);
        bool valueFollows = false;
        if (now == Next::secret) {
            value = kMask;
        } else if (now == Next::headerValue) {
            if (isAuthScheme(value))
                next = Next::secret;
            else
                value = kMask;
        } else if (isSecretOption(value)) {
            next = Next::secret;
        } else if (const qsizetype equals = value.indexOf(u'=');
                   value.startsWith(u'-') && equals > 0 && isSecretOption(value.first(equals))) {
            value = value.first(equals + 1) + kMask;
        } else if (const auto header = maskedHeader(value, valueFollows)) {
            value = *header;
            if (valueFollows)
                next = Next::headerValue;
        } else if (const auto name = assignedName(value); name && isSecretName(name->toString())) {
            value = name->toString() + u'=' + kMask;
        }
        value = maskedUserInfo(value);
        if (value == word.value)
            continue;
        result += QStringView(commandLine).sliced(copied, word.start - copied);
        result += shellWord(value);
        copied = word.end;
    }
    result += QStringView(commandLine).sliced(copied);
    return result;
}

} // namespace kestrow::AuditCommandLine
