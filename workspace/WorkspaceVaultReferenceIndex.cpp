/*
 * Indexes vault item metadata so that workspace references can be checked, matched to items and
 * traced to environment tags. load reads the sources and passes the records to addItem, which
 * fills a candidate list, folder sets and hash keys together. Exact questions are answered from
 * the keys, folder questions from the sets, and the looser name search walks the candidate list.
 * Folders are normalized both when stored and when asked for, so the two sides compare equal.
 */
#include "workspace/WorkspaceVaultReferenceIndex.h"

#include "core/FolderPath.h"
#include "core/VaultEnvironmentTags.h"

#include <QHashFunctions>

namespace kestrow {

namespace {

using ItemType = WorkspaceKestrowReference::ItemType;

// Keys hold the id in this spelling, upper case without braces, so an exact lookup by id needs the
// same form.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool hasFolderAtOrBelow(const QSet<QString>& folders, const std::optional<QString>& folder)
{
    const std::optional<QString> wanted = normalizeFolderPath(folder);
    if (!wanted)
        return false;
    // The slash keeps the match on whole folder names: "work/api" covers "work/api/keys" but not
    // "work/apiary".
    const QString prefix = *wanted + QLatin1Char('/');
    for (const QString& entry : folders) {
        if (entry == *wanted || entry.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

size_t qHash(const WorkspaceVaultReferenceIndex::Key& key, size_t seed) noexcept
{
    // A missing folder and an empty one both become empty text through value_or; hashing has_value
    // as well tells them apart.
    return qHashMulti(seed, WorkspaceKestrowReference::rawValue(key.itemType), key.query, key.folderPath.has_value(),
                      key.folderPath.value_or(QString()));
}

WorkspaceVaultReferenceIndex WorkspaceVaultReferenceIndex::load(const Sources& sources)
{
    WorkspaceVaultReferenceIndex index;
    const auto addAll = [&index](ItemType type, const QList<WorkspaceVaultItemMetadata>& records,
                                 const std::function<std::optional<bool>(const WorkspaceVaultItemMetadata&)>& check) {
        for (const WorkspaceVaultItemMetadata& record : records) {
            // Only a definite false drops the record. An empty answer, where existence is not
            // known, keeps it just as true does.
            if (check && check(record) == std::optional<bool>(false))
                continue;
            index.addItem(type, record.id, record.name, record.folderPath, record.environments, record.isCLIEnabled);
        }
    };
    const auto loaded = [](const std::function<QList<WorkspaceVaultItemMetadata>()>& loader) {
        // A source without a loader counts as having no items.
        return loader ? loader() : QList<WorkspaceVaultItemMetadata>{};
    };
    addAll(ItemType::password, loaded(sources.passwords), sources.passwordSecretExists);
    addAll(ItemType::apiKey, loaded(sources.apiKeys), sources.apiKeySecretExists);
    // The empty check means that records of this type, and of the two below, are added without
    // asking whether a secret exists.
    addAll(ItemType::certificate, loaded(sources.certificates), {});
    addAll(ItemType::note, loaded(sources.notes), {});
    addAll(ItemType::ssh, loaded(sources.sshKeys), {});
    return index;
}

void WorkspaceVaultReferenceIndex::addItem(ItemType itemType, const QUuid& id, const QString& name,
                                           const std::optional<QString>& folderPath, const QStringList& environments,
                                           bool isCLIEnabled)
{
    const std::optional<QString> folder = normalizeFolderPath(folderPath);
    const QStringList tags = VaultEnvironmentTags::normalize(environments);
    m_candidates.append({itemType, id, name, folder, tags, isCLIEnabled});
    if (folder) {
        m_itemFolders.insert(*folder);
        if (itemType == ItemType::password || itemType == ItemType::apiKey)
            m_workspaceCredentialItemFolders.insert(*folder);
        // The lookup creates the entry, so a folder whose items have no tags is still present with
        // an empty set.
        QSet<QString>& folderTags = m_environmentsByFolder[*folder];
        for (const QString& tag : tags)
            folderTags.insert(tag);
    }
    // Each item can be found by id or by name, with or without its folder. A password "db" in
    // "work" gives id and "db" under "work", and both again without a folder. Items sharing a name
    // share the folderless key, so their tags are merged there.
    for (const QString& query : {idText(id), name}) {
        const Key scoped{itemType, query, folder};
        const Key unscoped{itemType, query, std::nullopt};
        m_keys.insert(scoped);
        // Kept apart from the scoped keys because an item without a folder puts a folderless key
        // in both sets, while an item in a folder puts one only here.
        m_unscopedKeys.insert(unscoped);
        for (const Key& key : {scoped, unscoped}) {
            QSet<QString>& keyTags = m_environmentsByKey[key];
            for (const QString& tag : tags)
                keyTags.insert(tag);
        }
    }
}

bool WorkspaceVaultReferenceIndex::containsReference(const WorkspaceKestrowReference& reference) const
{
    const std::optional<QString> folder = normalizeFolderPath(reference.folderPath);
    // A reference with a folder matches items directly in that folder and not in those below it;
    // without one, an item in any folder will do. The query must equal the id text or name
    // exactly, with no trimming or case folding.
    if (folder)
        return m_keys.contains(Key{reference.itemType, reference.query, folder});
    return m_unscopedKeys.contains(Key{reference.itemType, reference.query, std::nullopt});
}

bool WorkspaceVaultReferenceIndex::hasItemsInWorkspaceFolder(const std::optional<QString>& folder) const
{
    return hasFolderAtOrBelow(m_itemFolders, folder);
}

bool WorkspaceVaultReferenceIndex::hasCredentialItemsInWorkspaceFolder(const std::optional<QString>& folder) const
{
    return hasFolderAtOrBelow(m_workspaceCredentialItemFolders, folder);
}

QStringList WorkspaceVaultReferenceIndex::environments(const QList<WorkspaceKestrowReference>& references) const
{
    QStringList found;
    for (const WorkspaceKestrowReference& reference : references) {
        // A reference without a folder hits the folderless key and so collects tags from matching
        // items in all folders. Unknown references add nothing.
        const auto it = m_environmentsByKey.constFind(
            Key{reference.itemType, reference.query, normalizeFolderPath(reference.folderPath)});
        if (it != m_environmentsByKey.constEnd())
            found += it->values();
    }
    // Sets have no order; sorting first makes the spelling kept for tags differing only in
    // letter case the same on every run.
    found.sort();
    return VaultEnvironmentTags::specificTags(found);
}

// Tries the id, the exact name, the name without regard to case, then part of the name, and stops
// at the first step that finds something. Among "DB", "db" and "db-test", the query "db" gives
// only "db", "Db" gives the first two, and "b-t" gives "db-test".
QList<WorkspaceVaultReferenceIndex::Candidate> WorkspaceVaultReferenceIndex::matchingCandidates(
    const WorkspaceKestrowReference& reference) const
{
    const std::optional<QString> folder = normalizeFolderPath(reference.folderPath);
    QList<Candidate> pool;
    for (const Candidate& candidate : m_candidates) {
        if (candidate.itemType == reference.itemType && (!folder || candidate.folderPath == folder))
            pool.append(candidate);
    }
    const QString text = reference.query.trimmed();
    // The id goes first, so an item whose name happens to look like another item's id cannot take
    // its place.
    for (const Candidate& candidate : pool) {
        if (idText(candidate.id).compare(text, Qt::CaseInsensitive) == 0)
            return {candidate};
    }
    // Matches keep the order in which the items were added.
    const auto where = [&pool](const auto& test) {
        QList<Candidate> matches;
        for (const Candidate& candidate : pool) {
            if (test(candidate))
                matches.append(candidate);
        }
        return matches;
    };
    if (QList<Candidate> exact = where([&](const Candidate& c) { return c.name == text; }); !exact.isEmpty())
        return exact;
    if (QList<Candidate> folded =
            where([&](const Candidate& c) { return c.name.compare(text, Qt::CaseInsensitive) == 0; });
        !folded.isEmpty())
        return folded;
    const QString lowered = text.toLower();
    // Text that is empty after trimming is contained in every name, so the whole pool comes back
    // unless an item with an empty name was already returned above.
    return where([&](const Candidate& c) { return c.name.toLower().contains(lowered); });
}

} // namespace kestrow
