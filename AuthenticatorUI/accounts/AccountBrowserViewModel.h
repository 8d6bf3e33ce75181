#pragma once

#include "AuthenticatorUI/accounts/AccountListViewModel.h"
#include "AuthenticatorUI/accounts/AccountRowsModel.h"
#include "AuthenticatorUI/accounts/AddAccountViewModel.h"
#include "AuthenticatorUI/accounts/EditAccountViewModel.h"
#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"
#include "AuthenticatorUI/vault/ListColumnWidth.h"

#include <QAbstractListModel>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kestrow::accounts {

// The account browser as the window shows it: the list column's header, search, rows and empty
// state, the detail pane of the selected account, the alerts and confirmations, over one
// AccountListViewModel that holds the accounts and every rule.
class AccountBrowserViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* rows READ rows CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY favoritesOnlyChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerTitleChanged)
    Q_PROPERTY(QVariantMap emptyState READ emptyState NOTIFY emptyStateChanged)
    Q_PROPERTY(QString selectedAccountId READ selectedAccountId NOTIFY selectedAccountIdChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(int syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(bool showsSyncControl READ showsSyncControl CONSTANT)
    Q_PROPERTY(QVariantMap alert READ alert NOTIFY alertChanged)
    Q_PROPERTY(QVariantMap deleteConfirmation READ deleteConfirmation NOTIFY deleteConfirmationChanged)
    Q_PROPERTY(QObject* addForm READ addForm NOTIFY addFormChanged)
    Q_PROPERTY(QObject* editor READ editor NOTIFY editorChanged)
    Q_PROPERTY(QObject* commandSheet READ commandSheet NOTIFY commandSheetChanged)
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY lockedChanged)
    Q_PROPERTY(QString sortOrder READ sortOrderName WRITE setSortOrderName NOTIFY sortOrderChanged)
    Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY sortLabelChanged)
    Q_PROPERTY(QString sortTitle READ sortTitle NOTIFY sortTitleChanged)
    Q_PROPERTY(bool canExpandAll READ canExpandAll NOTIFY canExpandAllChanged)
    Q_PROPERTY(bool canCollapseAll READ canCollapseAll NOTIFY canCollapseAllChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectingChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionCountChanged)
    Q_PROPERTY(QStringList folderPaths READ folderPaths NOTIFY folderPathsChanged)
    Q_PROPERTY(double listColumnWidth READ listColumnWidth WRITE setListColumnWidth NOTIFY listColumnWidthChanged)
    Q_PROPERTY(double minimumListColumnWidth READ minimumListColumnWidth CONSTANT)
    Q_PROPERTY(double maximumListColumnWidth READ maximumListColumnWidth CONSTANT)

