/*
 * Applies folder, move, switch and order changes to the loaded vault lists and answers questions
 * about them. Work on records goes through forEachList, which hands each typed list and its kind
 * to a generic lambda, so one body serves all five record types. A folder lives in two places, the
 * per-kind folder list and each record's folderPath, and the changes to folders have to keep both
 * in step. Path questions go to VaultRepository through two small helpers, so its rules for folder
 * paths apply here too.
 */
#include "AuthenticatorUI/vault/VaultListRecords.h"

#include <QSet>

#include <algorithm>

namespace kestrow {

namespace {

std::optional<QString> normalized(const std::optional<QString>& path)
{
    return VaultRepository::normalizeFolderPath(path);
}

bool inside(const std::optional<QString>& path, const QString& folder)
{
    return VaultRepository::isInFolder(path, folder);
}

} // namespace

int VaultListRecords::totalCount() const
{
    return static_cast<int>(passwords.size() + apiKeys.size() + certificates.size() + notes.size() + sshKeys.size());
}

std::optional<VaultItemType> VaultListRecords::kindOf(const QUuid& id) const
{
    // The first list holding the id decides. forEachList cannot stop early, so the `!kind` test is
    // what spares the later lists a scan.
    std::optional<VaultItemType> kind;
    forEachList([&](VaultItemType type, const auto& records) {
        if (!kind && std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.id == id; }))
            kind = type;
    });
    return kind;
}

// --- Folder lists ------------------------------------------------------------------------------

QStringList VaultListRecords::folderPaths(std::optional<VaultItemType> kind) const
{
    // A single kind's list is returned as stored; only the merged list of all kinds is normalised
    // here.
    if (kind)
        return folders.value(*kind);
    QStringList all;
    for (VaultItemType type : kAllVaultItemTypes)
        all += folders.value(type);
    return VaultRepository::normalizeFolderList(all);
}

QStringList VaultListRecords::folderPathsWithAncestors(VaultItemType kind) const
{
    // A set, because folders with a common parent each contribute that parent again.
    QSet<QString> paths;
    for (const QString& stored : folders.value(kind)) {
        const std::optional<QString> folder = normalized(stored);
        if (!folder)
            continue;
        const QStringList components = folder->split(QLatin1Char('/'));
        // Adds every leading part of the path: "Work/Servers/Prod" gives "Work", then
        // "Work/Servers", then the full path.
        for (qsizetype i = 1; i <= components.size(); ++i)
            paths.insert(components.first(i).join(QLatin1Char('/')));
    }
    // QSet has no defined order, so the list must be sorted before it is returned.
    QStringList result(paths.begin(), paths.end());
    VaultRepository::sortFolderPaths(result);
    return result;
}

QStringList VaultListRecords::folderDestinations(const QString& path, VaultItemType kind) const
{
    QStringList all = folderPathsWithAncestors(kind);
    const std::optional<QString> folder = normalized(path);
    if (!folder)
        return all;
    // Keeps a folder from being offered a place within its own subtree.
    all.removeIf([&](const QString& candidate) { return inside(candidate, *folder); });
    return all;
}

bool VaultListRecords::hasSubfolders(const QString& path, std::optional<VaultItemType> kind) const
{
    const std::optional<QString> folder = normalized(path);
    if (!folder)
        return false;
    // The trailing slash makes the match end at a component: with "Work/", "Work/Servers" counts,
    // while "Workshop" and "Work" itself do not.
    const QString prefix = *folder + QLatin1Char('/');
    const QStringList candidates = folderPaths(kind);
    return std::any_of(candidates.begin(), candidates.end(), [&](const QString& candidate) {
        const std::optional<QString> normalizedCandidate = normalized(candidate);
        return normalizedCandidate && normalizedCandidate->startsWith(prefix);
    });
}

std::optional<QString> VaultListRecords::parentFolderPath(const QString& path)
{
    const std::optional<QString> folder = normalized(path);
    if (!folder)
        return std::nullopt;
    // For "Work/Servers" the last slash is at 4 and the first 4 characters, "Work", are the
    // parent. A top-level "Work" has no slash and so no parent.
    const qsizetype slash = folder->lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    return folder->left(slash);
}

// --- Changes -----------------------------------------------------------------------------------

bool VaultListRecords::addFolder(const QString& folder, VaultItemType kind)
{
    // The whole lists are compared, so a stored list that normalising alters counts as a change
    // even when the folder was already in it.
    const QStringList current = folders.value(kind);
    const QStringList updated = VaultRepository::normalizeFolderList(current + QStringList{folder});
    if (updated == current)
        return false;
    folders.insert(kind, updated);
    return true;
}

void VaultListRecords::removeFolder(const QString& folder, const QList<VaultItemType>& kinds)
{
    // Records and folder lists are filtered by the same inside() test, so no record of these kinds
    // is left pointing into a folder that was just dropped.
    forEachList([&](VaultItemType type, auto& records) {
        if (kinds.contains(type))
            records.removeIf([&](const auto& record) { return inside(record.folderPath, folder); });
    });
    for (VaultItemType type : kinds) {
        QStringList kept;
        for (const QString& stored : folders.value(type))
            if (!inside(stored, folder))
                kept.append(stored);
        kept = VaultRepository::normalizeFolderList(kept);
        // A kind left without folders loses its entry altogether instead of keeping an empty list.
        if (kept.isEmpty())
            folders.remove(type);
        else
            folders.insert(type, kept);
    }
}

