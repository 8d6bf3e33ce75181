/*
 * Builds the tree of folders for a move menu and works out the path a new folder will get. Folder
 * paths are normalized, stripped of duplicates and of the excluded branch, then inserted part by
 * part into nested nodes, which are sorted and turned into variant maps for QML. The sheet model
 * holds the typed text and an optional parent, and each reading of the result goes through
 * resolvedFolderPath, so what submit emits follows the current fields.
 */
#include "AuthenticatorUI/design/FolderMenu.h"

#include "AuthenticatorData/VaultRepository.h"
#include "core/Text.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace kestrow::design {

namespace {

bool nameLess(const MoveToFolderMenuNode& a, const MoveToFolderMenuNode& b)
{
    return text::localizedCaseInsensitiveLess(a.name, b.name);
}

// Walks one path down the tree, using up one component per level, and creates the nodes it lacks.
// "Work/Mail" makes Work and Mail below it even if "Work" was not in the list; "Work/Bills" then
// finds Work by its full path and adds just Bills.
void insertNode(QStringList components, QList<MoveToFolderMenuNode>& nodes, const QString& parentPath)
{
    if (components.isEmpty())
        return;
    const QString component = components.takeFirst();
    const QString fullPath = parentPath.isEmpty() ? component : parentPath + QLatin1Char('/') + component;
    auto node = std::find_if(nodes.begin(), nodes.end(),
                             [&](const MoveToFolderMenuNode& candidate) { return candidate.fullPath == fullPath; });
    if (node == nodes.end()) {
        nodes.append(MoveToFolderMenuNode{component, fullPath, {}});
        // Appending can move the list's storage, so the iterator is taken afresh.
        node = std::prev(nodes.end());
    }
    insertNode(std::move(components), node->children, fullPath);
}

void sortNodes(QList<MoveToFolderMenuNode>& nodes)
{
    for (MoveToFolderMenuNode& node : nodes)
        sortNodes(node.children);
    std::stable_sort(nodes.begin(), nodes.end(), nameLess);
}

} // namespace

std::optional<QString> normalizeFolderPathForMenu(const std::optional<QString>& path)
{
    return VaultRepository::normalizeFolderPath(path);
}

QList<MoveToFolderMenuNode> makeMenuNodes(const QStringList& folderPaths,
                                          const std::optional<QString>& excludedFolderPath)
{
    const std::optional<QString> excluded = normalizeFolderPathForMenu(excludedFolderPath);
    // Paths are made unique after normalizing, so two spellings of one folder count once. The set
    // has no fixed order, which is why the paths are sorted below.
    QSet<QString> unique;
    for (const QString& path : folderPaths)
        if (const std::optional<QString> normalized = normalizeFolderPathForMenu(path))
            unique.insert(*normalized);
    QStringList paths;
    // The slash keeps siblings with a longer name: excluding "Work" drops "Work" and "Work/Mail"
    // but keeps "Workshop". Descendants have to go too, or insertNode would create the excluded
    // folder again as their ancestor.
    for (const QString& path : std::as_const(unique))
        if (!excluded || (path != *excluded && !path.startsWith(*excluded + QLatin1Char('/'))))
            paths.append(path);
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); });
    QList<MoveToFolderMenuNode> roots;
    for (const QString& path : std::as_const(paths))
        insertNode(path.split(QLatin1Char('/'), Qt::SkipEmptyParts), roots, QString());
    // Sorting whole paths lets the slash take part in the comparison, so siblings may not yet be
    // in name order; each level is sorted by name here.
    sortNodes(roots);
    return roots;
}

QVariantList FolderMenus::menuNodes(const QStringList& folderPaths, const QString& excludedFolderPath)
{
    // QML passes a plain string, so an empty one stands for excluding nothing.
    return toVariant(makeMenuNodes(
        folderPaths, excludedFolderPath.isEmpty() ? std::nullopt : std::optional<QString>(excludedFolderPath)));
}

QVariantList FolderMenus::toVariant(const QList<MoveToFolderMenuNode>& nodes)
{
    QVariantList result;
    for (const MoveToFolderMenuNode& node : nodes)
        result.append(QVariantMap{{QStringLiteral("name"), node.name},
                                  {QStringLiteral("fullPath"), node.fullPath},
                                  {QStringLiteral("children"), toVariant(node.children)}});
    return result;
}

std::optional<QString> resolvedFolderPath(const QString& typed, const std::optional<QString>& parentPath)
{
    // The typed text may itself hold slashes and so name several levels at once.
    const QString combined = parentPath ? *parentPath + QLatin1Char('/') + typed : typed;
    const std::optional<QString> normalized = VaultRepository::normalizeFolderPath(combined);
    if (!normalized)
        return std::nullopt;
    if (parentPath) {
        // The typed text must add at least one folder below the parent, counted in the parent's
        // normal form, so a parent written with blanks around a slash counts what it names.
        const std::optional<QString> parent = VaultRepository::normalizeFolderPath(parentPath);
        // With parent "Work" the count is 1, so a result of "Work/Mail", with 2, passes, while one
        // that is still "Work" is refused. A parent that normalizes to nothing counts as 0.
        const qsizetype parentCount = parent ? parent->split(QLatin1Char('/'), Qt::SkipEmptyParts).size() : 0;
        if (parentCount >= normalized->split(QLatin1Char('/'), Qt::SkipEmptyParts).size())
            return std::nullopt;
    }
    return normalized;
}

CreateFolderSheetModel::CreateFolderSheetModel(QObject* parent) : QObject(parent)
{
    m_notifier.reset();
}

void CreateFolderSheetModel::setFolderPath(const QString& path)
{
    if (path == m_folderPath)
        return;
    m_folderPath = path;
    m_notifier.notify();
}

// The path has no effect on the resolved result until setHasParent turns the parent on, so the two
// can be set in either order.
void CreateFolderSheetModel::setParentPath(const QString& path)
{
    if (path == m_parentPath)
        return;
    m_parentPath = path;
    m_notifier.notify();
}

void CreateFolderSheetModel::setHasParent(bool has)
{
    if (has == m_hasParent)
        return;
    m_hasParent = has;
    m_notifier.notify();
}

std::optional<QString> CreateFolderSheetModel::resolvedPath() const
{
    // The flag decides whether there is a parent, not whether m_parentPath is empty.
    return resolvedFolderPath(m_folderPath, m_hasParent ? std::optional<QString>(m_parentPath) : std::nullopt);
}

QString CreateFolderSheetModel::cardTitle() const
{
    return m_hasParent ? QStringLiteral("New Folder Name") : QStringLiteral("Folder Path");
}

QString CreateFolderSheetModel::breadcrumbAccessibleName() const
{
    return QStringLiteral("Inside folder ") + m_parentPath;
}

// Resolves the path again at this moment. Without a valid one neither signal is sent, so no
// dismissal is requested; otherwise created goes out before dismissRequested, and directly
// connected receivers handle the new path first.
void CreateFolderSheetModel::submit()
{
    const std::optional<QString> path = resolvedPath();
    if (!path)
        return;
    emit created(*path);
    emit dismissRequested();
}

} // namespace kestrow::design
