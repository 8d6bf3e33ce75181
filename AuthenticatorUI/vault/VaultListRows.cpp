/*
 * Turns what the source model lists into the rows of a flat item model. A setter stores its value,
 * signals it and rebuilds; rebuild() asks the source for the rows wanted under the present
 * filters, search and expansion, and show() compares them with the rows on display and announces
 * only the difference. Open folders are remembered as row ids in m_expanded, apart from the rows,
 * so they outlast each rebuild. data() reads m_rows alone, so what a view sees changes only when
 * show() replaces it.
 */
#include "AuthenticatorUI/vault/VaultListRows.h"

#include "AuthenticatorUI/vault/VaultRowTexts.h"

#include "core/Text.h"

#include <algorithm>
#include <vector>

namespace kestrow {

using design::BrowseSortOrder;

namespace {

using Rows = VaultListViewModel::ListedRows;
using Row = VaultListViewModel::ListedRow;

// `at` is an index into either `folders` or `items`, depending on isFolder. A row therefore means
// something only together with the Rows it came from, which is why the helpers below take both.
QString rowIdOf(const Rows& rows, const Row& row)
{
    return row.isFolder ? rows.folders[row.at].rowId : VaultListViewModel::itemRowId(rows.items[row.at].id());
}

// Whether a row of `a` and one of `b` are the same row: the same folder, or the same item.
bool sameRow(const Rows& a, const Row& ra, const Rows& b, const Row& rb)
{
    if (ra.isFolder != rb.isFolder)
        return false;
    if (ra.isFolder) {
        const QString& x = a.folders[ra.at].rowId;
        const QString& y = b.folders[rb.at].rowId;
        // Mostly the very strings of the last rebuild: those compare without reading them.
        return (x.constData() == y.constData() && x.size() == y.size()) || x == y;
    }
    const VaultListViewModel::FolderItem& x = a.items[ra.at];
    const VaultListViewModel::FolderItem& y = b.items[rb.at];
    // A reload may bring a new record for the same item; the id still matches then, so the row is
    // kept and at most its content is refreshed.
    return x.sharesRecordWith(y) || x.id() == y.id();
}

// Whether the same row shows the same values in both.
bool sameContent(const Rows& a, const Row& ra, const Rows& b, const Row& rb)
{
    // These values belong to the row and not to the folder or item behind it. Opening a folder,
    // for example, keeps the row the same but flips isExpanded, which has to be announced.
    if (ra.depth != rb.depth || ra.isExpanded != rb.isExpanded || ra.itemCount != rb.itemCount ||
        ra.hasChildren != rb.hasChildren)
        return false;
    if (ra.isFolder) {
        const VaultListViewModel::ListedFolder& x = a.folders[ra.at];
        const VaultListViewModel::ListedFolder& y = b.folders[rb.at];
        return x.name == y.name && x.fullPath == y.fullPath;
    }
    const VaultListViewModel::FolderItem& x = a.items[ra.at];
    const VaultListViewModel::FolderItem& y = b.items[rb.at];
    // The same loaded record shows the same values.
    if (x.sharesRecordWith(y))
        return true;
    // Decides whether a kept row gets a dataChanged. An item value newly served by data() must be
    // covered here too, or views are not told when it changes.
    return x.name() == y.name() && x.isFavorite() == y.isFavorite() && x.isCliEnabled() == y.isCliEnabled() &&
           x.folderPath() == y.folderPath() && vaultrow::sameTexts(x, y);
}

bool isBackupNote(const VaultListViewModel::FolderItem& item)
{
    // Only secure notes qualify; another kind of item with such a title is not a backup.
    const auto* note = item.recordIf<SecureNoteMetadata>();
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
    // The cast gives null for an object of another type, so passing one clears the source just as
    // null does.
    auto* model = qobject_cast<VaultListViewModel*>(source);
    if (model == m_source)
        return;
    // Without this the former model's changes would go on triggering rebuilds.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = model;
    if (m_source)
        connect(m_source, &VaultListViewModel::changed, this, &VaultListRows::rebuild);
    Q_EMIT sourceChanged();
    rebuild();
}

void VaultListRows::setKindFilter(VaultKind::Kind kind)
{
    if (kind == m_kindFilter)
        return;
    m_kindFilter = kind;
    // The signals go out before the rebuild, so a directly connected handler sees the new filter
    // with the old rows. Code that needs matching rows should wait for rowsRebuilt. The other
    // setters keep the same order.
    Q_EMIT kindFilterChanged();
    Q_EMIT filtersChanged();
    rebuild();
}

void VaultListRows::setFavoritesOnly(bool on)
{
    if (on == m_favoritesOnly)
        return;
    m_favoritesOnly = on;
    Q_EMIT favoritesOnlyChanged();
    Q_EMIT filtersChanged();
    rebuild();
}

void VaultListRows::setSortOrder(int order)
{
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    Q_EMIT sortOrderChanged();
    Q_EMIT filtersChanged();
    rebuild();
}

bool VaultListRows::isSearching() const
{
    return m_source && !text::trimmed(m_source->searchText()).isEmpty();
}

// Every folder of the tree is listed at its top level or under one listed there, in the tree and
// in the search results alike.
bool VaultListRows::canExpandAll() const
{
    // Asks only whether a folder row exists, so it stays true when every folder is already open.
    return std::any_of(m_rows.rows.cbegin(), m_rows.rows.cend(), [](const Row& row) { return row.isFolder; });
}

void VaultListRows::setExpanded(const QString& rowId, bool expanded)
{
    // An unchanged state costs no rebuild. The id is not checked against the rows, so a folder not
    // listed at present can be marked as open and shows so once it is listed.
    if (expanded == m_expanded.contains(rowId))
        return;
    if (expanded)
        m_expanded.insert(rowId);
    else
        m_expanded.remove(rowId);
    rebuild();
}

std::optional<VaultItemType> VaultListRows::kind() const
{
    // A negative filter means every kind. Other values are cast directly, so the numbers of
    // VaultKind must agree with those of VaultItemType.
    return m_kindFilter < 0 ? std::nullopt : std::optional<VaultItemType>(static_cast<VaultItemType>(m_kindFilter));
}

// Every folder of the tree is listed at its top level or under one listed there, in the tree and
// in the search results alike; the tree with every folder open names them all.
void VaultListRows::expandAll()
{
    if (!m_source)
        return;
    // Lists the tree regardless of the search and of m_expanded, so that folders below closed ones
    // are reached in one pass and their ids can be collected.
    Rows open =
        m_source->listedRows(kind(), m_favoritesOnly, static_cast<BrowseSortOrder>(m_sortOrder), false, nullptr);
    for (const Row& row : open.rows)
        if (row.isFolder)
            m_expanded.insert(open.folders[row.at].rowId);
    // The rows just fetched are the tree, which is wrong on screen during a search, so the results
    // are listed again. Otherwise they are exactly what to show and a second listing is saved.
    if (isSearching())
        rebuild();
    else
        show(std::move(open));
}

void VaultListRows::collapseAll()
{
    m_expanded.clear();
    rebuild();
}

int VaultListRows::revealItem(const QString& itemId)
{
    if (!m_source)
        return -1;
    const QUuid id(itemId);
    const std::optional<VaultListViewModel::FolderItem> item = m_source->item(id);
    if (!item)
        return -1;
    if (const std::optional<QString> folder = VaultListViewModel::normalizeFolderPath(item->folderPath())) {
        QString path;
        bool opened = false;
        for (const QString& part : folder->split(QLatin1Char('/'))) {
            // Builds each ancestor's path in turn: for "Work/Servers" the ids are "folder:Work"
            // and then "folder:Work/Servers". They must have the form the source gives its folder
            // rows, or nothing opens.
            path += (path.isEmpty() ? QString() : QStringLiteral("/")) + part;
            // Tested before the insert below, which would make the answer always false. Or-ing in
            // the old value keeps an earlier hit.
            opened = !m_expanded.contains(QStringLiteral("folder:") + path) || opened;
            m_expanded.insert(QStringLiteral("folder:") + path);
        }
        // One rebuild after the loop covers all the folders opened. It must come before the
        // lookup, which searches only the rows on display.
        if (opened)
            rebuild();
    }
    return indexOfRow(VaultListViewModel::itemRowId(id));
}

int VaultListRows::indexOfRow(const QString& rowId) const
{
    // A linear search that forms each row's id as it goes, so the cost grows with the number of
    // rows.
    for (std::size_t i = 0; i < m_rows.rows.size(); ++i)
        if (rowIdOf(m_rows, m_rows.rows[i]) == rowId)
            return static_cast<int>(i);
    return -1;
}

QString VaultListRows::rowIdAt(int row) const
{
    return row >= 0 && row < rowCount() ? rowIdOf(m_rows, m_rows.rows[static_cast<std::size_t>(row)]) : QString();
}

QStringList VaultListRows::describe() const
{
    QStringList lines;
    for (const Row& row : m_rows.rows)
        lines.append(QString::number(row.depth) + QLatin1Char(' ') + rowIdOf(m_rows, row));
    return lines;
}

void VaultListRows::rebuild()
{
    // Without a source an empty list goes through show() as well, so the old rows are removed with
    // the proper signals.
    show(m_source ? m_source->listedRows(kind(), m_favoritesOnly, static_cast<BrowseSortOrder>(m_sortOrder),
                                         isSearching(), &m_expanded)
                  : Rows{});
}

// Finds the longest run of equal rows at the start and at the end, and replaces what lies between.
// With A B C D shown and A X D wanted, prefix and suffix are both 1: rows 1 to 2 are removed, then
// row 1 is inserted. A row that moved is removed and inserted again if it falls in the middle.
void VaultListRows::show(Rows rows)
{
    // The rows that stayed at both ends are kept; only the middle is replaced.
    const std::vector<Row>& was = m_rows.rows;
    // Both names refer to lists that are altered or moved from further down. All comparing, and
    // the copying of the counts, has to be done before the first removal.
    const std::vector<Row>& now = rows.rows;
    std::size_t prefix = 0;
    const std::size_t oldCount = was.size();
    const std::size_t newCount = now.size();
    while (prefix < oldCount && prefix < newCount && sameRow(m_rows, was[prefix], rows, now[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    // Subtracting the prefix keeps a row from being counted at both ends, which would make the
    // ranges below overlap.
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           sameRow(m_rows, was[oldCount - 1 - suffix], rows, now[newCount - 1 - suffix]))
        ++suffix;
    // The kept rows that show other values now (a count, a flag, being open), by their new index.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < prefix; ++i)
        if (!sameContent(m_rows, was[i], rows, now[i]))
            changed.push_back(i);
    for (std::size_t i = 0; i < suffix; ++i)
        if (!sameContent(m_rows, was[oldCount - 1 - i], rows, now[newCount - 1 - i]))
            changed.push_back(newCount - 1 - i);
    // While rows are removed, the rows shown are the old ones without them; the rows a view may
    // still ask for during the removal are the kept ones, which both lists hold alike.
    if (oldCount - suffix > prefix) {
        // The last row given to beginRemoveRows is inclusive, hence the extra 1 subtracted; the
        // same goes for beginInsertRows.
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(oldCount - suffix - 1));
        // Only the row entries go. The old folders and items stay, because the `at` of the kept
        // rows still points into them until the new Rows arrive.
        m_rows.rows.erase(m_rows.rows.begin() + static_cast<std::ptrdiff_t>(prefix),
                          m_rows.rows.end() - static_cast<std::ptrdiff_t>(suffix));
        endRemoveRows();
    }
    if (newCount - suffix > prefix) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(newCount - suffix - 1));
        // Everything is replaced at once, kept rows included, since the new rows index the new
        // folders and items.
        m_rows = std::move(rows);
        endInsertRows();
    } else {
        // With nothing to insert the new data must still be taken over: kept rows may have new
        // records or other indexes.
        m_rows = std::move(rows);
    }
    // Sent last, when m_rows holds the new data, so a view that reads back at once gets the new
    // values. The positions are those in the new list.
    for (std::size_t at : changed) {
        const QModelIndex index = createIndex(static_cast<int>(at), 0);
        Q_EMIT dataChanged(index, index);
    }
    Q_EMIT rowsRebuilt();
    // Compares with the value last announced and not with the old rows, because searching and
    // expansion can change while the rows stay equal. The value is stored before the signal, so a
    // handler that causes another rebuild does not get the same value announced twice.
    const auto publish = [this](auto& last, const auto& value, void (VaultListRows::*signal)()) {
        if (last == value)
            return;
        last = value;
        Q_EMIT(this->*signal)();
    };
    publish(m_published.isSearching, isSearching(), &VaultListRows::isSearchingChanged);
    publish(m_published.count, rowCount(), &VaultListRows::countChanged);
    publish(m_published.canExpandAll, canExpandAll(), &VaultListRows::canExpandAllChanged);
    publish(m_published.canCollapseAll, canCollapseAll(), &VaultListRows::canCollapseAllChanged);
}

int VaultListRows::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children. Depth is served as a
    // role instead.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.rows.size());
}

