/*
 * Reads and edits a root list kept as JSON text. The functions hold no state: add and remove
 * decode the text, change the list and encode it again, while normalize builds its list by running
 * the roots through add, starting from an empty array. Trimming and equality therefore follow the
 * same rule throughout.
 */
#include "workspace/WorkspaceRootList.h"

#include "core/Text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrow::WorkspaceRootList {

QStringList decode(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    const QJsonArray array = document.array();
    QStringList roots;
    for (const QJsonValue& value : array) {
        if (!value.isString())
            return {}; // not an array of strings: nothing of it is used
    }
    for (const QJsonValue& value : array) {
        const QString root = text::trimmed(value.toString());
        if (!root.isEmpty() && !roots.contains(root))
            roots.append(root);
    }
    return roots;
}

QString encode(const QStringList& roots)
{
    QJsonArray array;
    for (const QString& root : roots)
        array.append(root);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QStringList normalize(const QStringList& roots)
{
    QString text = QStringLiteral("[]");
    for (const QString& root : roots)
        text = add(root, text);
    return decode(text);
}

QString add(const QString& root, const QString& text)
{
    const QString trimmed = text::trimmed(root);
    // A blank root skips decoding, so even malformed text comes back unchanged; any other root
    // would replace such text with a one-entry array.
    if (trimmed.isEmpty())
        return text;
    QStringList roots = decode(text);
    if (!roots.contains(trimmed))
        roots.append(trimmed);
    return encode(roots);
}

QString remove(const QString& root, const QString& text)
{
    const QString trimmed = text::trimmed(root);
    QStringList roots = decode(text);
    roots.removeAll(trimmed);
    return encode(roots);
}

} // namespace kestrow::WorkspaceRootList
