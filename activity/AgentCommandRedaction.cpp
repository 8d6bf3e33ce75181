#include "activity/AgentCommandRedaction.h"

#include "activity/internal/ActivityText.h"
#include "core/Text.h"

#include <algorithm>
#include <array>

namespace kestrow::AgentCommandRedaction {

namespace {

constexpr qsizetype kArgumentLimit = 4096;
constexpr qsizetype kCommandLimit = 8192;

// Substrings of a normalised name that mark it sensitive.
constexpr std::array<QStringView, 15> kMarkers{
    u"password", u"passwd",     u"passphrase", u"token",      u"secret",     u"private-key", u"private_key", u"api-key",
    u"api_key",  u"apikey",     u"access-key", u"access_key", u"credential", u"seed",        u"otp",
};
// Whole words of a normalised name that mark it sensitive: too short to look for as substrings
// ("pass" is in "compass", "key" in "monkey").
constexpr std::array<QStringView, 11> kWords{
    u"pass", u"key", u"pwd", u"pw", u"pat", u"auth", u"passin", u"passout", u"cookie", u"authorization", u"bearer",
};
// Header names whose value is a credential although the name holds no marker.
constexpr std::array<QStringView, 4> kHeaders{u"authorization", u"proxy-authorization", u"cookie", u"set-cookie"};
// Schemes of an authorization header value, followed by the credential itself.
constexpr std::array<QStringView, 5> kAuthSchemes{u"bearer", u"basic", u"token", u"digest", u"negotiate"};

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

bool isTrimmedFromName(QChar c) { return c == u'-' || c == u'_' || c == u' ' || isQuote(c); }

QString normalizedName(QStringView name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isTrimmedFromName(name.at(begin)))
        ++begin;
    while (end > begin && isTrimmedFromName(name.at(end - 1)))
        --end;
    QString normal = name.mid(begin, end - begin).toString().toLower();
    normal.replace(u'_', u'-');
    return normal;
}

bool hasSensitiveWord(QStringView normal)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= normal.size(); ++i) {
        if (i < normal.size() && normal.at(i).isLetterOrNumber())
            continue;
        const QStringView word = normal.mid(start, i - start);
        for (const QStringView known : kWords)
            if (word == known)
                return true;
        start = i + 1;
    }
    return false;
}

bool isHeaderName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_'))
            return false;
    const QString lower = name.toString().toLower();
    for (const QStringView header : kHeaders)
        if (lower == header)
            return true;
    return isSensitiveName(name);
}

// What the next argument is, given the ones before it.
enum class Pending { nothing, value, userPassword, headerValue };

QString withoutSurroundingQuotes(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isQuote(text.at(begin)))
        ++begin;
    while (end > begin && isQuote(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin).toString();
}

// "user:password" with the password hidden; a text without ":" is only a user name.
QString redactedUserPassword(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return text;
    QString out = text.left(colon + 1) + kRedacted.toString();
    if (!text.isEmpty() && isQuote(text.front()) && text.back() == text.front() && text.size() > 1)
        out += text.front();
    return out;
}

bool isSchemeCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'.' || c == u'-';
}

bool endsAuthority(QChar c) { return c == u'/' || c == u'?' || c == u'#' || text::isWhitespaceOrNewline(c.unicode()); }

