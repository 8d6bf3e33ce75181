#pragma once

#include "AuthenticatorUI/design/SyncStatus.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ICloudIdentitySource.h"

#include "core/Account.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kestrow {

class CloudIdentityMonitor;
class VaultChangeNotificationCenter;

namespace accounts {

using design::BrowseSortOrder;
using design::SyncStatus;

// The model behind the account browser: every account with its secret, the search-filtered
// list (favourites first), the live code and seconds left of every listed account, refreshed
// once a second, the folder list and tree, and every account and folder edit.
//
// An edit changes the lists at once and writes to the repository in a task of its own on the
// main thread, after the call returns; a failed write shows in loadError and syncStatus and is
// not undone: the next load brings back what the store holds.
//
// Main thread only.
class AccountListViewModel final : public QObject {
    Q_OBJECT

public:
    enum class ListFilter { all, favorites };

    struct FolderTreeRow {
        struct Folder {
            QString name;
            std::optional<QString> fullPath;
            qsizetype itemCount = 0;
            bool operator==(const Folder&) const = default;
        };
        using Kind = std::variant<Folder, Account>;

        QString id;
        Kind kind;
        std::optional<QList<FolderTreeRow>> children;

        const Account* account() const { return std::get_if<Account>(&kind); }
        const Folder* folder() const { return std::get_if<Folder>(&kind); }
    };

    struct SearchPresentationRow {
        FolderTreeRow row;
        int depth = 0;
        const QString& id() const { return row.id; }
    };

    struct Environment {
        std::shared_ptr<SettingsStore> defaults; // the sync switch; the identity monitor's record
        std::shared_ptr<ICloudIdentitySource> identity;
        VaultChangeNotificationCenter* notifications = nullptr; // none: the process's default center
        std::chrono::milliseconds loadDelay{500};
        std::function<QDateTime()> clock; // empty: the system clock
    };

    AccountListViewModel(AccountRepository& repository, Environment environment, QObject* parent = nullptr);
    ~AccountListViewModel() override;

    // Published state.
    const QList<Account>& accounts() const { return m_accounts; }
    const QList<Account>& allAccounts() const { return m_allAccounts; }
    const QHash<QUuid, QString>& codes() const { return m_codes; }
    const QHash<QUuid, double>& remainings() const { return m_remainings; }
    const QStringList& folders() const { return m_folders; }
    SyncStatus syncStatus() const { return m_syncStatus; }
    bool showIdentityChangeAlert() const { return m_showIdentityChangeAlert; }
    const QString& identityChangeMessage() const { return m_identityChangeMessage; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const QString& searchText() const { return m_searchText; }
    bool isTimerRunning() const { return m_timer != nullptr; }
    AccountRepository& repository() const { return m_repository; }
    SettingsStore* defaults() const { return m_environment.defaults.get(); }

    void setSearchText(const QString& text);
    void dismissIdentityChangeAlert();
    void clearLoadError();

    // Lifecycle.
    void onAppear();
    void reload();
    void startTimer();
    void stopTimer();
    void refreshCodes(const QDateTime& date);
    void updateSyncStatus();
    void handleIdentityChange();

    // Lists.
    void applySearchFilter();
    QList<Account> displayedAccounts(ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const;

    // Account edits.
    void toggleFavorite(const QUuid& id);
    void updateAccount(const Account& account);
    void deleteAccount(const QUuid& id);
    void deleteAccountsAtOffsets(const QList<qsizetype>& offsets);
    void deleteAccounts(const QSet<QUuid>& ids);
    // A counter-based account's next code: the counter goes up by one and is stored.
    void nextCode(const QUuid& id);

    // Folder edits.
    void createFolder(const QString& path);
    void deleteFolder(const QString& path);
    void moveAccountToFolder(const QUuid& id, const std::optional<QString>& folderPath);

    // The folder tree.
    QStringList allFolderPaths() const;
    bool hasSubfolders(const std::optional<QString>& path) const;
    QList<Account> accountsInFolder(const std::optional<QString>& path) const;
    QList<FolderTreeRow> folderTreeRows(ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const;
    QList<SearchPresentationRow> presentationRows(ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const;
    static std::optional<FolderTreeRow> pruneEmptyFolderRows(const FolderTreeRow& row);
    static QList<SearchPresentationRow> flattenRows(const QList<FolderTreeRow>& rows, int depth);

    // Manual order, within the favourites and within the others.
    bool canMoveUp(const Account& account) const;
    bool canMoveDown(const Account& account) const;
    void moveUp(const Account& account);
    void moveDown(const Account& account);
    void moveToTop(const Account& account);
    void moveToBottom(const Account& account);
    void moveAccountsAtOffsets(const QList<qsizetype>& offsets, qsizetype destination);
    bool reorderAccount(const Account& moving, const Account& target);
    void persistOrder();

    static std::optional<QString> normalizeFolderPath(const std::optional<QString>& path);
    static QStringList normalizeFolderList(const QStringList& paths);
    // "account:" followed by the id as upper-case UUID text.
    static QString accountRowId(const QUuid& id);

Q_SIGNALS:
    void accountsChanged();
    void codesChanged();
    void remainingsChanged();
    // Once per refresh that changed either map, after both are in place.
    void liveValuesChanged();
    void foldersChanged();
    void syncStatusChanged();
    void identityChangeAlertChanged();
    void loadErrorChanged();
    void searchTextChanged();

private:
    bool syncAvailable() const;
    void setSyncStatus(SyncStatus status);
    void setLoadError(const std::optional<QString>& error);
    void setFolders(const QStringList& folders);
    void setAccounts(QList<Account> accounts);
    void loadAccounts();
    void finishLoad(bool syncAvailableAtStart);
    // Runs `write` later on the main thread; a thrown Error goes to handleError.
    void schedule(std::function<void()> write);
    void handleError(const QString& message);
    void finishMove();
    void removeFromLists(const QSet<QUuid>& ids);
    void deleteFromStore(const QList<QUuid>& ids);
    QDateTime now() const;

    AccountRepository& m_repository;
    Environment m_environment;
    std::unique_ptr<CloudIdentityMonitor> m_identityMonitor;

    QList<Account> m_accounts;
    QList<Account> m_allAccounts;
    QHash<QUuid, QString> m_codes;
    QHash<QUuid, double> m_remainings;
    QStringList m_folders;
    SyncStatus m_syncStatus = SyncStatus::offline;
    bool m_showIdentityChangeAlert = false;
    QString m_identityChangeMessage;
    std::optional<QString> m_loadError;
    QString m_searchText;
    bool m_shouldPersistFolderChanges = true;
    std::unique_ptr<QTimer> m_timer;
    bool m_hasCheckedIdentity = false;
};

} // namespace accounts
} // namespace kestrow
