// The recognisers the finding detector reads activity with.
#include "activity/AgentCommandFindingDetector.h"

#include "activity/internal/ActivityPaths.h"
#include "core/Text.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrow::AgentCommandFindingDetector {

namespace {

// These tables are compared with lower-cased text by exact match, so every entry must itself be
// lower case or it can never match.
constexpr std::array<QStringView, 4> kDirectSecretReadSubcommands{u"get", u"read", u"load", u"inject"};
constexpr std::array<QStringView, 2> kEnvironmentDumpCommands{u"env", u"printenv"};
constexpr std::array<QStringView, 9> kSensitiveFileNames{
    u".env", u".envrc", u".npmrc", u".pypirc", u".netrc", u"credentials", u"id_rsa", u"id_ed25519", u"id_ecdsa"};
constexpr std::array<QStringView, 4> kSensitiveFileSuffixes{u".pem", u".key", u".p12", u".pfx"};
constexpr QStringView kToolName = u"kestrow";

// Quotes count as trimmable along with white space, so a shell-quoted word compares equal to the
// bare one. ASCII is settled here with a few comparisons, and only other characters go to the text
// helper.
bool isTrimmed(QChar c)
{
    const char16_t code = c.unicode();
    if (code < 0x80)
        return code == u'\'' || code == u'"' || code == u' ' || (code >= 0x09 && code <= 0x0D);
    return text::isWhitespaceOrNewline(code);
}

// Cuts from each end on its own, so quotes need not be paired: "'get " with a stray leading quote
// still becomes "get". Text made up only of trimmable characters gives an empty view, because the
// second loop stops at begin. The view points into the caller's text and must not outlive it.
QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// The text itself (shared, not copied) when there is nothing to trim, as for nearly every value.
QString trimmedText(const QString& text)
{
    const QStringView trimmed = trimmedView(text);
    // Trimming can only shorten the view, so equal sizes mean that nothing was cut.
    if (trimmed.size() == text.size())
        return text;
    return trimmed.toString();
}

// Whether the text may hold the lower-case ASCII `needle` in any letter case: exact for ASCII
// text; a text beyond ASCII counts as holding it, since Unicode lower-casing can turn other
// letters into ASCII ones (the Kelvin sign into "k").
bool mayContain(QStringView text, QStringView needle)
{
    // The last position where the needle still fits, negative when the text is shorter than the
    // needle. The needle must not be empty, since its first character is read without a check.
    const qsizetype last = text.size() - needle.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Past eight characters at a time while none of them is beyond ASCII or may begin the
    // needle (its first letter in either case, and a few others, which the test below turns
    // away): most texts hold neither, and every command's are looked through twice.
    const auto* chars = reinterpret_cast<const char16_t*>(text.data());
    // Setting bit 0x20 folds an ASCII capital onto its small letter: "K" (0x4B) becomes 0x6B,
    // which is "k". The same bit is set in each block before the comparison.
    const __m128i first = _mm_set1_epi16(short(needle.front().unicode() | 0x20));
    const __m128i caseBit = _mm_set1_epi16(0x20);
    const __m128i beyondAscii = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
        const __m128i mayBegin = _mm_cmpeq_epi16(_mm_or_si128(block, caseBit), first);
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(block, beyondAscii), _mm_setzero_si128());
        // The break leaves i at the start of the block that stopped the loop, so the loop below
        // looks at those eight characters again, one by one, and goes on to the end of the text
        // from there.
        if (_mm_movemask_epi8(mayBegin) || _mm_movemask_epi8(ascii) != 0xFFFF)
            break;
    }
#endif
    for (; i < text.size(); ++i) {
        char16_t code = text.at(i).unicode();
        if (code >= 0x80)
            return true;
        // The needle no longer fits from here, but the scan goes on rather than stopping, because
        // a later character beyond ASCII must still make the answer true.
        if (i > last)
            continue;
        if (code >= u'A' && code <= u'Z')
            code = char16_t(code + 32);
        if (code != needle.front())
            continue;
        qsizetype j = 1;
        for (; j < needle.size(); ++j) {
            char16_t other = text.at(i + j).unicode();
            if (other >= u'A' && other <= u'Z')
                other = char16_t(other + 32);
            if (other != needle.at(j))
                break;
        }
        if (j == needle.size())
            return true;
    }
    return false;
}

// Whether any text a recogniser reads of the event may hold `needle`: a cheap test that rules it
// out before it splits and lower-cases anything. The recognisers read the executable and the
// command's tokens, which are its arguments when it has any and only else its command line.
bool mentions(const AgentCommandEvent& event, QStringView needle)
{
    if (event.arguments.isEmpty() && event.command && mayContain(*event.command, needle))
        return true;
    if (event.executable && mayContain(*event.executable, needle))
        return true;
    for (const QString& argument : event.arguments)
        if (mayContain(argument, needle))
            return true;
    return false;
}

