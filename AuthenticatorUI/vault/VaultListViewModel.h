#pragma once

#include "AuthenticatorData/VaultItemOrder.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/design/SyncStatus.h"
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"
#include "AuthenticatorUI/vault/PasswordItemForm.h"
#include "AuthenticatorUI/vault/VaultKind.h"
#include "AuthenticatorUI/vault/VaultListRecords.h"
#include "AuthenticatorUI/vault/VaultListSearch.h"

#include "core/VaultItemType.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <exception>
#include <functional>
#include <optional>

namespace kestrow {

class VaultChangeNotificationCenter;
class VaultExternalChangeNotifier;

// The one folder rule of the vault, under the name the screens use.
inline std::optional<QString> normalizeVaultFolderPath(const std::optional<QString>& path)
{
    return VaultRepository::normalizeFolderPath(path);
}

// The state behind the vault window: the secret-free records of the five kinds and the folder
// lists as the repository holds them (VaultListRecords, which also makes each change to them),
// the rows shown of them (VaultListSearch), the search text, the sync status and the last failure.
// It reloads everything from the repository whenever this process or another announces a vault
// change; its operations show their result at once and make it durable through the repository,
// each as one repository operation over the records stored at that moment, so a change another
// process made since the last reload survives. Main thread only.
class VaultListViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application over its vault")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int syncStatus READ syncStatusValue NOTIFY syncStatusChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(int totalItemCount READ totalItemCount NOTIFY totalItemCountChanged)
    // While the application is locked nothing secret leaves the vault, not even by copying.
    Q_PROPERTY(bool locked READ isLocked WRITE setLocked NOTIFY lockedChanged)
    // Why the last folder export could not start; empty when none failed.
    Q_PROPERTY(QString folderExportError READ folderExportError NOTIFY folderExportErrorChanged)

public:
    // The rows the list shows, under the names the screens use.
    using FolderItem = VaultListSearch::FolderItem;
    using FolderTreeRow = VaultListSearch::FolderTreeRow;
    using SearchPresentationRow = VaultListSearch::SearchPresentationRow;
    using ListedFolder = VaultListSearch::ListedFolder;
    using ListedRow = VaultListSearch::ListedRow;
    using ListedRows = VaultListSearch::ListedRows;
    static constexpr const char* kUnfiledRowId = VaultListSearch::kUnfiledRowId;
    static constexpr const char* kRootRowId = VaultListSearch::kRootRowId;
    static constexpr const char* kUnfiledTitle = VaultListSearch::kUnfiledTitle;

    // Whether iCloud sync is on with an identity present; asked at every load and failure.
    using SyncAvailability = std::function<bool()>;

    explicit VaultListViewModel(VaultRepository& repository, QObject* parent = nullptr);
    // With the notice sources given (tests); either may be null.
    VaultListViewModel(VaultRepository& repository, VaultChangeNotificationCenter* center,
                       VaultExternalChangeNotifier* external, SyncAvailability syncAvailability,
                       QObject* parent = nullptr);
    ~VaultListViewModel() override;

    // --- State -----------------------------------------------------------------------------
    // The repository the lists come from; the item detail panes load full items through it.
    VaultRepository& repository() const { return m_repository; }
    const QList<PasswordMetadata>& passwords() const { return m_records.passwords; }
    const QList<APIKeyMetadata>& apiKeys() const { return m_records.apiKeys; }
    const QList<CertificateMetadata>& certificates() const { return m_records.certificates; }
    const QList<SecureNoteMetadata>& notes() const { return m_records.notes; }
    const QList<SSHKeyMetadata>& sshKeys() const { return m_records.sshKeys; }
    const VaultFolderDictionary& folders() const { return m_records.folders; }
    const VaultListRecords& records() const { return m_records; }
    const VaultListSearch& search() const { return m_search; }
    QString searchText() const { return m_search.searchText(); }
    void setSearchText(const QString& text);
    bool isLoading() const { return m_isLoading; }
    design::SyncStatus syncStatus() const { return m_syncStatus; }
    int syncStatusValue() const { return static_cast<int>(m_syncStatus); }
    std::optional<QString> loadError() const { return m_loadError; }
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    bool isEmpty() const { return totalItemCount() == 0; }
    int totalItemCount() const { return m_records.totalCount(); }
    // How many loads have run (each reload counts once).
    int loadCount() const { return m_loadCount; }
    // Of `ids`, those of an item in the unfiltered lists, in their order (the search does not
    // matter): what a selection keeps after the items changed.
    Q_INVOKABLE QStringList presentItemIds(const QStringList& ids) const;

