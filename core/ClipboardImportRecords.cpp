/*
 * Finds which pasted candidates would duplicate a vault item, and prepares the folder and
 * environment choices of the clipboard import. The index groups entries in a hash under a
 * case-folded key of kind, name and folder, then matchingEntries() narrows one group by
 * environment tags. The folder helpers all start from normalizedFolderPath(), so paths are
 * compared piece by piece in one form. The tag helpers leave the meaning of equal tags to
 * VaultEnvironmentTags, apart from removingAllTag(), which compares text directly.
 */
#include "core/ClipboardImportRecords.h"

#include "core/FolderPath.h"

#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"

#include <algorithm>

namespace kestrow {

namespace {

// An absent folder and a path that normalises to nothing share the empty key, so both count as the
// top level.
QString lowerFolderKey(const std::optional<QString>& folderPath)
{
    if (!folderPath)
        return {};
    return text::lowerCased(normalizedFolderPath(*folderPath).value_or(QString()));
}

QString kindKey(SecretTextImportKind kind)
{
    switch (kind) {
    case SecretTextImportKind::apiKey:
        return QStringLiteral("apiKey");
    case SecretTextImportKind::password:
        return QStringLiteral("password");
    case SecretTextImportKind::secureNote:
        return QStringLiteral("note");
    }
    return {};
}

// The sort is stable, so paths the locale order holds equal, such as "Work" and "work", stay in
// the order they came in.
void sortFolders(QStringList& paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); });
}

// Keeps the first of each path and the input order. The comparison is exact, so spellings that
// differ in letter case both stay.
QStringList withoutRepeats(const QStringList& paths)
{
    QStringList unique;
    for (const QString& path : paths) {
        if (!unique.contains(path))
            unique.append(path);
    }
    return unique;
}

// The pieces are views into the caller's text, which has to outlive them.
QList<QStringView> pieces(QStringView path)
{
    QList<QStringView> result = path.split(u'/', Qt::SkipEmptyParts);
    return result;
}

} // namespace

std::optional<QString> normalizedFolderPath(QStringView path)
{
    return normalizeFolderPath(path.toString());
}

ClipboardSecretImportExistingItemIndex::ClipboardSecretImportExistingItemIndex(const QList<Entry>& entries)
{
    for (const Entry& entry : entries)
        m_entriesByKey[keyOf(entry.kind, entry.name, entry.folderPath)].append(entry);
}

ClipboardSecretImportExistingItemIndex::Key ClipboardSecretImportExistingItemIndex::keyOf(
    SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath)
{
    // For example, the name " Mail Key " in folder "Work / Dev" gives the name "mail key" and the
    // folder "work/dev". The constructor and matchingEntries() both build their keys here; a
    // different rule on either side would make lookups miss.
    return Key{kindKey(kind), text::lowerCased(text::trimmed(name)), lowerFolderKey(folderPath)};
}

QList<ClipboardSecretImportExistingItemIndex::Entry> ClipboardSecretImportExistingItemIndex::matchingEntries(
    SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath,
    const QStringList& environments) const
{
    const auto found = m_entriesByKey.constFind(keyOf(kind, name, folderPath));
    if (found == m_entriesByKey.cend())
        return {};
    // Both sides are normalised before they are compared. With "prod" wanted, an entry tagged
    // "dev" and "prod" matches, while an untagged one does not.
    const QStringList wanted = VaultEnvironmentTags::normalize(environments);
    QList<Entry> matches;
    for (const Entry& entry : *found) {
        const QStringList tags = VaultEnvironmentTags::normalize(entry.environments);
        const bool matches_ =
            tags.isEmpty() ? wanted.isEmpty() : std::any_of(tags.cbegin(), tags.cend(), [&](const QString& tag) {
                return VaultEnvironmentTags::contains(tag, wanted);
            });
        if (matches_)
            matches.append(entry);
    }
    return matches;
}

