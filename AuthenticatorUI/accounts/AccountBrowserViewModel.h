#pragma once

#include "AuthenticatorUI/accounts/AccountListViewModel.h"
#include "AuthenticatorUI/accounts/AddAccountViewModel.h"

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

// The visible lines of the account browser's list: in tree mode the folders (open ones with
// their contents) and then the unfiled accounts; while searching every folder with matches,
// open. Codes and countdowns change in place once a second, so only the lines on screen redraw.
class AccountRowsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        KindRole,
        DepthRole,
        TitleRole,
        SubtitleRole,
        FolderPathRole,
        ItemCountRole,
        ExpandedRole,
        AccountIdRole,
        CodeRole,
        SpokenCodeRole,
        SecondsRole,
        ProgressRole,
        CountdownColorRole,
        ShowsCountdownRole,
        FavoriteRole,
        SelectedRole,
        CopiedRole,
        AccessibleNameRole,
    };

    struct Line {
        AccountListViewModel::FolderTreeRow row;
        int depth = 0;
        bool expanded = false;
    };

    explicit AccountRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // What the lines read: the list view model's codes, the selection and the copied marks.
    struct Sources {
        const AccountListViewModel* list = nullptr;
        const std::optional<QUuid>* selected = nullptr;
        const QSet<QUuid>* copied = nullptr;
        const bool* locked = nullptr; // while locked the lines carry no code
    };
    void setSources(Sources sources) { m_sources = sources; }
    void setLines(QList<Line> lines);
    // The code, countdown, selection and copied roles of every line changed.
    void refreshLiveRoles();
    const QList<Line>& lines() const { return m_lines; }

private:
    QList<Line> m_lines;
    Sources m_sources;
};

// The account browser as the window shows it: the list column's header, search, rows and empty
// state, the detail pane of the selected account, the alerts and confirmations, over one
// AccountListViewModel that holds the accounts and every rule.
class AccountBrowserViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* rows READ rows CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY listChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY listChanged)
    Q_PROPERTY(QVariantMap emptyState READ emptyState NOTIFY listChanged)
    Q_PROPERTY(QString selectedAccountId READ selectedAccountId NOTIFY detailChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(int syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(bool showsSyncControl READ showsSyncControl CONSTANT)
    Q_PROPERTY(QVariantMap alert READ alert NOTIFY alertChanged)
    Q_PROPERTY(QVariantMap deleteConfirmation READ deleteConfirmation NOTIFY deleteConfirmationChanged)
    Q_PROPERTY(QObject* addForm READ addForm NOTIFY addFormChanged)
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY detailChanged)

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
    Q_INVOKABLE void copyCode(const QString& accountId);
    Q_INVOKABLE void toggleFavorite(const QString& accountId);
    Q_INVOKABLE void nextCode(const QString& accountId);
    Q_INVOKABLE void requestDelete(const QString& accountId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void createFolder(const QString& path);
    Q_INVOKABLE void dismissAlert();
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

    // How long a copied code shows its copied look.
    static constexpr int kCopiedMarkMs = 1500;

Q_SIGNALS:
    void searchTextChanged();
    void listChanged();
    void detailChanged();
    void syncStatusChanged();
    void alertChanged();
    void deleteConfirmationChanged();
    void addFormChanged();

private:
    void rebuildLines();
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
    std::optional<QUuid> m_pendingDelete;
    QSet<QUuid> m_copied;
    std::unique_ptr<AddAccountViewModel> m_addForm;
    bool m_locked = false;
};

} // namespace kestrow::accounts