    // --- Loading ---------------------------------------------------------------------------
    Q_INVOKABLE void loadItems();
    Q_INVOKABLE void refresh() { loadItems(); }

    // --- Search and tree -------------------------------------------------------------------
    // What VaultListSearch shows of the loaded records.
    QList<PasswordMetadata> filteredPasswords() const { return m_search.filteredPasswords(); }
    QList<APIKeyMetadata> filteredAPIKeys() const { return m_search.filteredAPIKeys(); }
    QList<CertificateMetadata> filteredCertificates() const { return m_search.filteredCertificates(); }
    QList<SecureNoteMetadata> filteredNotes() const { return m_search.filteredNotes(); }
    QList<SSHKeyMetadata> filteredSSHKeys() const { return m_search.filteredSSHKeys(); }
    QStringList folderPaths(std::optional<VaultItemType> kind = std::nullopt) const
    {
        return m_records.folderPaths(kind);
    }
    QList<FolderItem> filteredFolderItems(std::optional<VaultItemType> kind = std::nullopt) const
    {
        return m_search.filteredFolderItems(kind);
    }
    QList<FolderItem> folderItems(std::optional<VaultItemType> kind = std::nullopt) const
    {
        return m_search.folderItems(kind);
    }
    static QList<FolderItem> sortedFolderItems(QList<FolderItem> items, std::optional<design::BrowseSortOrder> order)
    {
        return VaultListSearch::sortedFolderItems(std::move(items), order);
    }
    QList<FolderTreeRow> folderTreeRows(std::optional<VaultItemType> kind, bool includeEmptyFolders, bool favoritesOnly,
                                        std::optional<design::BrowseSortOrder> order) const
    {
        return m_search.folderTreeRows(kind, includeEmptyFolders, favoritesOnly, order);
    }
    static std::optional<FolderTreeRow> pruneEmptyFolders(const FolderTreeRow& row)
    {
        return VaultListSearch::pruneEmptyFolders(row);
    }
    static QList<SearchPresentationRow> flattenRows(const QList<FolderTreeRow>& rows, int depth)
    {
        return VaultListSearch::flattenRows(rows, depth);
    }
    static QList<SearchPresentationRow> flattenRow(const FolderTreeRow& row, int depth)
    {
        return VaultListSearch::flattenRow(row, depth);
    }
    QList<SearchPresentationRow> searchPresentationRows(std::optional<VaultItemType> kind, bool favoritesOnly,
                                                        std::optional<design::BrowseSortOrder> order) const
    {
        return m_search.searchPresentationRows(kind, favoritesOnly, order);
    }
    ListedRows listedRows(std::optional<VaultItemType> kind, bool favoritesOnly,
                          std::optional<design::BrowseSortOrder> order, bool flattened,
                          const QSet<QString>* expanded) const
    {
        return m_search.listedRows(kind, favoritesOnly, order, flattened, expanded);
    }
    static QString itemRowId(const QUuid& id) { return VaultListSearch::itemRowId(id); }
    QList<FolderItem> itemsInFolder(const QString& path, std::optional<VaultItemType> kind = std::nullopt) const
    {
        return m_search.itemsInFolder(path, kind);
    }
    std::optional<FolderItem> item(const QUuid& id) const { return m_search.item(id); }

