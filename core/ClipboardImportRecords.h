#pragma once

#include "core/SecretTextImportParser.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>

// The records and pure helpers the clipboard import shares between its panel, its duplicate
// detection and its folder menus. None of them keeps state or touches the vault.
namespace kestrow {

enum class ClipboardSecretImportSaveAction { create, updateExisting, skip };

// One item a store created or updated, with the reference that names it.
struct ClipboardSecretImportSavedReference {
    QString name;
    QString uri;
    QStringList environments;
    bool operator==(const ClipboardSecretImportSavedReference&) const = default;
};

// One candidate whose store failed; `id` tells two failures of the same name apart in a list.
struct ClipboardSecretImportSaveFailure {
    QUuid id;
    QString name;
    QString message;
    bool operator==(const ClipboardSecretImportSaveFailure&) const = default;
};

// The system's folder rule (core/FolderPath.h, normalizeFolderPath) for a path in hand: split at
// "/", each piece trimmed, empty pieces dropped; nullopt when nothing is left. Letter case is kept.
std::optional<QString> normalizedFolderPath(QStringView path);

// The vault's passwords, API keys and notes by kind, name and folder, for telling which pasted
// candidates would duplicate an item. Names and folders match ignoring letter case (lower-cased,
// accents kept) and white space around the name and around each folder piece.
class ClipboardSecretImportExistingItemIndex final {
public:
    struct Entry {
        SecretTextImportKind kind = SecretTextImportKind::password;
        QString name;
        std::optional<QString> folderPath;
        QUuid itemID;
        QStringList environments; // normalised tags
        bool operator==(const Entry&) const = default;
    };

    struct Key {
        QString kind;
        QString name;
        QString folderPath;
        bool operator==(const Key&) const = default;
    };

    ClipboardSecretImportExistingItemIndex() = default;
    // Entries of one key stay in input order.
    explicit ClipboardSecretImportExistingItemIndex(const QList<Entry>& entries);

    static Key keyOf(SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath);

    // The entries the candidate would duplicate, in index order. An entry with no environment
    // tags matches only an empty association; one with tags matches when one of them is in the
    // association.
    QList<Entry> matchingEntries(SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath,
                                 const QStringList& environments) const;

    bool isEmpty() const { return m_entriesByKey.isEmpty(); }
    bool operator==(const ClipboardSecretImportExistingItemIndex&) const = default;

private:
    QHash<Key, QList<Entry>> m_entriesByKey;
};

size_t qHash(const ClipboardSecretImportExistingItemIndex::Key& key, size_t seed = 0);

// The folders a folder menu offers: `paths` can be chosen; `menuPaths` adds their ancestors,
// which are only branches. Both normalised, without repeats, in the user's locale's
// case-insensitive order.
struct ClipboardImportFolderOptions {
    QStringList paths;
    QStringList menuPaths;
    bool operator==(const ClipboardImportFolderOptions&) const = default;
};

// `extra`, when given, is put before the others.
ClipboardImportFolderOptions makeClipboardImportFolderOptions(const QStringList& folders,
                                                              const std::optional<QString>& extra = std::nullopt);

// The children of `parent` (the top level when absent or blank) among the menu paths, sorted.
QStringList childFolderPaths(const std::optional<QString>& parent, const QStringList& menuPaths);

// The last non-empty "/" piece of a path, or the whole text when it has none.
QString lastFolderComponent(QStringView path);

// --- Environment association -----------------------------------------------------------------

// The normalised one-tag list of a workspace's active environment; empty when it has none.
QStringList activeEnvironmentTags(const std::optional<QString>& activeEnvironment);

// The tags offered for association: the available ones, the active one and "All", normalised.
QStringList environmentAssociationOptions(const QStringList& availableEnvironments,
                                          const std::optional<QString>& activeEnvironment);

// The tags without every one equal to `tag` under the tag comparison; a blank tag removes nothing.
QStringList removingEnvironmentTag(const QStringList& tags, QStringView tag);

// The tags without "All" in any letter case.
QStringList removingAllTag(const QStringList& tags);

} // namespace kestrow
