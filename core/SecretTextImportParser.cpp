/*
 * Turns pasted text into candidate secrets, each with a kind, a name and a redacted form. parse()
 * rejects blank and oversized input, then tries the readings in a fixed order: assignment lines,
 * colon lines, one JSON object, and finally the whole text as a single unnamed password. The line
 * readers are all-or-nothing, so one unfitting line sends the text on to the next reading.
 * Candidates are built through make(), which derives the redacted form from the secret itself.
 */
#include "core/SecretTextImportParser.h"

#include "core/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

// Compiled once per thread: QRegularExpression is reentrant, not thread-safe.
struct Patterns {
    // Keys are matched as a whole, so the anchors are \A and \z rather than ^ and $ (which would
    // also accept a key followed by a final line break).
    QRegularExpression assignmentKey{QRegularExpression::anchoredPattern(u"[A-Za-z_][A-Za-z0-9_]*")};
    // Wider than assignmentKey: dots and hyphens may follow the first character, so `db.host-name:
    // x` fits as a colon line although `db.host-name=x` is no assignment.
    QRegularExpression colonKey{QRegularExpression::anchoredPattern(u"[A-Za-z_][A-Za-z0-9_.\\-]*")};
    // \s must mean every Unicode white-space character, as it did in the expression's first
    // dialect, not only ASCII ones.
    QRegularExpression inlineComment{QStringLiteral("\\s+#"), QRegularExpression::UseUnicodePropertiesOption};
};

const Patterns& patterns()
{
    thread_local const Patterns compiled;
    return compiled;
}

// UTF-8 length without building the bytes. A lone surrogate counts as the three bytes of U+FFFD.
std::size_t utf8Length(QStringView text)
{
    std::size_t length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            // The low half was counted with its pair; visiting it again would add three more
            // bytes.
            ++i;
        } else {
            length += 3;
        }
    }
    return length;
}

