#include "AuthenticatorUI/vault/VaultListRows.h"

#include "core/Text.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kestrow {

using design::BrowseSortOrder;

namespace {

QString subtitleOf(const VaultListViewModel::FolderItem& item)
{
    struct Visitor {
        QString operator()(const PasswordMetadata& r) const { return r.username; }
        QString operator()(const APIKeyMetadata& r) const { return r.website.value_or(QString()); }
        QString operator()(const CertificateMetadata& r) const { return r.issuer.value_or(r.subject.value_or(QString())); }
        QString operator()(const SecureNoteMetadata&) const { return QString(); }
        QString operator()(const SSHKeyMetadata& r) const { return r.fingerprint; }
    };
    return std::visit(Visitor{}, item.record());
}

// Row ids are mostly the very strings of the last rebuild: those compare without reading them.
bool sameId(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool isBackupNote(const VaultListViewModel::FolderItem& item)
{
    const auto* note = std::get_if<SecureNoteMetadata>(&item.record());
    return note && VaultListRows::isBackupNoteTitle(note->title);
}

} // namespace

bool VaultListRows::isBackupNoteTitle(QStringView title)
{
    return title.startsWith(u"kestrow_backup_") || title.startsWith(u"kestrow_scrape_backups_manifest");
}

VaultListRows::VaultListRows(QObject* parent) : QAbstractListModel(parent) {}

void VaultListRows::setSource(QObject* source)
{
    auto* model = qobject_cast<VaultListViewModel*>(source);
    if (model == m_source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = model;
    if (m_source)
        connect(m_source, &VaultListViewModel::changed, this, &VaultListRows::rebuild);
    Q_EMIT sourceChanged();
    rebuild();
}

void VaultListRows::setKindFilter(int kind)
{
    if (kind == m_kindFilter)
        return;
    m_kindFilter = kind;
    Q_EMIT filtersChanged();
    rebuild();
}

void VaultListRows::setFavoritesOnly(bool on)
{
    if (on == m_favoritesOnly)
        return;
    m_favoritesOnly = on;
    Q_EMIT filtersChanged();
    rebuild();
}

void VaultListRows::setSortOrder(int order)
{
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    Q_EMIT filtersChanged();
    rebuild();
}

bool VaultListRows::isSearching() const { return m_source && !text::trimmed(m_source->searchText()).isEmpty(); }

// Every folder of the tree is listed at its top level or under one listed there, in the tree and
// in the search results alike.
bool VaultListRows::canExpandAll() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const Row& row) { return row.isFolder; });
}

void VaultListRows::setExpanded(const QString& rowId, bool expanded)
{
    if (expanded == m_expanded.contains(rowId))
        return;
    if (expanded)
        m_expanded.insert(rowId);
    else
        m_expanded.remove(rowId);
    rebuild();
}

void VaultListRows::expandAll()
{
    if (!m_source)
        return;
    const std::optional<VaultItemType> kind =
        m_kindFilter < 0 ? std::nullopt : std::optional<VaultItemType>(static_cast<VaultItemType>(m_kindFilter));
    const std::function<void(const QList<VaultListViewModel::FolderTreeRow>&)> collect =
        [&](const QList<VaultListViewModel::FolderTreeRow>& rows) {
            for (const auto& row : rows)
                if (row.folder()) {
                    m_expanded.insert(row.id);
                    if (row.children)
                        collect(*row.children);
                }
        };
    collect(m_source->folderTreeRows(kind, true, m_favoritesOnly, static_cast<BrowseSortOrder>(m_sortOrder)));
    rebuild();
}

void VaultListRows::collapseAll()
{
    m_expanded.clear();
    rebuild();
}

int VaultListRows::indexOfRow(const QString& rowId) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == rowId)
            return static_cast<int>(i);
    return -1;
}

QString VaultListRows::rowIdAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows[row].id : QString(); }

QStringList VaultListRows::describe() const
{
    QStringList lines;
    for (const Row& row : m_rows)
        lines.append(QString::number(row.depth) + QLatin1Char(' ') + row.id);
    return lines;
}