public:
    AccountBrowserViewModel(std::unique_ptr<AccountListViewModel> list, bool showsSyncControl,
                            QObject* parent = nullptr);
    ~AccountBrowserViewModel() override;

    AccountListViewModel& list() { return *m_list; }
    AccountRowsModel& rowsModel() { return m_rows; }
    QObject* rows() { return &m_rows; }

    QString searchText() const { return m_list->searchText(); }
    void setSearchText(const QString& text);
    bool favoritesOnly() const { return m_filter == AccountListViewModel::ListFilter::favorites; }
    void setFavoritesOnly(bool favoritesOnly);
    QString headerTitle() const;
    QVariantMap emptyState() const;
    QString selectedAccountId() const;
    QVariantMap detail() const;
    int syncStatus() const;
    bool showsSyncControl() const { return m_showsSyncControl; }
    QVariantMap alert() const;
    QVariantMap deleteConfirmation() const;

    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void select(const QString& accountId);
    Q_INVOKABLE void toggleFolder(const QString& rowId);
    // Opens a folder a drag hovers over (spring loading); an open one stays open.
    Q_INVOKABLE void expandFolder(const QString& rowId);
    // A dragged account dropped on a row or on the list: into the folder the row stands for, an
    // account row for the folder that account is in, and the list's own space for no folder.
    Q_INVOKABLE void dropAccount(const QString& accountId, const QString& folderPath);
    Q_INVOKABLE void copyCode(const QString& accountId);
    Q_INVOKABLE void toggleFavorite(const QString& accountId);
    Q_INVOKABLE void nextCode(const QString& accountId);
    Q_INVOKABLE void requestDelete(const QString& accountId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void createFolder(const QString& path);
    Q_INVOKABLE void dismissAlert();

    // The sort and filter menus.
    QString sortOrderName() const;
    void setSortOrderName(const QString& name);
    QString sortTitle() const;
    QString sortLabel() const { return design::sortMenuTitle(m_sortOrder); }
    // Every folder row of the tree under the current filter and sort, depth first, the unfiled
    // bucket included.
    QStringList allFolderRowIds() const;
    bool canExpandAll() const { return m_hasFolderRows; }
    bool canCollapseAll() const { return !m_expandedFolders.isEmpty(); }
    Q_INVOKABLE void expandAll();
    Q_INVOKABLE void collapseAll();

    // Selection mode: the picked accounts, batch copy and batch delete.
    bool selecting() const { return m_selecting; }
    int selectionCount() const { return int(m_checked.size()); }
    Q_INVOKABLE bool isChecked(const QString& accountId) const;
    Q_INVOKABLE void startSelectionMode();
    Q_INVOKABLE void endSelectionMode();
    Q_INVOKABLE void startMultiSelect(const QString& accountId);
    // In selection mode adds or removes the account; outside it starts selection mode with it.
    Q_INVOKABLE void toggleSelection(const QString& accountId);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void requestBatchDelete();
    // The picked accounts still listed, in list order, one path line each ("uri" or "shellExport").
    Q_INVOKABLE QString selectedPathsText(const QString& format) const;
    Q_INVOKABLE bool copySelectedPaths(const QString& format);

    // A row's menu.
    Q_INVOKABLE bool copyPath(const QString& accountId, const QString& format);
    Q_INVOKABLE bool canMoveUp(const QString& accountId) const;
    Q_INVOKABLE bool canMoveDown(const QString& accountId) const;
    // "top", "up", "down" or "bottom", within the favourites or within the others.
    Q_INVOKABLE void move(const QString& accountId, const QString& where);
    // An empty path takes the account out of its folder.
    Q_INVOKABLE void moveToFolder(const QString& accountId, const QString& folderPath);
    QStringList folderPaths() const { return m_list->allFolderPaths(); }
    // "Delete Selected (n)" when the row is one of several picked accounts, else "Delete".
    Q_INVOKABLE QString rowDeleteTitle(const QString& accountId) const;
    // The batch question for one of several picked accounts, else the single one.
    Q_INVOKABLE void requestRowDelete(const QString& accountId);

    // A folder row's menu.
    Q_INVOKABLE QString folderPathsText(const QString& folderPath, const QString& format) const;
    Q_INVOKABLE bool copyFolderPaths(const QString& folderPath, const QString& format);
    Q_INVOKABLE void openAddFormInFolder(const QString& folderPath);
    Q_INVOKABLE void requestDeleteFolder(const QString& folderPath);
    Q_INVOKABLE void cancelTransientState();

    // While the app is locked no code is shown or copied and the add form is closed.
    bool locked() const { return m_locked; }
    void setLocked(bool locked);

    // The add-account form: at most one at a time; closing it reloads the list.
    QObject* addForm() const { return m_addForm.get(); }
    AddAccountViewModel* addFormModel() const { return m_addForm.get(); }
    Q_INVOKABLE void openAddForm();
    Q_INVOKABLE void closeAddForm();
    // Whether a drag may be dropped on the form: it carries an image, or a file that is one.
    Q_INVOKABLE static bool acceptsImageDrop(const QStringList& formats, const QList<QUrl>& urls);
    Q_INVOKABLE void dropImageFile(const QUrl& url);

    // The account editor: at most one at a time, for a listed account; its save goes through the
    // list's update, which stores a changed key with the record.
    QObject* editor() const { return m_editor.get(); }
    EditAccountViewModel* editorModel() const { return m_editor.get(); }
    Q_INVOKABLE void openEditor(const QString& accountId);
    Q_INVOKABLE void closeEditor();

    // The "Generate Command..." sheet of one account's row: at most one at a time, offering the
    // tool's one-time-code commands for that account by name. Its Copy puts the command line on
    // the clipboard and closes it.
    QObject* commandSheet() const { return m_commandSheet.get(); }
    KestrowCommandGeneratorSheetModel* commandSheetModel() const { return m_commandSheet.get(); }
    Q_INVOKABLE void openCommandGenerator(const QString& accountId);
    Q_INVOKABLE void closeCommandGenerator();

    // The list column's width, one setting with the vault browser's, by ListColumnWidth's rule.
    static constexpr const char* kListColumnWidthKey = ListColumnWidth::kKey;
    double listColumnWidth() const;
    void setListColumnWidth(double width);
    static double minimumListColumnWidth() { return ListColumnWidth::kMinimum; }
    static double maximumListColumnWidth() { return ListColumnWidth::kMaximum; }
    // The stored width clamped into the range and written back; run each time the screen shows.
    void clampStoredListColumnWidth();

    // How long a copied code shows its copied look.
    static constexpr int kCopiedMarkMs = 1500;

Q_SIGNALS:
    // One signal per property, sent only when its value changed.
    void searchTextChanged();
    void favoritesOnlyChanged();
    void headerTitleChanged();
    void emptyStateChanged();
    void selectedAccountIdChanged();
    void detailChanged();
    void syncStatusChanged();
    void alertChanged();
    void deleteConfirmationChanged();
    void addFormChanged();
    void editorChanged();
    void commandSheetChanged();
    void lockedChanged();
    void sortOrderChanged();
    void sortLabelChanged();
    void sortTitleChanged();
    void canExpandAllChanged();
    void canCollapseAllChanged();
    void selectingChanged();
    void selectionCountChanged();
    void folderPathsChanged();
    void listColumnWidthChanged();

private:
    void rebuildLines();
    void pruneSelection();
    void setSelection(bool selecting, QSet<QUuid> checked);
    QList<Account> checkedAccounts() const;
    void refreshLive();
    const Account* selectedAccount() const;
    static std::optional<QUuid> idFrom(const QString& text);

    std::unique_ptr<AccountListViewModel> m_list;
    bool m_showsSyncControl = false;
    AccountRowsModel m_rows;
    AccountListViewModel::ListFilter m_filter = AccountListViewModel::ListFilter::all;
    BrowseSortOrder m_sortOrder = BrowseSortOrder::name;
    QSet<QString> m_expandedFolders;
    std::optional<QUuid> m_selected;
    // What the delete question asks about: one account, the picked accounts, or a folder.
    enum class PendingDelete { none, account, batch, folder };
    PendingDelete m_pendingKind = PendingDelete::none;
    std::optional<QUuid> m_pendingDelete;
    QString m_pendingFolder;
    bool m_selecting = false;
    QSet<QUuid> m_checked;
    QSet<QUuid> m_copied;
    std::unique_ptr<AddAccountViewModel> m_addForm;
    std::optional<QString> m_addFolder; // the folder a folder's "Add Item" preselects
    std::unique_ptr<EditAccountViewModel> m_editor;
    std::unique_ptr<KestrowCommandGeneratorSheetModel> m_commandSheet;
    bool m_locked = false;
    // Whether the tree under the current filter and sort has a folder row, kept by each rebuild
    // of the lines: a tick reads every property and must not build the tree again.
    bool m_hasFolderRows = false;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::accounts
