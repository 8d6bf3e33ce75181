#include "cli/ItemReference.h"

#include "cli/CliError.h"
#include "cli/ShellText.h"
#include "core/Text.h"

#include <QStringConverter>

namespace kestrow {

namespace {

[[noreturn]] void fail(const QString& text, const QString& what)
{
    throw CliError(CliErrorCode::usage,
                   QStringLiteral("Invalid item reference %1: %2").arg(ShellText::displayText(text), what));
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

// Percent-decoding that fails on a malformed escape, invalid UTF-8 or a NUL, rather than
// passing a half-decoded name to the bridge.
std::optional<QString> percentDecoded(QStringView encoded)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const QChar c = encoded[i];
        if (c.unicode() > 0x7f)
            return std::nullopt;
        if (c != QLatin1Char('%')) {
            bytes.append(char(c.unicode()));
            continue;
        }
        // An escape needs two more characters: in "a%4" the % is at 1 and 1 + 2 reaches the size
        // 3, so it is refused before encoded[i + 2] reads past the end.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // The bytes are decoded together because one character may span several escapes, as %C3%A9
    // does. Stateless makes a sequence cut short at the end an error, and hasError() is asked
    // after the conversion to QString has run.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

bool isFieldWord(QStringView field)
{
    if (field.isEmpty() || field.size() > 64)
        return false;
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')))
            return false;
    }
    return true;
}

} // namespace

ItemReference ItemReference::parse(const QString& text)
{
    if (!looksLikeReference(text))
        fail(text, QStringLiteral("it does not start with kestrow://"));
    QStringView rest = QStringView(text).sliced(kScheme.size());
    std::optional<QString> folder;
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        rest = rest.first(question);
        if (!query.startsWith(u"folder=") || query.contains(QLatin1Char('&')))
            fail(text, QStringLiteral("the only parameter it may carry is folder="));
        folder = percentDecoded(query.sliced(7));
        if (!folder)
            fail(text, QStringLiteral("its folder is not well percent-encoded UTF-8"));
    }
    const QList<QStringView> segments = rest.split(QLatin1Char('/'));
    if (segments.size() != 3)
        fail(text, QStringLiteral("it must read kestrow://<type>/<name>/<field>"));
    ItemReference reference;
    const auto kind = CliItemKinds::fromNoun(segments[0]);
    // The noun must also come back unchanged from commandNoun(), so any other spelling fromNoun()
    // may accept is refused.
    if (!kind || CliItemKinds::commandNoun(*kind) != segments[0])
        fail(text, QStringLiteral("unknown type '%1'").arg(ShellText::displayText(segments[0])));
    reference.kind = *kind;
    const auto name = percentDecoded(segments[1]);
    if (!name || text::isBlank(*name))
        fail(text, QStringLiteral("its name is empty or not well percent-encoded UTF-8"));
    reference.name = *name;
    if (!isFieldWord(segments[2]))
        fail(text, QStringLiteral("its field must be a word of letters"));
    reference.field = segments[2].toString();
    // A blank folder counts as none given. Only the folder is trimmed; the name keeps its outer
    // blanks.
    if (folder && !text::isBlank(*folder))
        reference.folderPath = text::trimmed(*folder);
    return reference;
}

} // namespace kestrow
