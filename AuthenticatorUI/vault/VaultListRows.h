#pragma once

#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace kestrow {

// The rows the vault list shows, flattened for a ListView: the folder tree with its expanded
// folders open, or, while the search text (trimmed) is not empty, the flattened search results.
// A change of the model, the expansion or the filters updates the rows by inserting, removing
// and changing rows, never by resetting the whole list, so the view keeps its place and focus.
class VaultListRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    // VaultKind.AllKinds: every kind.
    Q_PROPERTY(kestrow::VaultKind::Kind kindFilter READ kindFilter WRITE setKindFilter NOTIFY kindFilterChanged)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY favoritesOnlyChanged)
    // A design::BrowseSortOrder.
    Q_PROPERTY(int sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // Whether "Expand All" has a folder to open, and whether "Collapse All" has one to close.
    Q_PROPERTY(bool canExpandAll READ canExpandAll NOTIFY canExpandAllChanged)
    Q_PROPERTY(bool canCollapseAll READ canCollapseAll NOTIFY canCollapseAllChanged)

public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        IsFolderRole,
        DepthRole,
        NameRole,
        FullPathRole, // folders; "" for the Unfiled bucket
        ItemCountRole,
        IsExpandedRole,
        HasChildrenRole,
        ItemIdRole,   // items: the UUID without braces
        ItemTypeRole, // items: a VaultItemType
        SubtitleRole, // items: the kind's secondary line
        IsFavoriteRole,
        IsCliEnabledRole,
        FolderPathRole, // items: the normalised folder, "" when unfiled
        IsUnfiledRole,
        IsBackupRole, // items: a secure note the command-line tool keeps as a backup
        CaptionRole,  // items: the line under the title, with the update date
        AccessibleLabelRole,
        ExpiryRole, // items: a vaultrow::CertificateExpiry
    };
    Q_ENUM(Role)

    explicit VaultListRows(QObject* parent = nullptr);

    QObject* source() const { return m_source; }
    void setSource(QObject* source);
    VaultKind::Kind kindFilter() const { return m_kindFilter; }
    void setKindFilter(VaultKind::Kind kind);
    bool favoritesOnly() const { return m_favoritesOnly; }
    void setFavoritesOnly(bool on);
    int sortOrder() const { return m_sortOrder; }
    void setSortOrder(int order);
    bool isSearching() const;
    bool canExpandAll() const;
    bool canCollapseAll() const { return !m_expanded.isEmpty(); }

    // Whether a secure note is one of the command-line tool's backups or its backup manifest: its
    // stored title, untrimmed, starts with "kestrow_backup_" or "kestrow_scrape_backups_manifest"
    // (case-sensitive).
    static bool isBackupNoteTitle(QStringView title);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE bool isExpanded(const QString& rowId) const { return m_expanded.contains(rowId); }
    Q_INVOKABLE void setExpanded(const QString& rowId, bool expanded);
    Q_INVOKABLE void toggleExpanded(const QString& rowId) { setExpanded(rowId, !isExpanded(rowId)); }
    // Every folder of the tree shown open (the Unfiled bucket too), or every one closed, in one
    // change of the rows.
    Q_INVOKABLE void expandAll();
    Q_INVOKABLE void collapseAll();
    // Opens every folder above the item so its row shows, and returns that row (-1 for an item
    // not listed).
    Q_INVOKABLE int revealItem(const QString& itemId);
    // The row of an id, or -1.
    Q_INVOKABLE int indexOfRow(const QString& rowId) const;
    Q_INVOKABLE QString rowIdAt(int row) const;

    // The rows as "depth id" lines (tests and diagnostics).
    QStringList describe() const;

public Q_SLOTS:
    void rebuild();

Q_SIGNALS:
    void sourceChanged();
    // Any of the three filters changed; each has its own signal too.
    void filtersChanged();
    void kindFilterChanged();
    void favoritesOnlyChanged();
    void sortOrderChanged();
    // The rows were shown anew; the signals of the values that moved follow.
    void rowsRebuilt();
    void isSearchingChanged();
    void countChanged();
    void canExpandAllChanged();
    void canCollapseAllChanged();

private:
    using Row = VaultListViewModel::ListedRow;
    using Rows = VaultListViewModel::ListedRows;
    std::optional<VaultItemType> kind() const;
    // Shows `rows` in place of the rows shown, changing only what differs.
    void show(Rows rows);

    QPointer<VaultListViewModel> m_source;
    VaultKind::Kind m_kindFilter = VaultKind::AllKinds;
    bool m_favoritesOnly = false;
    int m_sortOrder = 0;
    QSet<QString> m_expanded;
    Rows m_rows;
    struct Published {
        bool isSearching = false;
        int count = 0;
        bool canExpandAll = false;
        bool canCollapseAll = false;
    } m_published;
};

} // namespace kestrow