void VaultListRecords::renameFolder(const QString& source, const QString& target, VaultItemType kind)
{
    // Maps one path to its new place. Renaming "Work" to "Jobs" turns "Work" into "Jobs" and
    // "Work/Servers" into "Jobs/Servers", because mid() keeps the slash; "Workshop" is left alone.
    // The comparisons are plain string matches, so `source` must already be normalised.
    const auto rewrite = [&](const QString& path) -> QString {
        const std::optional<QString> folder = normalized(path);
        if (!folder)
            return path;
        if (*folder == source)
            return target;
        if (folder->startsWith(source + QLatin1Char('/')))
            return target + folder->mid(source.size());
        return *folder;
    };
    QStringList paths;
    for (const QString& path : folders.value(kind))
        paths.append(rewrite(path));
    // Renaming onto a folder that already exists puts the same path in `paths` twice, so the list
    // is normalised again before it is stored.
    folders.insert(kind, VaultRepository::normalizeFolderList(paths));
    forEachList([&](VaultItemType type, auto& records) {
        if (type != kind)
            return;
        // The dereference below relies on inside() being false for a record without a folder.
        for (auto& record : records)
            if (inside(record.folderPath, source))
                record.folderPath = rewrite(*record.folderPath);
    });
}

bool VaultListRecords::moveItemToFolder(const QUuid& id, const std::optional<QString>& folder)
{
    // `found` ends the search at the first match even when nothing has to change, while `moved`
    // reports a real change. A return inside the lambda leaves only the current list, so the later
    // lists need the flag to be skipped.
    bool moved = false;
    bool found = false;
    forEachList([&](VaultItemType type, auto& records) {
        if (found)
            return;
        for (auto& record : records) {
            if (record.id != id)
                continue;
            found = true;
            // Two empty optionals are equal as well, so moving an unfiled item to the top level
            // changes nothing.
            if (record.folderPath == folder)
                return;
            // The new folder is listed under the kind of the list the item was found in. The
            // folder it leaves stays listed, even if it is now empty.
            if (folder)
                folders.insert(type, VaultRepository::normalizeFolderList(folders.value(type) + QStringList{*folder}));
            record.folderPath = folder;
            moved = true;
            return;
        }
    });
    return moved;
}

int VaultListRecords::setCLIAccess(bool enabled, const QSet<QUuid>& ids)
{
    int count = 0;
    forEachList([&](VaultItemType, auto& records) {
        for (auto& record : records) {
            // Only switches that really flip are counted; ids that match no record are ignored.
            if (ids.contains(record.id) && record.isCliEnabled != enabled) {
                record.isCliEnabled = enabled;
                ++count;
            }
        }
    });
    return count;
}

int VaultListRecords::setCLIAccessInFolder(bool enabled, const QString& folder, std::optional<VaultItemType> kind)
{
    int count = 0;
    forEachList([&](VaultItemType type, auto& records) {
        if (kind && *kind != type)
            return;
        for (auto& record : records) {
            if (record.isCliEnabled != enabled && inside(record.folderPath, folder)) {
                record.isCliEnabled = enabled;
                ++count;
            }
        }
    });
    return count;
}

int VaultListRecords::cliAccessChanges(bool enabled, const QSet<QUuid>& ids) const
{
    int count = 0;
    forEachList([&](VaultItemType, const auto& records) {
        for (const auto& record : records)
            count += ids.contains(record.id) && record.isCliEnabled != enabled;
    });
    return count;
}

int VaultListRecords::cliAccessChangesInFolder(bool enabled, const QString& folder,
                                               std::optional<VaultItemType> kind) const
{
    int count = 0;
    forEachList([&](VaultItemType type, const auto& records) {
        if (kind && *kind != type)
            return;
        // Mirrors the test in setCLIAccessInFolder, for the same reason.
        for (const auto& record : records)
            count += record.isCliEnabled != enabled && inside(record.folderPath, folder);
    });
    return count;
}

bool VaultListRecords::canMove(const QUuid& id, bool up) const
{
    // For an unknown id `kind` stays empty, and an empty optional equals no type, so no list is
    // asked and the result stays false.
    const std::optional<VaultItemType> kind = kindOf(id);
    bool result = false;
    forEachList([&](VaultItemType type, const auto& records) {
        if (kind == type)
            result = up ? vaultorder::canMoveUpAmongSiblings(id, records)
                        : vaultorder::canMoveDownAmongSiblings(id, records);
    });
    return result;
}

bool VaultListRecords::move(const QUuid& id, VaultItemMoveDirection direction)
{
    // As in canMove, an unknown id matches no kind and leaves every list as it is.
    const std::optional<VaultItemType> kind = kindOf(id);
    bool moved = false;
    forEachList([&](VaultItemType type, auto& records) {
        if (kind == type)
            moved = vaultorder::moveAmongSiblings(id, records, direction);
    });
    return moved;
}

} // namespace kestrow
