#pragma once

#include "AuthenticatorData/AccountDeletionTombstone.h"
#include "AuthenticatorData/AccountKeychainStoring.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/ImportExportService.h"

#include "core/Account.h"
#include "core/CoreLogger.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class VaultChangeNotificationCenter;

// The one place where authenticator accounts are read and changed. It holds the account metadata
// and the folder list in memory and writes every change through to the account secret store and
// the account metadata store, applying the tombstone rules that keep an account deleted on one
// machine from coming back from a copy another still holds:
//   1. a tombstone wins over an account of its id unless the account's lastUsed is strictly
//      later than deletedAt (equal times count as deleted);
//   2. an account added (or saved overriding a deletion) over such a tombstone gets as lastUsed
//      the later of now and deletedAt plus one second;
//   3. a tombstone of a listed account is dated the later of the deletion date and the account's
//      lastUsed plus one second.
//
// Every changing operation starts by re-reading the stores and runs, from that read to its last
// write, inside one keychain transaction, so the application and the bridge host changing
// accounts at once lose nothing. Failures of the stores pass through unchanged.
//
// Confined to the main thread, like every repository.
class AccountRepository final : public QObject {
    Q_OBJECT

public:
    // The in-process notice after accounts were imported; posted with no object.
    static constexpr const char* kAccountsDidChange = "com.kestrow.accountsDidChange";

    using Clock = std::function<QDateTime()>;

    struct Collaborators {
        std::shared_ptr<AccountKeychainStoring> keychain;
        std::shared_ptr<AccountMetadataStore> metadataStore;
        Clock clock;                                            // empty: the system clock
        CoreLogger* logger = nullptr;                           // empty: CoreLogger::shared()
        VaultChangeNotificationCenter* notifications = nullptr; // empty: the process's default center
    };

    // How many accounts still have a readable secret after the iCloud identity changed.
    struct RecoveryResult {
        qsizetype totalCount = 0;
        qsizetype recoveredCount = 0;
        qsizetype lostCount = 0;
        QList<AccountMetadata> lostAccounts; // in list order

        bool operator==(const RecoveryResult&) const = default;
    };

    explicit AccountRepository(Collaborators collaborators, QObject* parent = nullptr);
    ~AccountRepository() override;

    const QList<AccountMetadata>& accounts() const { return m_accounts; }
    const QStringList& folders() const { return m_folders; }
    bool hasLoadedState() const { return m_hasLoadedState; }

    // First load: metadata, the secrets of tombstoned accounts removed, folders, folders of the
    // accounts added.
    void loadState();
    // loadState when not loaded yet, else a fresh read of the metadata and the folders.
    void reload();
    // Loads the state and every secret; the first unreadable secret fails the whole call.
    QList<Account> loadAllAccounts();
    // Stores accounts from elsewhere without bringing back deleted ones.
    void mergeAccounts(const QList<Account>& accounts);
    // Counts the accounts whose secret can still be read; changes nothing and never fails.
    RecoveryResult performAppleIDRecovery();

    void addAccount(const Account& account);
    // One metadata write for all; the first failing secret ends the call, earlier ones stay.
    void addAccounts(const QList<Account>& accounts);
    void deleteAccount(const QUuid& id);
    void deleteAccountAtDate(const QUuid& id, const QDateTime& date);
    // Replaces the metadata of a listed account; an unlisted id changes nothing.
    void updateMetadata(const AccountMetadata& metadata);
    void updateAccount(const Account& account);
    // Stores the accounts in `order` (see AccountMetadataStore::saveMetadataOrder): accounts the
    // order leaves out, such as one whose secret could not be read, stay stored after it.
    void reorderAccounts(const QList<QUuid>& order);
    // Inserts or replaces an account with its secret. Without overridingDeletion a tombstoned
    // account is not brought back (and its stray secret removed when it is not listed).
    void saveAccount(const Account& account, bool overridingDeletion);
    Account loadAccount(const AccountMetadata& metadata);
    // The first listed account with the same issuer and label (letter case ignored), else the
    // first whose stored secret equals the account's; works on the accounts as held.
    std::optional<AccountMetadata> findDuplicate(const Account& account);

    void saveFolders(const QStringList& folders);
    QStringList reloadFolders();
    // Adds one normalised folder path when it is missing.
    void ensureFolder(const std::optional<QString>& folderPath);
    // Adds every account's folder; never fails.
    void syncFoldersFromAccounts();
    void deleteAllAccounts();
    void recordDeletionTombstones(const QSet<QUuid>& ids, const QDateTime& date);

    // Posts kAccountsDidChange on the in-process center (done by the account import).
    void postAccountsDidChange();

    // --- Export and import (ImportExportService over this repository) ------------------------
    QByteArray exportAccounts(ExportOmissions* omitted = nullptr);
    AccountImportResult importAccounts(const QByteArray& data, AccountImportConflictPolicy policy,
                                       ImportAccess access = ImportAccess::asInFile);
    void exportAccountsToFile(const QString& path, ExportOmissions* omitted = nullptr);
    AccountImportResult importAccountsFromFile(const QString& path, AccountImportConflictPolicy policy,
                                               ImportAccess access = ImportAccess::asInFile);
    AccountImportPreview previewImport(const QByteArray& data) const;
    AccountImportPreview previewImportFromFile(const QString& path) const;

    // The stores and clock the service works through.
    AccountKeychainStoring& keychain() const { return *m_keychain; }
    CoreLogger& logger() const;
    QDateTime currentTime() const { return now(); }

private:
    QDateTime now() const;
    void assertMainThread(const char* operation) const;
    // Runs a change inside one keychain transaction; nested changes join it.
    void changing(const char* operation, const std::function<void()>& body);
    void loadStateIn();
    void reloadIn();
    void ensureFolderIn(const std::optional<QString>& folderPath);
    void syncFoldersIn();
    void recordDeletionTombstonesIn(const QSet<QUuid>& ids, const QDateTime& date);
    void deleteSecretQuietly(const QUuid& id);
    void reviveOver(Account& account, const std::optional<AccountDeletionTombstone>& tombstone) const;

    std::shared_ptr<AccountKeychainStoring> m_keychain;
    std::shared_ptr<AccountMetadataStore> m_metadataStore;
    Clock m_clock;
    CoreLogger* m_logger;
    VaultChangeNotificationCenter* m_notifications;
    QList<AccountMetadata> m_accounts;
    QStringList m_folders;
    bool m_hasLoadedState = false;
};

} // namespace kestrow