    // --- Folders ---------------------------------------------------------------------------
    void createFolder(const QString& path, VaultItemType kind);
    void deleteFolder(const QString& path, std::optional<VaultItemType> kind);
    void moveFolder(const QString& from, const QString& to, VaultItemType kind);
    void moveFolderToParent(const QString& path, const std::optional<QString>& parent, VaultItemType kind);
    QStringList folderPathsWithAncestors(VaultItemType kind) const { return m_records.folderPathsWithAncestors(kind); }
    std::optional<VaultItemType> itemType(const QUuid& id) const { return m_records.kindOf(id); }
    QStringList moveFolderOptions(const QUuid& id) const;
    QStringList folderDestinations(const QString& path, VaultItemType kind) const
    {
        return m_records.folderDestinations(path, kind);
    }
    static std::optional<QString> parentFolderPath(const QString& path)
    {
        return VaultListRecords::parentFolderPath(path);
    }
    bool hasSubfolders(const QString& path, std::optional<VaultItemType> kind) const
    {
        return m_records.hasSubfolders(path, kind);
    }
    bool itemFolderHasSubfolders(const QString& path, const QUuid& id) const;

    // --- Items -----------------------------------------------------------------------------
    // Switching CLI access on for more than one item first asks `authorizeBulkCLIAccess`
    // (device-owner authentication); without one, or when it says no, nothing changes.
    using BulkAuthorizer = std::function<void(int count, std::function<void(bool approved)> done)>;
    void setBulkCLIAccessAuthorizer(BulkAuthorizer authorizer) { m_authorizeBulk = std::move(authorizer); }
    void enableCLIAccessForSelection(const QSet<QUuid>& ids);
    void disableCLIAccessForSelection(const QSet<QUuid>& ids);
    void enableCLIAccessForFolder(const QString& path, std::optional<VaultItemType> kind);
    void disableCLIAccessForFolder(const QString& path, std::optional<VaultItemType> kind);
    void moveItemToFolder(const QUuid& id, const std::optional<QString>& target);
    void copyItemToFolder(const QUuid& id, const std::optional<QString>& target);
    void toggleFavorite(const QUuid& id);
    void deleteItem(const QUuid& id);
    void deleteItems(const QSet<QUuid>& ids);
    int setCLIAccessForItems(bool enabled, const QSet<QUuid>& ids);
    int setCLIAccessInFolder(bool enabled, const QString& path, std::optional<VaultItemType> kind);
    void handleRepositoryError(std::exception_ptr error);

    // --- Order -----------------------------------------------------------------------------
    // Only while no search is typed: the manual order is among the siblings the tree shows.
    bool canMoveItemUp(const QUuid& id) const { return searchText().isEmpty() && m_records.canMoveUp(id); }
    bool canMoveItemDown(const QUuid& id) const { return searchText().isEmpty() && m_records.canMoveDown(id); }
    void moveItem(const QUuid& id, VaultItemMoveDirection direction);

