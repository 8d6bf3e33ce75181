/*
 * Writes and reads one-line references to vault items: the scheme, then type/name/field, then
 * optionally ?folder= with a path. Writing percent-encodes the name and the folder, and parse()
 * first splits at the raw separators and decodes the parts only afterwards, so separators inside a
 * name survive the trip. parse() stops at the first part that does not fit and reports which one
 * it was. The last two functions prepare a reference for a shell, one making a variable name and
 * the other the export line that uses it.
 */
#include "core/KestrowItemReference.h"

#include "core/ClipboardImportRecords.h"
#include "core/Text.h"

#include <QStringConverter>
#include <QUrl>

namespace kestrow {

namespace {

// Field names are short words; anything longer is not one of an item's fields.
constexpr qsizetype kMaxFieldLength = 64;

// A "/" becomes %2F, a "?" %3F and a "&" %26, so none of them can be mistaken for a separator when
// parse() splits the reference.
QString encoded(QStringView text)
{
    // QUrl's default set keeps exactly the unreserved characters, ASCII letters, digits and "-._~".
    return QString::fromLatin1(QUrl::toPercentEncoding(text.toString()));
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Percent-decoding that fails on a malformed escape, a raw non-ASCII character, invalid UTF-8 or
// a NUL, rather than handing a half-decoded name on.
std::optional<QString> percentDecoded(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() > 0x7f)
            return std::nullopt;
        if (c != u'%') {
            bytes.append(char(c.unicode()));
            continue;
        }
        // Both digits must lie inside the text, so one that ends in "%" or "%4" is refused before
        // they are read.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Escapes are gathered as bytes and decoded together at the end, since one character can
        // take several: "%C3%A9" gives the bytes C3 and A9, which only as a pair are "é".
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and assigning it to a QString runs the conversion. With auto
    // here, hasError() below would be asked before anything was decoded.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError() || decoded.contains(QChar(0)))
        return std::nullopt;
    return decoded;
}

// The field is written without percent-encoding, so only ASCII letters are allowed, which also
// rules out "%" and an empty segment.
bool isFieldWord(QStringView field)
{
    if (field.isEmpty() || field.size() > kMaxFieldLength)
        return false;
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')))
            return false;
    }
    return true;
}

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Lets parse() record the reason and return in one statement. The caller may pass no place for the
// reason, and on success parse() leaves that place untouched.
std::optional<KestrowItemReference> failed(KestrowItemReference::ParseFailure why,
                                           KestrowItemReference::ParseFailure* failure)
{
    if (failure)
        *failure = why;
    return std::nullopt;
}

} // namespace

QString KestrowItemReference::text() const
{
    return makeVaultItemURI(ItemReferenceKinds::typeSegment(kind), name, field, folderPath);
}

std::optional<KestrowItemReference> KestrowItemReference::parse(QStringView text, ParseFailure* failure)
{
    if (!looksLikeReference(text))
        return failed(ParseFailure::scheme, failure);
    QStringView rest = text.sliced(kScheme.size());
    std::optional<QString> folder;
    // The first "?" must start the query, because one inside a name is written as %3F.
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        rest = rest.first(question);
        // The folder is the only parameter, so a raw "&" means a second one and is refused; one
        // inside a folder name arrives as %26.
        if (!query.startsWith(u"folder=") || query.contains(u'&'))
            return failed(ParseFailure::query, failure);
        folder = percentDecoded(query.sliced(7));
        if (!folder)
            return failed(ParseFailure::folderEncoding, failure);
    }
    // Splitting comes before decoding: "a%2Fb" stays one segment and becomes the name "a/b". Empty
    // parts are kept, so a trailing slash makes four segments and fails the count.
    const QList<QStringView> segments = rest.split(u'/');
    if (segments.size() != 3)
        return failed(ParseFailure::shape, failure);
    const std::optional<ItemReferenceKind> kind = ItemReferenceKinds::fromTypeSegment(segments[0]);
    if (!kind)
        return failed(ParseFailure::type, failure);
    std::optional<QString> name = percentDecoded(segments[1]);
    if (!name || text::isBlank(*name))
        return failed(ParseFailure::name, failure);
    if (!isFieldWord(segments[2]))
        return failed(ParseFailure::field, failure);
    return KestrowItemReference{*kind, std::move(*name), segments[2].toString(),
                                folder ? normalizedFolderPath(*folder) : std::nullopt};
}

// The type segment and the field go in as they are, so callers must pass words that need no
// escaping; only the name and the folder are encoded.
QString makeVaultItemURI(QStringView typeSegment, QStringView name, QStringView field,
                         const std::optional<QString>& folderPath)
{
    QString reference = KestrowItemReference::kScheme;
    reference.append(typeSegment).append(u'/').append(encoded(name)).append(u'/').append(field);
    if (const std::optional<QString> folder = folderPath ? normalizedFolderPath(*folderPath) : std::nullopt)
        reference += QStringLiteral("?folder=") + encoded(*folder);
    return reference;
}

QString makeVaultItemURI(ItemReferenceKind kind, QStringView name, const std::optional<QString>& folderPath)
{
    return makeVaultItemURI(ItemReferenceKinds::typeSegment(kind), name, ItemReferenceKinds::secretField(kind),
                            folderPath);
}

QString otpReferenceName(QStringView issuer, QStringView label)
{
    QString trimmed = text::trimmed(issuer);
    // The issuer is used trimmed, but the label that replaces a blank one is kept exactly as
    // given.
    return trimmed.isEmpty() ? label.toString() : trimmed;
}

QString makeOTPCodeURI(QStringView issuer, QStringView label)
{
    return makeVaultItemURI(ItemReferenceKind::otp, otpReferenceName(issuer, label), std::nullopt);
}

// Different names can give the same variable: "a b" and "a-b" both become "a_b". "2nd key!"
// becomes "_2nd_key_".
QString makeShellVariableName(QStringView name)
{
    QString variable;
    // Going by whole code points gives one underscore for a character outside the 16-bit range,
    // where going by QChar would give two.
    for (const char32_t c : text::trimmed(name).toUcs4())
        variable += c == U'_' || isAsciiAlphanumeric(c) ? QChar(char16_t(c)) : QChar(u'_');
    if (variable.isEmpty())
        return QStringLiteral("KESTROW_REF");
    // A shell variable name must not start with a digit.
    if (variable.front().isDigit())
        variable.prepend(u'_');
    return variable;
}

QString shellExportLine(QStringView variableName, QStringView reference)
{
    QString quoted = reference.toString();
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. The variable name is not quoted
    // and must already be a valid one.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return QStringLiteral("export ") + variableName.toString() + QStringLiteral("='") + quoted + u'\'';
}

} // namespace kestrow
