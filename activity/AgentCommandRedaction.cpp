#include "activity/AgentCommandRedaction.h"

#include "activity/internal/ActivityText.h"
#include "core/Text.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrow::AgentCommandRedaction {

namespace {

constexpr qsizetype kArgumentLimit = 4096;
constexpr qsizetype kCommandLimit = 8192;

// Substrings of a normalised name that mark it sensitive.
constexpr std::array<QStringView, 15> kMarkers{
    u"password", u"passwd", u"passphrase", u"token",      u"secret",     u"private-key", u"private_key", u"api-key",
    u"api_key",  u"apikey", u"access-key", u"access_key", u"credential", u"seed",        u"otp",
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

// Unicode White_Space, asked of the character tables only beyond ASCII: a command line is
// read a character at a time.
bool isSeparator(QChar c)
{
    const char16_t code = c.unicode();
    if (code < 0x80)
        return code == u' ' || (code >= 0x09 && code <= 0x0D);
    return text::isWhitespaceOrNewline(code);
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

bool isTrimmedFromName(QChar c)
{
    return c == u'-' || c == u'_' || c == u' ' || isQuote(c);
}

// A name trimmed of "-", "_", quotes and spaces, lower-cased, "_" as "-". Names are short: the
// form is built on the stack, and only a name beyond ASCII goes through Unicode lower-casing.
class NormalName final {
public:
    explicit NormalName(QStringView name)
    {
        qsizetype begin = 0;
        qsizetype end = name.size();
        while (begin < end && isTrimmedFromName(name.at(begin)))
            ++begin;
        while (end > begin && isTrimmedFromName(name.at(end - 1)))
            --end;
        const QStringView core = name.mid(begin, end - begin);
        bool ascii = true;
        m_text.reserve(core.size());
        for (const QChar c : core) {
            char16_t code = c.unicode();
            ascii = ascii && code < 0x80;
            if (code >= u'A' && code <= u'Z')
                code = char16_t(code + 32);
            m_text.append(code == u'_' ? u'-' : code);
        }
        if (!ascii) {
            m_unicode = core.toString().toLower().replace(u'_', u'-');
        }
    }
    QStringView view() const
    {
        return m_unicode ? QStringView(*m_unicode) : QStringView(m_text.constData(), m_text.size());
    }

private:
    QVarLengthArray<char16_t, 128> m_text;
    std::optional<QString> m_unicode;
};

// Whether a marker starts anywhere in the normalised name: one pass, each place tested only
// against the markers of its letter.
bool hasMarker(QStringView normal)
{
    for (qsizetype i = 0; i < normal.size(); ++i) {
        const QStringView rest = normal.mid(i);
        switch (rest.front().unicode()) {
        case u'p':
        case u't':
        case u's':
        case u'a':
        case u'c':
        case u'o':
            for (const QStringView marker : kMarkers)
                if (marker.front() == rest.front() && rest.startsWith(marker))
                    return true;
            break;
        default:
            break;
        }
    }
    return false;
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
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' ||
           c == u'-';
}

bool endsAuthority(QChar c)
{
    return c == u'/' || c == u'?' || c == u'#' || isSeparator(c);
}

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
    // The name's normal form on the stack: nearly every "--option=value" read is no secret.
    const NormalName normalForm(name);
    const QStringView normal = normalForm.view();
    if (hasMarker(normal) || hasSensitiveWord(normal))
        return name.toString() + u'=' + kRedacted.toString();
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
        const NormalName normalForm(argument);
        const QStringView normal = normalForm.view();
        if (normal == QLatin1String("user") || normal == QLatin1String("proxy-user"))
            return Pending::userPassword;
        return hasMarker(normal) || hasSensitiveWord(normal) ? Pending::value : Pending::nothing;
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

QString cleanedArgument(const QString& argument, Limits limits)
{
    return activityText::sanitizedOrEmpty(argument, limits == Limits::applied ? kArgumentLimit : argument.size());
}

bool isAuthScheme(const QString& argument)
{
    const QString lower = withoutSurroundingQuotes(argument).toLower();
    for (const QStringView scheme : kAuthSchemes)
        if (lower == scheme)
            return true;
    return false;
}

QString redactedWithoutClosing(const QString& argument, Pending& pending)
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

// The text with a quote it leaves open closed: a redacted argument whose closing quote went with
// the hidden value would otherwise swallow the arguments after it when the line is split again.
QString closingQuotes(QString text)
{
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\' && quote != u'\'' && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (isQuote(c)) {
            if (quote.isNull())
                quote = c;
            else if (quote == c)
                quote = QChar();
        }
    }
    if (!quote.isNull())
        text += quote;
    return text;
}

QString redactedOne(const QString& argument, Pending& pending)
{
    QString out = redactedWithoutClosing(argument, pending);
    return out == argument ? out : closingQuotes(std::move(out));
}

// Whether an argument comes out of cleaning and redaction as it went in, with nothing pending
// after it, read from its characters alone: printable ASCII without a blank at either end (which
// cleaning keeps as it is, within `limit`), no ":" (a header or a URL), no "=" (an assignment),
// not an option. Nothing pending before it. Most words of a command line are such.
bool isInert(const QString& argument, qsizetype limit)
{
    if (argument.isEmpty() || argument.size() > limit || argument.front() == u'-' || argument.front() == u' ' ||
        argument.back() == u' ')
        return false;
    for (const QChar c : argument) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code >= 0x7f || code == u':' || code == u'=')
            return false;
    }
    return true;
}

} // namespace