    // --- The screen's side: ids as text, kinds as VaultItemType values, -1 for every kind -----
    bool isLocked() const { return m_locked; }
    void setLocked(bool locked);
    Q_INVOKABLE void toggleFavoriteOf(const QString& id) { toggleFavorite(QUuid(id)); }
    Q_INVOKABLE bool canMoveUp(const QString& id) const { return canMoveItemUp(QUuid(id)); }
    Q_INVOKABLE bool canMoveDown(const QString& id) const { return canMoveItemDown(QUuid(id)); }
    Q_INVOKABLE void moveItemOf(const QString& id, int direction)
    {
        moveItem(QUuid(id), static_cast<VaultItemMoveDirection>(direction));
    }
    Q_INVOKABLE void moveItemToFolderOf(const QString& id, const QString& folder);
    Q_INVOKABLE void deleteItemsOf(const QStringList& ids);
    Q_INVOKABLE void setCLIAccessOf(const QStringList& ids, bool enabled);
    Q_INVOKABLE void setCLIAccessInFolderOf(const QString& path, kestrow::VaultKind::Kind kind, bool enabled);
    Q_INVOKABLE void createFolderOf(const QString& path, kestrow::VaultKind::Kind kind);
    Q_INVOKABLE void deleteFolderOf(const QString& path, kestrow::VaultKind::Kind kind);
    Q_INVOKABLE QStringList folderChoicesFor(const QString& id) const { return moveFolderOptions(QUuid(id)); }
    Q_INVOKABLE void clearLoadError();
    // The item reference "kestrow://<type>/<name>/<field>[?folder=<folder>]", to the clipboard.
    Q_INVOKABLE bool copyReference(const QString& id);
    // The kind's secret, loaded now and handed to the clipboard as a secret; refused while locked.
    Q_INVOKABLE bool copySecret(const QString& id);
    Q_INVOKABLE QString secretTitle(kestrow::VaultKind::Kind kind) const;
    // How many items a CLI switch for the folder would change.
    Q_INVOKABLE int cliAccessCountInFolder(const QString& path, kestrow::VaultKind::Kind kind, bool enabled) const;
    // The list header's title: "All Items" or the kind's plural, "Favorites" or "Favorite " and
    // the kind's plural while only favourites are shown.
    Q_INVOKABLE static QString listTitle(kestrow::VaultKind::Kind kind, bool favoritesOnly);
    Q_INVOKABLE static QString deleteItemsTitle(int count);
    // "1 item", "2 items": a folder's count as it is read aloud.
    Q_INVOKABLE static QString itemCountText(int count);
    // A folder row as one accessible element: its name, its count, whether new items go into it,
    // and whether it is open.
    Q_INVOKABLE static QString folderAccessibleName(const QString& name, int count, bool placed, bool expanded);
    // What a double click on a row does, for an accessibility client.
    Q_INVOKABLE static QString rowAccessibleHint(bool isFolder, bool selecting);
    Q_INVOKABLE static QString enableCLIAccessTitle(int count);
    static QString itemReference(const FolderItem& item);

    // --- What the rows' and folders' menus offer ----------------------------------------------
    // How an item's path is copied: its reference, or a shell line exporting the reference.
    enum class PathFormat { uri, shellExport };
    static QString itemPathText(const FolderItem& item, PathFormat format);
    // `format` is a PathFormat value.
    Q_INVOKABLE bool copyPathOf(const QString& id, int format);
    // The paths of the items filed directly in the folder (not in its subfolders), one a line;
    // nothing is copied when there is none.
    Q_INVOKABLE bool copyFolderPathsOf(const QString& path, kestrow::VaultKind::Kind kind, int format);
    // The copy entries of a kind's row menu, in order, as {title, symbol}; the secret ones load
    // the secret when chosen and are refused while locked.
    Q_INVOKABLE static QVariantList copyEntries(kestrow::VaultKind::Kind kind);
    // The rows' symbol of each kind, in kind order (the forms' symbols).
    Q_INVOKABLE static QStringList kindSymbols();
    Q_INVOKABLE bool copyEntryOf(const QString& id, int index);
    // The selected items' paths, one a line, in the order of the kinds and of each kind's list
    // (not the order they were picked in); nothing is copied when none of them is left.
    Q_INVOKABLE bool copySelectedPathsOf(const QStringList& ids, int format);
    // The "Generate Command" sheet for one item, or for a folder's items of one kind (-1: every
    // kind). JavaScript-owned; null for an unknown id.
    Q_INVOKABLE QObject* makeItemCommandSheet(const QString& id);
    Q_INVOKABLE QObject* makeFolderCommandSheet(const QString& path, kestrow::VaultKind::Kind kind);
    static KestrowCommandGeneratorRequest commandRequestFor(const FolderItem& item,
                                                            const KestrowCommandMachineIdentity& here);
    Q_INVOKABLE void copyItemToFolderOf(const QString& id, const QString& folder);
    // The rename sheet's new path for the folder; a path inside the folder itself is ignored.
    Q_INVOKABLE void renameFolderOf(const QString& from, const QString& to, kestrow::VaultKind::Kind kind);
    // An empty parent moves the folder to the top level.
    Q_INVOKABLE void moveFolderToParentOf(const QString& path, const QString& parent, kestrow::VaultKind::Kind kind);
    Q_INVOKABLE QStringList folderDestinationsOf(const QString& path, kestrow::VaultKind::Kind kind) const;
    Q_INVOKABLE static QString parentFolderOf(const QString& path)
    {
        return parentFolderPath(path).value_or(QString());
    }
    Q_INVOKABLE static QString folderDeletionMessage(const QString& path, kestrow::VaultKind::Kind kind);
    // "kestrow-vault-<kind>-folder-<slug>-backup", the export sheet's file name before its date.
    static QString folderExportFileNamePrefix(const QString& path, std::optional<VaultItemType> kind);
    // The export sheet of a folder's items, always sealed and shareable (a workspace folder's of
    // every kind); null when the export failed, with the reason in folderExportError.
    Q_INVOKABLE QObject* makeFolderExport(const QString& path, kestrow::VaultKind::Kind kind);
    QString folderExportError() const { return m_folderExportError; }
    Q_INVOKABLE void clearFolderExportError();

