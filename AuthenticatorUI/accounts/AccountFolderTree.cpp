// The account list's folders as paths and as a tree: how a path is written, which folders and
// accounts lie below one, and the rows of the folder tree and of its flattened search view.
#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "AuthenticatorUI/accounts/AccountListRules.h"

#include <algorithm>
#include <map>

namespace kestrow::accounts {

using accountlist::lessInsensitive;
using accountlist::liesIn;

namespace {

// A node of the tree while it is built; children keyed by their component as written.
struct FolderBuilderNode {
    QString name;
    std::optional<QString> fullPath;
    std::map<QString, std::unique_ptr<FolderBuilderNode>> children;
    QList<Account> accounts;
};

// Follows the path down from the root, creating the nodes that are missing, and returns the node
// of its last component. "Work/Mail" yields a node "Work" and below it "Mail" with the full path
// "Work/Mail". Callers pass normalized paths, since an empty component would become a folder of
// its own.
FolderBuilderNode& walk(FolderBuilderNode& root, const QString& path)
{
    FolderBuilderNode* node = &root;
    QString accumulated;
    for (const QString& component : path.split(QLatin1Char('/'))) {
        accumulated = accumulated.isEmpty() ? component : accumulated + QLatin1Char('/') + component;
        // For a new component the map inserts a null pointer; the reference lets the next lines
        // fill that same slot.
        auto& child = node->children[component];
        if (!child)
            child = std::make_unique<FolderBuilderNode>(FolderBuilderNode{component, accumulated, {}, {}});
        node = child.get();
    }
    return *node;
}

// Counts the accounts of the whole subtree, so a folder whose accounts all sit in subfolders does
// not count as empty.
qsizetype countAccounts(const FolderBuilderNode& node)
{
    qsizetype count = node.accounts.size();
    for (const auto& [key, child] : node.children)
        count += countAccounts(*child);
    return count;
}

using Row = AccountListViewModel::FolderTreeRow;

Row accountRow(const Account& account)
{
    return Row{AccountListViewModel::accountRowId(account.id), account, std::nullopt};
}

// Turns a node into a row by recursion: subfolders first, sorted by name, then the node's own
// accounts in the order they were added, which is the display order folderTreeRows feeds in.
Row makeTreeRows(const FolderBuilderNode& node)
{
    std::vector<const FolderBuilderNode*> ordered;
    for (const auto& [key, child] : node.children)
        ordered.push_back(child.get());
    // The map hands the children over in exact string order, and the stable sort keeps that order
    // for names lessInsensitive ranks as equal.
    std::stable_sort(ordered.begin(), ordered.end(), [](const FolderBuilderNode* a, const FolderBuilderNode* b) {
        return lessInsensitive(a->name, b->name);
    });
    QList<Row> children;
    for (const FolderBuilderNode* child : ordered)
        children.append(makeTreeRows(*child));
    for (const Account& account : node.accounts)
        children.append(accountRow(account));
    // Only the builder's root lacks a full path here, and folderTreeRows takes its children and
    // drops the row itself.
    const QString id = QStringLiteral("folder:") + node.fullPath.value_or(QStringLiteral("__root__"));
    return Row{id, Row::Folder{node.name, node.fullPath, countAccounts(node)}, children};
}

// Recurses through flattenRows, one level deeper for each folder, and puts the folder's own line
// in front of what lies below it.
QList<AccountListViewModel::SearchPresentationRow> appendFlattenedRows(const Row& row, int depth)
{
    const Row::Folder* folder = row.folder();
    if (!folder)
        return {{row, depth}};
    // Accounts of the unfiled bucket keep the deeper level although the bucket gets no line: from
    // depth 0 they come out at depth 1.
    QList<AccountListViewModel::SearchPresentationRow> below =
        AccountListViewModel::flattenRows(row.children.value_or(QList<Row>{}), depth + 1);
    if (!folder->fullPath)
        return below; // the unfiled bucket has no line of its own
    // The count covers the whole subtree, so no account line is lost by dropping the folder here.
    if (folder->itemCount <= 0)
        return {};
    below.prepend({row, depth});
    return below;
}

} // namespace

QString AccountListViewModel::accountRowId(const QUuid& id)
{
    return QStringLiteral("account:") + id.toString(QUuid::WithoutBraces).toUpper();
}

// Brings a path to the one form in which paths are compared and stored. " Work // Mail /" becomes
// "Work/Mail", while "/ /" has no piece left after trimming and counts as no folder.
std::optional<QString> AccountListViewModel::normalizeFolderPath(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    QStringList pieces;
    for (const QString& piece : path->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QLatin1Char('/'));
}

// Drops empty and repeated paths and sorts the rest. Duplicates are matched exactly, so "Work" and
// "work" both stay. Normalizing a result again leaves it unchanged, which lets the edits compare
// lists to see whether a folder is new.
QStringList AccountListViewModel::normalizeFolderList(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        if (const std::optional<QString> normalized = normalizeFolderPath(path);
            normalized && !result.contains(*normalized))
            result.append(*normalized);
    std::stable_sort(result.begin(), result.end(), lessInsensitive);
    return result;
}

QStringList AccountListViewModel::allFolderPaths() const
{
    QSet<QString> paths;
    for (const QString& entry : m_folders) {
        const std::optional<QString> folder = normalizeFolderPath(entry);
        if (!folder)
            continue;
        QString accumulated;
        for (const QString& component : folder->split(QLatin1Char('/'))) {
            // Each ancestor is added too: a stored "A/B/C" also yields "A" and "A/B", even when
            // neither is stored itself.
            accumulated = accumulated.isEmpty() ? component : accumulated + QLatin1Char('/') + component;
            paths.insert(accumulated);
        }
    }
    QStringList sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end()); // a fixed order first, so equal names stay put
    std::stable_sort(sorted.begin(), sorted.end(), lessInsensitive);
    return sorted;
}