QVariant VaultListRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows.rows[static_cast<std::size_t>(index.row())];
    // One of these two must be non-null for each row; the name case below dereferences `folder`
    // without a test whenever there is no item.
    const VaultListViewModel::FolderItem* item = m_rows.item(row);
    const VaultListViewModel::ListedFolder* folder = m_rows.folder(row);
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return item ? item->name() : folder->name;
    case RowIdRole:
        return rowIdOf(m_rows, row);
    case IsFolderRole:
        return row.isFolder;
    case DepthRole:
        return row.depth;
    case FullPathRole:
        // A folder without a full path is the Unfiled bucket; IsUnfiledRole uses this to tell it
        // from an item row, which gives an empty string here too.
        return folder ? folder->fullPath.value_or(QString()) : QString();
    case ItemCountRole:
        return row.itemCount;
    case IsExpandedRole:
        return row.isExpanded;
    case HasChildrenRole:
        return row.hasChildren;
    case ItemIdRole:
        return item ? item->id().toString(QUuid::WithoutBraces) : QString();
    case ItemTypeRole:
        // -1 marks a folder row, which has no item type.
        return item ? static_cast<int>(item->itemType()) : -1;
    case SubtitleRole:
        return item ? vaultrow::secondaryText(*item) : QString();
    case CaptionRole:
        return item ? vaultrow::caption(*item) : QString();
    case AccessibleLabelRole:
        // The time is taken at each call, here and for the expiry, so the answer fits the moment
        // the view asks.
        return item ? vaultrow::accessibleLabel(*item, QDateTime::currentDateTimeUtc()) : QString();
    case ExpiryRole:
        return item ? static_cast<int>(vaultrow::certificateExpiry(*item, QDateTime::currentDateTimeUtc())) : 0;
    case IsFavoriteRole:
        return item && item->isFavorite();
    case IsCliEnabledRole:
        return item && item->isCliEnabled();
    case FolderPathRole:
        return item ? VaultListViewModel::normalizeFolderPath(item->folderPath()).value_or(QString()) : QString();
    case IsUnfiledRole:
        return folder && !folder->fullPath;
    case IsBackupRole:
        return item && isBackupNote(*item);
    default:
        return {};
    }
}

QHash<int, QByteArray> VaultListRows::roleNames() const
{
    // QML delegates bind to these names, so renaming one here means changing the delegates as
    // well. The map of the base class is not merged in, so Qt::DisplayRole is served by data() but
    // has no name in QML.
    return {
        {RowIdRole, "rowId"},
        {IsFolderRole, "isFolder"},
        {DepthRole, "depth"},
        {NameRole, "name"},
        {FullPathRole, "fullPath"},
        {ItemCountRole, "itemCount"},
        {IsExpandedRole, "isExpanded"},
        {HasChildrenRole, "hasChildren"},
        {ItemIdRole, "itemId"},
        {ItemTypeRole, "itemType"},
        {SubtitleRole, "subtitle"},
        {IsFavoriteRole, "isFavorite"},
        {IsCliEnabledRole, "isCliEnabled"},
        {FolderPathRole, "folderPath"},
        {IsUnfiledRole, "isUnfiled"},
        {IsBackupRole, "isBackup"},
        {CaptionRole, "caption"},
        {AccessibleLabelRole, "accessibleLabel"},
        {ExpiryRole, "expiry"},
    };
}

} // namespace kestrow