std::optional<QJsonObject> jsonObjectOf(QStringView text)
{
    // A cheap test that spares the parser most texts. It needs trimmed input, which both callers
    // pass, since a trailing line break would hide the closing brace.
    if (!text.startsWith(u'{') || !text.endsWith(u'}'))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Declared ahead because objects and arrays nest, so this and redactObject() call each other.
QString redactValue(const QJsonValue& value);

QString redactObject(const QJsonObject& object)
{
    // Keys in canonical composed form, ordered by Unicode scalar values.
    std::vector<std::pair<QString, QJsonValue>> members;
    members.reserve(std::size_t(object.size()));
    for (auto member = object.constBegin(); member != object.constEnd(); ++member)
        members.emplace_back(text::canonical(member.key()), member.value());
    // Two different keys can become equal once composed; a stable sort leaves such members in the
    // order the object gave them.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return text::compareScalars(a.first, b.first) < 0; });
    QStringList written;
    written.reserve(qsizetype(members.size()));
    for (const auto& [key, value] : members) {
        QString escaped = key;
        // Backslashes go first; in the other order, the ones added before quotes would be doubled
        // as well.
        escaped.replace(u'\\', QStringLiteral("\\\\"));
        escaped.replace(u'"', QStringLiteral("\\\""));
        written.append(u'"' + escaped + QStringLiteral("\":") + redactValue(value));
    }
    return u'{' + written.join(u',') + u'}';
}

QString redactValue(const QJsonValue& value)
{
    if (value.isObject())
        return redactObject(value.toObject());
    if (value.isArray()) {
        QStringList written;
        for (const QJsonValue& element : value.toArray())
            written.append(redactValue(element));
        return u'[' + written.join(u',') + u']';
    }
    if (value.isString())
        return u'"' + SecretTextImportParser::maskOf(value.toString()) + u'"';
    // Numbers, booleans and null become the bare mask without quotes, so `{"port":22}` turns into
    // `{"port":••••}`: the shape stays readable, but the result is no longer JSON.
    return SecretTextImportParser::mask();
}

// Looks for the words anywhere in the lower-cased key, so GITHUB_TOKEN is an API key, and so is
// "tokenizer". The "_key" ending catches names the list lacks, such as signing_key; whatever
// remains, such as DB_PASSWORD, is a password.
SecretTextImportKind kindForKey(const QString& key)
{
    static const char16_t* const apiKeyWords[] = {u"api_key",    u"apikey",     u"api-key",
                                                  u"api.secret", u"api_secret", u"token",
                                                  u"secret_key", u"access_key", u"accesskey"};
    const QString lower = text::lowerCased(key);
    for (const char16_t* word : apiKeyWords) {
        if (lower.contains(QStringView(word)))
            return SecretTextImportKind::apiKey;
    }
    if (lower.endsWith(u"_key"))
        return SecretTextImportKind::apiKey;
    return SecretTextImportKind::password;
}

// A value that is just one quote mark is not wrapped, hence the count above 1. Comparing whole
// graphemes means a quote carrying a combining mark does not count as a quote, so a match is
// exactly one code unit at each end, as the slice in cleanValue() assumes.
bool isWrappedIn(const QString& value, QStringView quote)
{
    return text::graphemeCount(value) > 1 && text::graphemePrefix(value, 1) == quote &&
           text::lastGrapheme(value) == quote;
}

// A quoted value loses its quotes and nothing else, so `"a #b"` keeps its `#b`. An unquoted one
// ends at the first white space followed by `#`: `abc # note` gives `abc`, while `abc#1` stays
// whole.
QString cleanValue(const QString& value)
{
    if (isWrappedIn(value, u"\"") || isWrappedIn(value, u"'"))
        return value.sliced(1, value.size() - 2);
    const QRegularExpressionMatch comment = patterns().inlineComment.match(value);
    if (!comment.hasMatch())
        return value;
    return text::trimmedWhitespace(QStringView(value).first(comment.capturedStart()));
}

// One reader for both line forms: `KEY=value` lines (with an optional "export ") and
// `key: value` lines. One line that does not fit rejects the whole text.
struct LineForm {
    QChar separator;
    // Refers to a pattern owned by the current thread's Patterns, which outlives the call that
    // uses this form.
    const QRegularExpression& keyPattern;
    bool allowsExport;
};

std::optional<QList<SecretTextImportCandidate>> readLines(const QString& text, const LineForm& form)
{
    QList<SecretTextImportCandidate> candidates;
    for (const QString& rawLine : text::splitLines(text)) {
        const QString line = text::trimmedWhitespace(rawLine);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the first separator splits the line; later ones belong to the value, so `URL=a=b`
        // gives the key `URL` and the value `a=b`.
        const qsizetype separator = line.indexOf(form.separator);
        if (separator < 0)
            return std::nullopt;
        QString key = text::trimmedWhitespace(QStringView(line).first(separator));
        // Six is the length of "export"; the space or tab after it is left for the trim, which
        // also removes any further ones.
        if (form.allowsExport && (key.startsWith(u"export ") || key.startsWith(u"export\t")))
            key = text::trimmedWhitespace(QStringView(key).sliced(6));
        if (!form.keyPattern.match(key).hasMatch())
            return std::nullopt;
        const QString value = text::trimmedWhitespace(QStringView(line).sliced(separator + 1));
        // A key without a value adds no candidate but does not reject the text. The key was
        // checked before this, so a malformed one still does.
        if (value.isEmpty())
            continue;
        const SecretTextImportKind kind = kindForKey(key);
        std::optional<QString> username;
        if (kind == SecretTextImportKind::password)
            username = key;
        candidates.append(SecretTextImportCandidate::make(kind, key, std::move(username), cleanValue(value), false));
    }
    // A text of nothing but comments and empty values counts as not fitting, so parse() goes on to
    // its next reading.
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates;
}

std::optional<QList<SecretTextImportCandidate>> readAssignments(const QString& text)
{
    // A single word followed by "==" is the shape of padded Base64, not an assignment.
    if (!text.contains(u'\n') && !text.contains(u'\r') && text.endsWith(u"==") &&
        patterns().assignmentKey.match(QStringView(text).chopped(2)).hasMatch())
        return std::nullopt;
    // A word with a single "=" at its end needs no such test: its value is empty, the line is
    // skipped and no candidate results. With "==" the second sign would become the value.
    return readLines(text, LineForm{u'=', patterns().assignmentKey, true});
}

std::optional<QList<SecretTextImportCandidate>> readColonLines(const QString& text)
{
    return readLines(text, LineForm{u':', patterns().colonKey, false});
}

QString describe(SecretTextImportErrorCode code)
{
    switch (code) {
    case SecretTextImportErrorCode::empty:
        return QStringLiteral("empty");
    case SecretTextImportErrorCode::tooLarge:
        return QStringLiteral("tooLarge");
    }
    return {};
}

} // namespace