bool AccountListViewModel::hasSubfolders(const std::optional<QString>& path) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return false;
    return std::any_of(m_folders.begin(), m_folders.end(), [&](const QString& entry) {
        const std::optional<QString> own = normalizeFolderPath(entry);
        // The added slash keeps "Workshop" from passing as a subfolder of "Work".
        return own && own->startsWith(*folder + QLatin1Char('/'));
    });
}

QList<Account> AccountListViewModel::accountsInFolder(const std::optional<QString>& path) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return {};
    // The full list is preferred because m_accounts may be narrowed by the search; it stands in
    // only while the full list is empty.
    const QList<Account>& source = m_allAccounts.isEmpty() ? m_accounts : m_allAccounts;
    QList<Account> found;
    for (const Account& account : source)
        if (const std::optional<QString> own = normalizeFolderPath(account.folderPath); own && liesIn(*own, *folder))
            found.append(account);
    return found;
}

QList<AccountListViewModel::FolderTreeRow> AccountListViewModel::folderTreeRows(
    ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const
{
    FolderBuilderNode root;
    // Stored folders go in first, so that those without accounts get a row as well. The accounts
    // then add any folder the stored list does not name.
    for (const QString& folder : normalizeFolderList(m_folders))
        walk(root, folder);
    QList<Account> unfiled;
    for (const Account& account : displayedAccounts(filter, sortOrder)) {
        if (const std::optional<QString> folder = normalizeFolderPath(account.folderPath))
            walk(root, *folder).accounts.append(account);
        else
            unfiled.append(account);
    }
    QList<FolderTreeRow> rows = makeTreeRows(root).children.value_or(QList<FolderTreeRow>{});
    if (!unfiled.isEmpty()) {
        QList<FolderTreeRow> children;
        for (const Account& account : unfiled)
            children.append(accountRow(account));
        // The missing full path is what marks this row as the bucket for appendFlattenedRows. It
        // comes last and exists only when some account has no folder.
        rows.append(FolderTreeRow{QStringLiteral("folder:__unfiled__"),
                                  FolderTreeRow::Folder{QStringLiteral("Unfiled"), std::nullopt, unfiled.size()},
                                  children});
    }
    // Only the favourites view drops folders left without accounts; in other views an empty folder
    // stays visible.
    if (filter == ListFilter::favorites) {
        QList<FolderTreeRow> pruned;
        for (const FolderTreeRow& row : rows)
            if (std::optional<FolderTreeRow> kept = pruneEmptyFolderRows(row))
                pruned.append(*kept);
        return pruned;
    }
    return rows;
}

// Returns nothing for a folder with no account at any depth, otherwise a copy with its children
// pruned likewise. The copied count stays right, because each removed folder contributed 0 to it.
std::optional<AccountListViewModel::FolderTreeRow> AccountListViewModel::pruneEmptyFolderRows(const FolderTreeRow& row)
{
    const FolderTreeRow::Folder* folder = row.folder();
    if (!folder)
        return row;
    if (folder->itemCount <= 0)
        return std::nullopt;
    FolderTreeRow kept = row;
    if (row.children) {
        QList<FolderTreeRow> children;
        for (const FolderTreeRow& child : *row.children)
            if (std::optional<FolderTreeRow> prunedChild = pruneEmptyFolderRows(child))
                children.append(*prunedChild);
        kept.children = children;
    }
    return kept;
}

QList<AccountListViewModel::SearchPresentationRow> AccountListViewModel::flattenRows(const QList<FolderTreeRow>& rows,
                                                                                     int depth)
{
    QList<SearchPresentationRow> lines;
    for (const FolderTreeRow& row : rows)
        lines.append(appendFlattenedRows(row, depth));
    return lines;
}

QList<AccountListViewModel::SearchPresentationRow> AccountListViewModel::presentationRows(
    ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const
{
    return flattenRows(folderTreeRows(filter, sortOrder), 0);
}

} // namespace kestrow::accounts
