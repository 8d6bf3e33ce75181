#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kestrow {

// An item reference as the workspace model reads one from a `.env` file or a binding: lenient in
// the scheme's and type token's letter case and in how the name and folder were encoded, strict
// in the field each kind has. The tool's own reader (core/KestrowItemReference) reads only the
// form Kestrow writes; this one reads every form a writer of the file may have used.
struct WorkspaceKestrowReference {
    enum class ItemType { password, apiKey, note, ssh, certificate };

    ItemType itemType = ItemType::password;
    QString query; // the item's name or id, decoded, not trimmed
    std::optional<QString> field;
    std::optional<QString> folderPath; // normalised
    bool operator==(const WorkspaceKestrowReference&) const = default;

    static std::optional<WorkspaceKestrowReference> parse(QStringView text);
    // The field, or the type's default when none is named, is one the type has.
    static bool hasSupportedField(const WorkspaceKestrowReference& reference);
    // The decoded value of the first query item named exactly `key`.
    static std::optional<QString> queryValue(QStringView key, const std::optional<QString>& query);

    // "password", "apiKey", "note", "ssh", "certificate".
    static QString rawValue(ItemType type);
    // "password", "api-key", "note", "ssh", "cert".
    static QString typeToken(ItemType type);
    static QString defaultField(ItemType type);
    static QStringList allowedFields(ItemType type);
    static std::optional<ItemType> fromTypeToken(QStringView lowerCasedToken);
};

// Every reference in free text, in order, duplicates kept: each run of `kestrow://` (lower case)
// up to white space, a quote, an angle bracket or a parenthesis, that parses.
QList<WorkspaceKestrowReference> extractKestrowReferences(QStringView text);

} // namespace kestrow