struct WordMemo::Slots {
    struct Slot {
        bool used = false;
        Limits limits = Limits::applied;
        Pending before = Pending::nothing;
        QString word;
        QString redacted;
        Pending after = Pending::nothing;
    };
    static constexpr std::size_t kSlots = 64;
    std::array<Slot, kSlots> entries;

    static std::size_t slotOf(const QString& word, Limits limits, Pending before)
    {
        std::uint64_t hash = std::uint64_t(word.size()) * 0x9E3779B97F4A7C15ull;
        if (!word.isEmpty())
            hash ^= (std::uint64_t(word.front().unicode()) << 16 | std::uint64_t(word.back().unicode()) << 32 |
                     std::uint64_t(word.at(word.size() / 2).unicode())) *
                    0xC2B2AE3D27D4EB4Full;
        hash ^= std::uint64_t(before) << 3 | std::uint64_t(limits);
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 32;
        return std::size_t(hash % kSlots);
    }

    // redactedOne(cleanedArgument(word, limits), pending), as remembered or worked out now.
    QString redacted(const QString& word, Limits limits, Pending& pending)
    {
        Slot& slot = entries[slotOf(word, limits, pending)];
        if (slot.used && slot.limits == limits && slot.before == pending && slot.word == word) {
            pending = slot.after;
            return slot.redacted;
        }
        const Pending before = pending;
        QString out = redactedOne(cleanedArgument(word, limits), pending);
        slot = {true, limits, before, word, out, pending};
        return out;
    }
};

WordMemo::WordMemo() = default;
WordMemo::~WordMemo() = default;

WordMemo::Slots& WordMemo::table()
{
    if (!m_slots)
        m_slots = std::make_unique<Slots>();
    return *m_slots;
}

namespace {

// `memo` may be null.
QStringList redacted(const QStringList& arguments, Limits limits, bool inertShortcut, WordMemo* memo)
{
    // Most argument vectors come out as they went in: the input list is then handed back as it
    // is, shared rather than rebuilt.
    QStringList out;
    Pending pending = Pending::nothing;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool inert = inertShortcut && pending == Pending::nothing &&
                           isInert(argument, limits == Limits::applied ? kArgumentLimit : argument.size());
        QString redactedArgument = inert    ? argument
                                   : memo ? memo->table().redacted(argument, limits, pending)
                                            : redactedOne(cleanedArgument(argument, limits), pending);
        if (out.isEmpty() && redactedArgument == argument)
            continue;
        if (out.isEmpty()) {
            out.reserve(arguments.size());
            out.append(arguments.mid(0, i));
        }
        out.append(std::move(redactedArgument));
    }
    return out.isEmpty() ? arguments : out;
}

} // namespace

bool isSensitiveName(QStringView name)
{
    const NormalName normal(name);
    return hasMarker(normal.view()) || hasSensitiveWord(normal.view());
}

QStringList redactedArguments(const QStringList& arguments, Limits limits)
{
    return redacted(arguments, limits, true, nullptr);
}

QStringList redactedArguments(const QStringList& arguments, Limits limits, WordMemo& memo)
{
    return redacted(arguments, limits, true, &memo);
}

QStringList redactedArgumentsInFull(const QStringList& arguments, Limits limits)
{
    return redacted(arguments, limits, false, nullptr);
}

std::optional<QString> redactedCommand(const std::optional<QString>& command, Limits limits)
{
    const auto cleaned =
        activityText::sanitizedValue(command, limits == Limits::applied || !command ? kCommandLimit : command->size());
    if (!cleaned)
        return std::nullopt;
    return redactedArguments(splitCommandLine(*cleaned), limits).join(u' ');
}

std::optional<QString> redactedCommandOfArguments(const QString& command, const QStringList& arguments,
                                                  const QStringList& redactedArguments)
{
    if (arguments.isEmpty() || redactedArguments.size() != arguments.size())
        return std::nullopt;
    qsizetype at = 0;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            if (at == command.size() || command.at(at) != u' ')
                return std::nullopt;
            ++at;
        }
        const QString& argument = arguments.at(i);
        if (argument.isEmpty() || command.size() - at < argument.size())
            return std::nullopt;
        for (const QChar c : argument) {
            const char16_t code = c.unicode();
            if (code <= u' ' || code >= 0x7f || isQuote(c) || code == u'\\' || command.at(at) != c)
                return std::nullopt;
            ++at;
        }
    }
    if (at != command.size())
        return std::nullopt;
    // The line is its arguments joined: when redaction left them as they were, it is the line.
    if (redactedArguments == arguments)
        return command;
    return redactedArguments.join(u' ');
}

QStringList splitCommandLine(QStringView line)
{
    // Quotes and escapes stay in the arguments, so each is a plain piece of the line.
    QStringList pieces;
    pieces.reserve(8); // most command lines have fewer words: one allocation for them
    QChar quote;
    qsizetype start = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quote.isNull() && isSeparator(c)) {
            if (start >= 0)
                pieces.append(line.mid(start, i - start).toString());
            start = -1;
            continue;
        }
        if (start < 0)
            start = i;
        if (c == u'\\' && quote != u'\'' && i + 1 < line.size()) {
            ++i;
            continue;
        }
        if (isQuote(c)) {
            if (quote.isNull())
                quote = c;
            else if (quote == c)
                quote = QChar();
        }
    }
    if (start >= 0)
        pieces.append(line.mid(start).toString());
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
