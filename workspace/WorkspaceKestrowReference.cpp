/*
 * Reads item references out of text and answers questions about the item types from one table.
 * Extraction finds candidate runs and hands each to parse, which cuts off the query, splits the
 * path into type, name and optional field, decodes the pieces and checks type and field against
 * the table. A candidate that fails any step is dropped without an error, so callers see only
 * references whose type and field are known.
 */
#include "workspace/WorkspaceKestrowReference.h"

#include "core/FolderPath.h"
#include "core/StrictUtf8.h"
#include "core/Text.h"

#include <QRegularExpression>

#include <array>

namespace kestrow {

using namespace Qt::StringLiterals;

namespace {

// One item type with its spellings. defaultField has to appear in fields, or a reference that
// names no field would be rejected.
struct TypeRow {
    WorkspaceKestrowReference::ItemType type;
    const char16_t* raw;
    const char16_t* token;
    const char16_t* defaultField;
    std::initializer_list<const char16_t*> fields;
};

const std::array<TypeRow, 5>& typeTable()
{
    using T = WorkspaceKestrowReference::ItemType;
    // Tokens must be lower case, because parse lowers the type piece before looking it up. Field
    // names are compared with their case, so "privatekey" does not match.
    static const std::array<TypeRow, 5> rows{{
        {T::password, u"password", u"password", u"password", {u"username", u"password"}},
        {T::apiKey, u"apiKey", u"api-key", u"key", {u"key"}},
        {T::note, u"note", u"note", u"content", {u"content"}},
        {T::ssh, u"ssh", u"ssh", u"privateKey", {u"publicKey", u"privateKey", u"comment", u"fingerprint"}},
        {T::certificate, u"certificate", u"cert", u"certificate", {u"certificate", u"privateKey"}},
    }};
    return rows;
}

const TypeRow& rowOf(WorkspaceKestrowReference::ItemType type)
{
    for (const TypeRow& row : typeTable()) {
        if (row.type == type)
            return row;
    }
    // Reached only for a value outside the enum, which is then treated as the first row, password.
    return typeTable().front();
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // -1 cannot be a digit's value, so callers can also use it for a digit past the end of the
    // text.
    return -1;
}

// The piece percent-decoded as UTF-8, or as written when an escape is broken or the bytes are
// not UTF-8.
QString decoded(QStringView piece)
{
    if (!piece.contains(u'%'))
        return piece.toString();
    QByteArray bytes;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece[i] != u'%') {
            bytes += QString(piece[i]).toUtf8();
            continue;
        }
        // "%2F" gives 2 * 16 + 15 = 47, the byte for "/". A cut-off escape such as "a%2" makes the
        // whole piece come back undecoded, not just its tail.
        const int high = i + 1 < piece.size() ? hexValue(piece[i + 1]) : -1;
        const int low = i + 2 < piece.size() ? hexValue(piece[i + 2]) : -1;
        if (high < 0 || low < 0)
            return piece.toString();
        bytes += char(high * 16 + low);
        // Skips the two digits; the loop's own step moves past the "%".
        i += 2;
    }
    return text::strictDecode(bytes).value_or(piece.toString());
}

} // namespace

QString WorkspaceKestrowReference::rawValue(ItemType type)
{
    return QString::fromUtf16(rowOf(type).raw);
}
QString WorkspaceKestrowReference::typeToken(ItemType type)
{
    return QString::fromUtf16(rowOf(type).token);
}
QString WorkspaceKestrowReference::defaultField(ItemType type)
{
    return QString::fromUtf16(rowOf(type).defaultField);
}

QStringList WorkspaceKestrowReference::allowedFields(ItemType type)
{
    QStringList fields;
    for (const char16_t* field : rowOf(type).fields)
        fields.append(QString::fromUtf16(field));
    return fields;
}