// The user information of every URL in the text hidden: the password of "user:password", or
// the whole of a lone user part, which is often a token. The user information runs to the last
// "@" of the authority, so a password with an unescaped "@" is hidden whole.
QString redactedUrlUserInfo(const QString& text)
{
    if (!text.contains(QLatin1String("://")) || !text.contains(u'@'))
        return text;
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(QLatin1String("://"), at)) >= 0) {
        const qsizetype separator = at;
        qsizetype schemeStart = separator;
        while (schemeStart > 0 && isSchemeCharacter(text.at(schemeStart - 1)))
            --schemeStart;
        const qsizetype authority = separator + 3;
        qsizetype authorityEnd = authority;
        while (authorityEnd < text.size() && !endsAuthority(text.at(authorityEnd)))
            ++authorityEnd;
        const qsizetype atSign = text.lastIndexOf(u'@', authorityEnd - 1);
        at = authorityEnd;
        if (schemeStart == separator || atSign < authority || !text.at(schemeStart).isLetter())
            continue;
        const QStringView userInfo = QStringView(text).mid(authority, atSign - authority);
        out += QStringView(text).mid(copied, authority - copied);
        const qsizetype colon = userInfo.indexOf(u':');
        if (colon >= 0)
            out += userInfo.left(colon + 1);
        out += kRedacted;
        copied = atSign;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// A header argument ("Authorization: Bearer x", quoted or not) with its value hidden; `pending`
// becomes headerValue when the value is in the arguments that follow. None for anything else.
std::optional<QString> redactedHeader(const QString& argument, Pending& pending)
{
    qsizetype start = 0;
    while (start < argument.size() && isQuote(argument.at(start)))
        ++start;
    const qsizetype colon = argument.indexOf(u':', start);
    if (colon <= start || !isHeaderName(QStringView(argument).mid(start, colon - start)))
        return std::nullopt;
    const QString rest = withoutSurroundingQuotes(QStringView(argument).mid(colon + 1)).trimmed();
    if (rest.isEmpty() || rest == kRedacted) {
        if (rest.isEmpty())
            pending = Pending::headerValue;
        return argument;
    }
    QString out = argument.left(colon + 1);
    if (colon + 1 < argument.size() && argument.at(colon + 1) == u' ')
        out += u' ';
    out += kRedacted;
    if (start > 0 && argument.size() > colon + 1 && argument.back() == argument.front())
        out += argument.front();
    return out;
}

// "NAME=value" with the value hidden when NAME is sensitive (or is a user option with a
// password); none when the argument is not such a pair.
std::optional<QString> redactedAssignment(const QString& argument)
{
    const qsizetype equals = argument.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    const QStringView name = QStringView(argument).left(equals);
    if (isSensitiveName(name))
        return name.toString() + u'=' + kRedacted.toString();
    const QString normal = normalizedName(name);
    if (normal == QLatin1String("user") || normal == QLatin1String("proxy-user"))
        return name.toString() + u'=' + redactedUserPassword(argument.mid(equals + 1));
    if (normal == QLatin1String("header") || normal == QLatin1String("h")) {
        Pending ignored = Pending::nothing;
        if (auto header = redactedHeader(argument.mid(equals + 1), ignored))
            return name.toString() + u'=' + *header;
    }
    return std::nullopt;
}

Pending pendingAfterOption(const QString& argument)
{
    if (argument.startsWith(QLatin1String("--"))) {
        const QString normal = normalizedName(argument);
        if (normal == QLatin1String("user") || normal == QLatin1String("proxy-user"))
            return Pending::userPassword;
        return isSensitiveName(argument) ? Pending::value : Pending::nothing;
    }
    if (argument.size() >= 2 && argument.front() == u'-') {
        const QStringView name = QStringView(argument).mid(1);
        if (name == u"u")
            return Pending::userPassword;
        if (name == u"p" || isSensitiveName(name))
            return Pending::value;
    }
    return Pending::nothing;
}

QString cleanedArgument(const QString& argument)
{
    return activityText::sanitizedOrEmpty(argument, kArgumentLimit);
}

bool isAuthScheme(const QString& argument)
{
    const QString lower = withoutSurroundingQuotes(argument).toLower();
    for (const QStringView scheme : kAuthSchemes)
        if (lower == scheme)
            return true;
    return false;
}

QString redactedOne(const QString& argument, Pending& pending)
{
    switch (std::exchange(pending, Pending::nothing)) {
    case Pending::value:
        return kRedacted.toString();
    case Pending::userPassword:
        return redactedUserPassword(argument);
    case Pending::headerValue:
        // "Authorization:" "Bearer" "<token>": the scheme and the credential after it.
        if (isAuthScheme(argument))
            pending = Pending::value;
        return kRedacted.toString();
    case Pending::nothing:
        break;
    }
    if (auto header = redactedHeader(argument, pending))
        return *header;
    if (auto assignment = redactedAssignment(argument))
        return redactedUrlUserInfo(*assignment);
    const QString out = redactedUrlUserInfo(argument);
    pending = pendingAfterOption(out);
    return out;
}

bool isSeparator(QChar c)
{
    return text::isWhitespaceOrNewline(c.unicode());
}

} // namespace

bool isSensitiveName(QStringView name)
{
    const QString normal = normalizedName(name);
    for (const QStringView marker : kMarkers)
        if (normal.contains(marker))
            return true;
    return hasSensitiveWord(normal);
}

QStringList redactedArguments(const QStringList& arguments)
{
    QStringList out;
    out.reserve(arguments.size());
    Pending pending = Pending::nothing;
    for (const QString& argument : arguments)
        out.append(redactedOne(cleanedArgument(argument), pending));
    return out;
}

std::optional<QString> redactedCommand(const std::optional<QString>& command)
{
    const auto cleaned = activityText::sanitizedValue(command, kCommandLimit);
    if (!cleaned)
        return std::nullopt;
    return redactedArguments(splitCommandLine(*cleaned)).join(u' ');
}

QStringList splitCommandLine(QStringView line)
{
    QStringList pieces;
    QString piece;
    QChar quote;
    bool inPiece = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quote.isNull() && isSeparator(c)) {
            if (inPiece)
                pieces.append(std::exchange(piece, QString()));
            inPiece = false;
            continue;
        }
        inPiece = true;
        piece += c;
        if (c == u'\\' && quote != u'\'' && i + 1 < line.size()) {
            piece += line.at(++i);
            continue;
        }
        if (isQuote(c)) {
            if (quote.isNull())
                quote = c;
            else if (quote == c)
                quote = QChar();
        }
    }
    if (inPiece)
        pieces.append(piece);
    return pieces;
}

QString joinedCommandLine(const QStringList& arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString& argument : arguments) {
        const bool plain = !argument.isEmpty() && std::none_of(argument.begin(), argument.end(), [](QChar c) {
            return isSeparator(c) || isQuote(c) || c == u'\\';
        });
        if (plain) {
            quoted.append(argument);
            continue;
        }
        QString text = argument;
        text.replace(u'\'', QLatin1String("'\\''"));
        quoted.append(u'\'' + text + u'\'');
    }
    return quoted.join(u' ');
}

} // namespace kestrow::AgentCommandRedaction