SecretTextImportError::SecretTextImportError(SecretTextImportErrorCode code) : CodedError(code, describe(code)) {}

SecretTextImportCandidate SecretTextImportCandidate::make(SecretTextImportKind kind, QString name,
                                                          std::optional<QString> username, QString secret,
                                                          bool requiresName)
{
    SecretTextImportCandidate candidate;
    candidate.kind = kind;
    candidate.name = std::move(name);
    candidate.username = std::move(username);
    // Must come before the move below, which takes the text away from `secret`.
    candidate.redactedSecret = SecretTextImportParser::redact(secret);
    candidate.secret = std::move(secret);
    candidate.requiresName = requiresName;
    return candidate;
}

bool SecretTextImportCandidate::operator==(const SecretTextImportCandidate& other) const
{
    // An absent username and an empty one are different. Once both sides are known to agree on
    // presence, testing one is enough before dereferencing both.
    const bool sameUsername = username.has_value() == other.username.has_value() &&
                              (!username || text::canonicallyEqual(*username, *other.username));
    return kind == other.kind && text::canonicallyEqual(name, other.name) && sameUsername &&
           text::canonicallyEqual(secret, other.secret) &&
           text::canonicallyEqual(redactedSecret, other.redactedSecret) && requiresName == other.requiresName;
}

namespace SecretTextImportParser {

QString mask()
{
    return QStringLiteral("\u2022\u2022\u2022\u2022");
}

// Shows up to eight leading graphemes and keeps at least four hidden: 6 show 2, 10 show 6, and 12
// or more show 8. Up to four give the mask alone. As the mask has a fixed width, the result does
// not tell the length of anything above 12.
QString maskOf(QStringView secret)
{
    const qsizetype count = text::graphemeCount(secret);
    if (count <= 4)
        return mask();
    return text::graphemePrefix(secret, std::min<qsizetype>(count - 4, 8)) + mask();
}

// A JSON object keeps its keys and structure and has each value masked on its own; any other text
// is masked as one string, with surrounding white space included in the count.
QString redact(QStringView secret)
{
    if (const auto object = jsonObjectOf(text::trimmed(secret)))
        return redactObject(*object);
    return maskOf(secret);
}

SecretTextImportResult parse(QStringView input)
{
    // Emptiness is tested first, so a huge text of nothing but white space reports `empty`;
    // both tests look at the text without copying it.
    if (text::isBlank(input))
        throw SecretTextImportError(SecretTextImportErrorCode::empty);
    // Measured on the untrimmed input, so white space around the text counts toward the limit.
    if (utf8Length(input) > kMaximumInputBytes)
        throw SecretTextImportError(SecretTextImportErrorCode::tooLarge);
    const QString trimmed = text::trimmed(input);

    if (auto assignments = readAssignments(trimmed))
        return SecretTextImportResult{std::move(*assignments)};
    if (auto colonLines = readColonLines(trimmed))
        return SecretTextImportResult{std::move(*colonLines)};
    // A JSON object reaches this point because its first line starts with `{`, which neither key
    // pattern accepts. It is kept whole as one note, not split into its members.
    if (jsonObjectOf(trimmed)) {
        return SecretTextImportResult{{SecretTextImportCandidate::make(
            SecretTextImportKind::secureNote, QStringLiteral("JSON credentials"), std::nullopt, trimmed, false)}};
    }
    // The last resort accepts any text. Nothing in it supplies a name, so this is the one
    // candidate made with an empty name and requiresName set.
    return SecretTextImportResult{
        {SecretTextImportCandidate::make(SecretTextImportKind::password, QString(), std::nullopt, trimmed, true)}};
}

} // namespace SecretTextImportParser
} // namespace kestrow