bool VaultListRows::sameContent(const Row& a, const Row& b)
{
    if (a.depth != b.depth || a.isExpanded != b.isExpanded || a.itemCount != b.itemCount || a.hasChildren != b.hasChildren ||
        a.item.has_value() != b.item.has_value())
        return false;
    if (!a.item)
        return a.name == b.name && a.fullPath == b.fullPath;
    // The same loaded record shows the same values.
    if (a.item->sharesRecordWith(*b.item))
        return true;
    return a.item->name() == b.item->name() && a.item->isFavorite() == b.item->isFavorite() &&
           a.item->isCliEnabled() == b.item->isCliEnabled() && a.item->folderPath() == b.item->folderPath() &&
           subtitleOf(*a.item) == subtitleOf(*b.item);
}

void VaultListRows::rebuild()
{
    QList<Row> rows;
    if (m_source) {
        const std::optional<VaultItemType> kind =
            m_kindFilter < 0 ? std::nullopt : std::optional<VaultItemType>(static_cast<VaultItemType>(m_kindFilter));
        rows = m_source->listedRows(kind, m_favoritesOnly, static_cast<BrowseSortOrder>(m_sortOrder), isSearching(),
                                    m_expanded);
    }
    // The rows that stayed at both ends are kept; only the middle is replaced.
    qsizetype prefix = 0;
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    while (prefix < oldCount && prefix < newCount && sameId(m_rows[prefix].id, rows[prefix].id))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           sameId(m_rows[oldCount - 1 - suffix].id, rows[newCount - 1 - suffix].id))
        ++suffix;
    // The kept rows that show other values now (a count, a flag, being open), by their new index.
    std::vector<qsizetype> changed;
    for (qsizetype i = 0; i < prefix; ++i)
        if (!sameContent(m_rows[i], rows[i]))
            changed.push_back(i);
    for (qsizetype i = 0; i < suffix; ++i)
        if (!sameContent(m_rows[oldCount - 1 - i], rows[newCount - 1 - i]))
            changed.push_back(newCount - 1 - i);
    if (oldCount - suffix > prefix) {
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(oldCount - suffix - 1));
        m_rows.remove(prefix, oldCount - suffix - prefix);
        endRemoveRows();
    }
    if (newCount - suffix > prefix) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(newCount - suffix - 1));
        m_rows = std::move(rows);
        endInsertRows();
    } else {
        m_rows = std::move(rows);
    }
    for (qsizetype at : changed) {
        const QModelIndex index = createIndex(static_cast<int>(at), 0);
        Q_EMIT dataChanged(index, index);
    }
    Q_EMIT rowsRebuilt();
}

int VaultListRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant VaultListRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return row.item ? row.item->name() : row.name;
    case RowIdRole: return row.id;
    case IsFolderRole: return row.isFolder;
    case DepthRole: return row.depth;
    case FullPathRole: return row.fullPath.value_or(QString());
    case ItemCountRole: return row.itemCount;
    case IsExpandedRole: return row.isExpanded;
    case HasChildrenRole: return row.hasChildren;
    case ItemIdRole: return row.item ? row.item->id().toString(QUuid::WithoutBraces) : QString();
    case ItemTypeRole: return row.item ? static_cast<int>(row.item->itemType()) : -1;
    case SubtitleRole: return row.item ? subtitleOf(*row.item) : QString();
    case IsFavoriteRole: return row.item && row.item->isFavorite();
    case IsCliEnabledRole: return row.item && row.item->isCliEnabled();
    case FolderPathRole:
        return row.item ? VaultListViewModel::normalizeFolderPath(row.item->folderPath()).value_or(QString()) : QString();
    case IsUnfiledRole: return row.isFolder && !row.fullPath;
    case IsBackupRole: return row.item && isBackupNote(*row.item);
    default: return {};
    }
}

QHash<int, QByteArray> VaultListRows::roleNames() const
{
    return {
        {RowIdRole, "rowId"},          {IsFolderRole, "isFolder"},       {DepthRole, "depth"},
        {NameRole, "name"},            {FullPathRole, "fullPath"},       {ItemCountRole, "itemCount"},
        {IsExpandedRole, "isExpanded"}, {HasChildrenRole, "hasChildren"}, {ItemIdRole, "itemId"},
        {ItemTypeRole, "itemType"},    {SubtitleRole, "subtitle"},       {IsFavoriteRole, "isFavorite"},
        {IsCliEnabledRole, "isCliEnabled"}, {FolderPathRole, "folderPath"}, {IsUnfiledRole, "isUnfiled"},
        {IsBackupRole, "isBackup"},
    };
}

} // namespace kestrow