std::optional<WorkspaceKestrowReference::ItemType> WorkspaceKestrowReference::fromTypeToken(QStringView lowerCasedToken)
{
    for (const TypeRow& row : typeTable()) {
        if (lowerCasedToken == QStringView(row.token))
            return row.type;
    }
    return std::nullopt;
}

bool WorkspaceKestrowReference::hasSupportedField(const WorkspaceKestrowReference& reference)
{
    // The field is compared as already decoded, and an absent one is judged by the type's default.
    return allowedFields(reference.itemType).contains(reference.field.value_or(defaultField(reference.itemType)));
}

std::optional<QString> WorkspaceKestrowReference::queryValue(QStringView key, const std::optional<QString>& query)
{
    if (!query)
        return std::nullopt;
    for (const QString& item : query->split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            continue;
        // The key is matched as written, and only the value is decoded. The first "=" separates
        // them, so "folder=a=b" yields "a=b", and a "+" stays a plus sign.
        if (QStringView(item).first(equals) == key)
            return decoded(QStringView(item).sliced(equals + 1));
    }
    return std::nullopt;
}

std::optional<WorkspaceKestrowReference> WorkspaceKestrowReference::parse(QStringView text)
{
    const QString trimmed = text::trimmed(text);
    // The scheme with its slashes is 10 characters long, so a text of that length has nothing
    // after it.
    if (!trimmed.startsWith(u"kestrow://"_s, Qt::CaseInsensitive) || trimmed.size() <= 10)
        return std::nullopt;
    const QString rest = trimmed.sliced(10);
    // The query goes first, so a "/" inside a folder value is never taken for a path separator.
    const qsizetype question = rest.indexOf(u'?');
    const QString path = question < 0 ? rest : rest.first(question);
    const std::optional<QString> query =
        question < 0 ? std::nullopt : std::optional<QString>(rest.sliced(question + 1));
    QStringList pieces;
    const qsizetype first = path.indexOf(u'/');
    if (first < 0) {
        pieces = {path};
    } else {
        // Only the first two slashes split. "password/db/a/b" gives "password", "db" and "a/b",
        // and the last then fails the field check.
        const qsizetype second = path.indexOf(u'/', first + 1);
        pieces.append(path.first(first));
        if (second < 0) {
            pieces.append(path.sliced(first + 1));
        } else {
            pieces.append(path.sliced(first + 1, second - first - 1));
            pieces.append(path.sliced(second + 1));
        }
    }
    // Decoding waits until the split is done, so an encoded slash stays within its piece:
    // "note/team%2Fplan" names the item "team/plan".
    for (QString& piece : pieces)
        piece = decoded(piece);
    if (pieces.size() < 2 || pieces[0].isEmpty() || pieces[1].isEmpty())
        return std::nullopt;
    const std::optional<ItemType> type = fromTypeToken(pieces[0].toLower());
    if (!type)
        return std::nullopt;
    WorkspaceKestrowReference reference;
    reference.itemType = *type;
    reference.query = pieces[1];
    // With a trailing slash the third piece is empty and counts as no field. The field then stays
    // unset; the default is not filled in.
    if (pieces.size() == 3 && !pieces[2].isEmpty())
        reference.field = pieces[2];
    reference.folderPath = normalizeFolderPath(queryValue(u"folder", query));
    if (!hasSupportedField(reference))
        return std::nullopt;
    return reference;
}

QList<WorkspaceKestrowReference> extractKestrowReferences(QStringView text)
{
    // The Unicode option lets \s match white space beyond ASCII, such as a no-break space, so that
    // ends a reference too.
    static const QRegularExpression pattern(u"kestrow://[^\\s\"'<>()]+"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    QList<WorkspaceKestrowReference> found;
    if (!pattern.isValid())
        return found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        // A run that does not parse is skipped and the search goes on after it.
        if (const auto reference = WorkspaceKestrowReference::parse(it.next().capturedView()))
            found.append(*reference);
    }
    return found;
}

} // namespace kestrow