    // --- Item sheets: made here, owned by the screen that shows them --------------------------
    // The Add to Vault sheet opened on a kind (-1: passwords) with the folder its forms start in.
    Q_INVOKABLE QObject* makeAddToVault(kestrow::VaultKind::Kind kind, const QString& folderPath);
    // The edit sheet of an item of any kind, loading as it opens; null for an unknown id.
    Q_INVOKABLE QObject* makeEditor(const QString& id);

    // Asks the application, through openAuditLogRequested, for the audit log on one item.
    void requestAuditLog(const QString& itemId, const QString& itemName)
    {
        Q_EMIT openAuditLogRequested(itemId, itemName);
    }
    // Where the password forms read the generator settings; the user's settings file by default.
    void setPasswordGeneratorSettings(PasswordItemForm::Settings settings)
    {
        m_generatorSettings = std::move(settings);
    }

    static std::optional<QString> normalizeFolderPath(const std::optional<QString>& path)
    {
        return normalizeVaultFolderPath(path);
    }
    static QStringList normalizeFolderList(const QStringList& paths)
    {
        return VaultRepository::normalizeFolderList(paths);
    }

Q_SIGNALS:
    // Any published value changed; each property's own signal follows when its value moved.
    void changed();
    void searchTextChanged();
    void isLoadingChanged();
    void syncStatusChanged();
    void loadErrorChanged();
    void isEmptyChanged();
    void totalItemCountChanged();
    void lockedChanged();
    void folderExportErrorChanged();
    // The set of the items' ids changed (an item added or removed here, or by another process).
    void itemSetChanged();
    // A detail pane asks for the audit log viewer on one item's entries; the application opens it.
    void openAuditLogRequested(const QString& itemId, const QString& itemName);

private:
    void observe(VaultChangeNotificationCenter* center, VaultExternalChangeNotifier* external);
    // A sheet made for the screen: JavaScript-owned, its secrets hidden whenever the app locks.
    template <typename Sheet>
    QObject* handOver(Sheet* sheet);
    PasswordItemForm::Settings generatorSettings() const;
    // Runs `body` on the main thread after the caller returns; a failure reloads and is shown.
    void later(std::function<void()> body, bool reloadOnFailure = true);
    bool syncAvailable() const;
    // Emits itemSetChanged when the lists hold another set of ids than last time.
    void noteItemSet();
    // After `changed`: the signal of each property whose value is not the one last published.
    void publishProperties();
    void deleteFolderOfKinds(const QString& folder, const QList<VaultItemType>& kinds, qsizetype index);

    VaultRepository& m_repository;
    SyncAvailability m_syncAvailability;
    BulkAuthorizer m_authorizeBulk;
    PasswordItemForm::Settings m_generatorSettings;
    VaultListRecords m_records;
    VaultListSearch m_search{m_records};
    bool m_isLoading = false;
    design::SyncStatus m_syncStatus = design::SyncStatus::offline;
    std::optional<QString> m_loadError;
    QString m_folderExportError;
    bool m_externalReloadPending = false;
    bool m_locked = false;
    int m_loadCount = 0;
    QSet<QUuid> m_itemIds;
    struct Published {
        QString searchText;
        bool isLoading = false;
        int syncStatus = -1;
        QString loadError;
        bool isEmpty = true;
        int totalItemCount = 0;
        bool locked = false;
        QString folderExportError;
    } m_published;
};

} // namespace kestrow