size_t qHash(const ClipboardSecretImportExistingItemIndex::Key& key, size_t seed)
{
    // Hashes the same three fields that Key's equality compares, so equal keys get equal hashes.
    return qHashMulti(seed, key.kind, key.name, key.folderPath);
}

ClipboardImportFolderOptions makeClipboardImportFolderOptions(const QStringList& folders,
                                                              const std::optional<QString>& extra)
{
    // Putting the extra folder first shows only among paths that sort as equal, since the lists
    // are sorted afterwards.
    QStringList normalized;
    if (extra) {
        if (const auto path = normalizedFolderPath(*extra))
            normalized.append(*path);
    }
    for (const QString& folder : folders) {
        if (const auto path = normalizedFolderPath(folder))
            normalized.append(*path);
    }
    ClipboardImportFolderOptions options;
    options.paths = withoutRepeats(normalized);
    sortFolders(options.paths);
    QStringList menu;
    for (const QString& path : options.paths) {
        const QList<QStringView> parts = pieces(path);
        // Adds every ancestor and the path itself: "a/b/c" gives "a", "a/b" and "a/b/c". Ancestors
        // shared by several paths are reduced to one below.
        for (qsizetype depth = 1; depth <= parts.size(); ++depth) {
            QStringList prefix;
            for (qsizetype i = 0; i < depth; ++i)
                prefix.append(parts[i].toString());
            menu.append(prefix.join(u'/'));
        }
    }
    options.menuPaths = withoutRepeats(menu);
    sortFolders(options.menuPaths);
    return options;
}

QStringList childFolderPaths(const std::optional<QString>& parent, const QStringList& menuPaths)
{
    const std::optional<QString> normalParent = parent ? normalizedFolderPath(*parent) : std::nullopt;
    // For the parent "Work" the depth is 2 and the prefix "Work/". "Work/Dev" is taken,
    // "Work/Dev/Keys" is too deep, and "Workshop/Dev" fails on the slash in the prefix.
    const qsizetype depth = normalParent ? pieces(*normalParent).size() + 1 : 1;
    const QString prefix = normalParent ? *normalParent + u'/' : QString();
    QStringList children;
    for (const QString& path : menuPaths) {
        if (pieces(path).size() == depth && path.startsWith(prefix))
            children.append(path);
    }
    sortFolders(children);
    return children;
}

QString lastFolderComponent(QStringView path)
{
    const QList<QStringView> parts = pieces(path);
    // "Work/Dev" gives "Dev"; a lone "/" has no pieces and comes back unchanged.
    return parts.isEmpty() ? path.toString() : parts.back().toString();
}

QStringList activeEnvironmentTags(const std::optional<QString>& activeEnvironment)
{
    if (!activeEnvironment)
        return {};
    return VaultEnvironmentTags::normalize({*activeEnvironment});
}

QStringList environmentAssociationOptions(const QStringList& availableEnvironments,
                                          const std::optional<QString>& activeEnvironment)
{
    QStringList tags = availableEnvironments;
    if (activeEnvironment)
        tags.append(*activeEnvironment);
    tags.append(VaultEnvironmentTags::allTag());
    return VaultEnvironmentTags::normalize(tags);
}

QStringList removingEnvironmentTag(const QStringList& tags, QStringView tag)
{
    if (text::isBlank(tag))
        return tags;
    QStringList kept;
    for (const QString& member : tags) {
        // Each member is wrapped in a one-tag list so that the shared tag comparison decides, not
        // plain string equality.
        if (!VaultEnvironmentTags::contains(tag, {member}))
            kept.append(member);
    }
    return kept;
}

QStringList removingAllTag(const QStringList& tags)
{
    QStringList kept;
    for (const QString& member : tags) {
        if (member.compare(VaultEnvironmentTags::allTag(), Qt::CaseInsensitive) != 0)
            kept.append(member);
    }
    return kept;
}

} // namespace kestrow