template <std::size_t N>
bool isOneOf(QStringView word, const std::array<QStringView, N>& words)
{
    for (const QStringView known : words)
        if (word == known)
            return true;
    return false;
}

// Empty parts are skipped, so "/usr/bin/" gives "bin". A path of slashes alone has no parts and
// gives "/", while an empty path stays empty.
QString lastPathComponent(const QString& path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return path.isEmpty() ? path : QStringLiteral("/");
    return parts.last();
}

// The lower-cased copy is a temporary that lives until the end of this statement, which is long
// enough for the view isOneOf takes of it.
bool isSecretReadSubcommand(const QString& token)
{
    return isOneOf(text::lowerCased(token), kDirectSecretReadSubcommands);
}

} // namespace

namespace {

// Absent and blank values both come back as no value, so a view that is present is never empty.
// The detector relies on this when it uses an empty view to mean "none".
std::optional<QStringView> trimmedValueView(const QString* value)
{
    if (!value)
        return std::nullopt;
    const QStringView trimmed = trimmedView(*value);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// The view points into the string held by the argument, so the argument must outlive the result; a
// temporary optional would leave it dangling.
std::optional<QStringView> trimmedValueView(const std::optional<QString>& value)
{
    return trimmedValueView(value ? &*value : nullptr);
}

std::optional<QStringView> trimmedValueView(const OptionalText& value)
{
    return trimmedValueView(value.get());
}

std::optional<QStringView> trimmedValueView(const CompactOptionalText& value)
{
    return trimmedValueView(value.get());
}

std::optional<QString> trimmedValue(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = trimmedText(*value);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Folds the accepted spellings of a platform into one name, so " GitHub Copilot " becomes
// "copilot", and any other name is kept in lower case. The detector's isHookPlatform compares with
// the two folded names literally, so a changed spelling must be changed there too.
std::optional<QString> normalizedPlatform(const std::optional<QString>& platform)
{
    const auto trimmed = trimmedValue(platform);
    if (!trimmed)
        return std::nullopt;
    // The names hooks write, already in their normal form.
    if (*trimmed == u"claude-code" || *trimmed == u"copilot")
        return trimmed;
    const QString lower = text::lowerCased(*trimmed);
    if (lower == u"claude" || lower == u"claude-code" || lower == u"claude code")
        return QStringLiteral("claude-code");
    if (lower == u"copilot" || lower == u"github-copilot" || lower == u"github copilot")
        return QStringLiteral("copilot");
    return lower;
}

// Splits at spaces, tabs and line feeds without regard to quotes, then trims each word: kestrow
// get "my key" gives kestrow, get, my, key. A carriage return is not a separator, but trimming
// takes it off the ends of a word. Words that were only quotes are dropped.
QStringList commandWords(const QString& text)
{
    QStringList words;
    qsizetype start = 0;
    // Runs one step past the end, so that the end of the text closes the last word just as a
    // separator would.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != u' ' && text.at(i) != u'\t' && text.at(i) != u'\n')
            continue;
        if (i > start) {
            QString word = trimmedText(text.mid(start, i - start));
            if (!word.isEmpty())
                words.append(std::move(word));
        }
        start = i + 1;
    }
    return words;
}

// Uses the first source that is present: arguments, then the command line, then the executable
// alone.
QStringList commandTokens(const AgentCommandEvent& event)
{
    if (!event.arguments.isEmpty()) {
        QStringList tokens;
        tokens.reserve(event.arguments.size());
        // An argument that trims to nothing is kept as an empty token, unlike in commandWords, so
        // the later arguments keep their positions for callers that read a token by index.
        for (const QString& argument : event.arguments)
            tokens.append(trimmedText(argument));
        return tokens;
    }
    if (event.command)
        return commandWords(*event.command);
    if (event.executable)
        return {*event.executable};
    return {};
}

// Reduces a program's path to a comparable name: "/usr/local/bin/Kestrow" gives "kestrow".
std::optional<QString> executableName(const std::optional<QString>& text)
{
    const auto trimmed = trimmedValue(text);
    if (!trimmed)
        return std::nullopt;
    return text::lowerCased(lastPathComponent(*trimmed));
}

// Holds views of the event's texts and a pointer to its argument list, so the event must outlive
// the identity and stay unchanged. Absent and blank texts both become empty views.
CommandIdentity commandIdentity(const AgentCommandEvent& event)
{
    return {trimmedValueView(event.command).value_or(QStringView()),
            trimmedValueView(event.executable).value_or(QStringView()), &event.arguments};
}

bool sameCommand(const CommandIdentity& a, const CommandIdentity& b)
{
    // Equal command lines settle the question without a look at the executable or arguments. The
    // emptiness test keeps two absent lines from counting as equal here.
    if (!a.command.isEmpty() && a.command == b.command)
        return true;
    if (a.executable != b.executable)
        return false;
    if (a.arguments->size() != b.arguments->size())
        return false;
    // The sizes were found equal above, so one index is valid in both lists. Arguments are
    // compared trimmed, so one report may quote an argument that the other does not.
    for (qsizetype i = 0; i < a.arguments->size(); ++i)
        if (trimmedView(a.arguments->at(i)) != trimmedView(b.arguments->at(i)))
            return false;
    return true;
}

bool sameCommand(const AgentCommandEvent& a, const AgentCommandEvent& b)
{
    return sameCommand(commandIdentity(a), commandIdentity(b));
}

bool isDirectSecretReadCommand(const AgentCommandEvent& event)
{
    // Rules out most events before any splitting. It may let through an event that holds no such
    // word, but the exact tests below decide.
    if (!mentions(event, kToolName))
        return false;
    const QStringList tokens = commandTokens(event);
    if (tokens.isEmpty())
        return false;
    const auto first = executableName(tokens.first());
    if (!first)
        return false;
    // For the tokens "/usr/local/bin/kestrow", "GET" and "db", the first name is "kestrow" and
    // token 1 lower-cases to "get", so the answer is true. A lone "kestrow" has no token 1 and
    // ends as false.
    if (*first == kToolName && tokens.size() >= 2)
        return isSecretReadSubcommand(tokens.at(1));
    if (executableName(event.executable) == kToolName.toString() && tokens.size() >= 2)
        return isSecretReadSubcommand(tokens.at(1));
    return false;
}

bool isEnvironmentExposureCommand(const AgentCommandEvent& event)
{
    // Every test below needs "env" somewhere: env, printenv or a .env file.
    if (!mentions(event, u"env"))
        return false;
    if (const auto name = executableName(event.executable); name && isOneOf(*name, kEnvironmentDumpCommands))
        return true;
    QStringList tokens = commandTokens(event);
    // The path tests below compare letter case exactly, so the tokens are lower-cased first. They
    // are trimmed here because commandTokens passes on a lone executable as it stands.
    for (QString& token : tokens)
        token = text::lowerCased(trimmedText(token));
    if (tokens.isEmpty())
        return false;
    if (const auto first = executableName(tokens.first()); first && isOneOf(*first, kEnvironmentDumpCommands))
        return true;
    // The slash or dot around the name keeps the match to whole file names: "app/.env" and
    // ".env.local" match, ".environment" does not.
    for (const QString& token : tokens)
        if (token == u".env" || token.startsWith(u".env.") || token.endsWith(u"/.env") || token.contains(u"/.env."))
            return true;
    return false;
}

// The requested command is compared as a bare subcommand such as "get", while the full command
// must start with the tool's name and have the subcommand as its second word.
bool isDirectSecretReadAuditRecord(const BridgeAuditRecord& record)
{
    if (const auto requested = trimmedValue(record.requestedCommand); requested && isSecretReadSubcommand(*requested))
        return true;
    if (!record.fullCommand)
        return false;
    const QStringList words = commandWords(*record.fullCommand);
    return words.size() >= 2 && executableName(words.first()) == kToolName.toString() &&
           isSecretReadSubcommand(words.at(1));
}

// Only the last component counts, in any letter case: "/srv/Server.PEM" matches by its suffix and
// "/app/.env.local" by its prefix.
bool isSensitiveFilePath(const AgentFileActivityEvent& event)
{
    const QString name = text::lowerCased(lastPathComponent(event.path));
    if (isOneOf(name, kSensitiveFileNames) || name.startsWith(u".env."))
        return true;
    for (const QStringView suffix : kSensitiveFileSuffixes)
        if (name.endsWith(suffix))
            return true;
    return false;
}

std::optional<QString> standardizedPath(const std::optional<QString>& path)
{
    const auto trimmed = trimmedValue(path);
    if (!trimmed)
        return std::nullopt;
    return activityPaths::standardized(*trimmed);
}

// An absolute path ignores the base. A relative one is joined to the standardised base, so
// "src/a.txt" under "/work" is standardised as "/work/src/a.txt"; with a blank or absent base it
// is standardised as it is.
std::optional<QString> resolvedFilePath(const QString& path, const std::optional<QString>& baseDirectory)
{
    const auto trimmed = trimmedValue(path);
    if (!trimmed)
        return std::nullopt;
    if (trimmed->startsWith(u'/'))
        return standardizedPath(*trimmed);
    if (const auto base = standardizedPath(baseDirectory))
        return activityPaths::standardized(*base + u'/' + *trimmed);
    return standardizedPath(*trimmed);
}

// Both paths go through physical() so that they are compared in the same form. Only whether
// componentsInside gives a value matters, not what it holds.
bool isInsideRoot(const QString& path, const QString& root)
{
    return activityPaths::componentsInside(activityPaths::physical(path), activityPaths::physical(root)).has_value();
}

} // namespace kestrow::AgentCommandFindingDetector
