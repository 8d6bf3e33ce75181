/*
 * Keeps the account list and the folder list in memory, in step with the metadata store, while the
 * secrets sit in the keychain under a key made from the account id. A typical change goes through
 * changing(), which checks the thread and opens a store transaction, then reloads the stored
 * lists, writes, and replaces the held account list once the write has succeeded. Whether an
 * account counts as deleted is decided by comparing its lastUsed with the date of its tombstone,
 * so reviving and deleting both work by moving a date past the other one. Folder helpers build on
 * the held lists, which therefore have to be fresh before they run. Export, import and preview
 * pass this repository on to ImportExportService.
 */
#include "AuthenticatorData/AccountRepository.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/KeychainMetadataHelpers.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "core/Text.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>

#include <algorithm>

namespace kestrow {

namespace {

const Logger& log()
{
    // Built on the first call and kept for the life of the process; the language makes that first
    // construction safe across threads.
    static const Logger logger("accounts", QStringLiteral("Accounts"));
    return logger;
}

QString keyOf(const QUuid& id)
{
    return AccountKeychainStore::secretKey(id);
}

// The first match is enough because the store keeps one tombstone per id.
std::optional<AccountDeletionTombstone> firstTombstone(const QList<AccountDeletionTombstone>& tombstones,
                                                       const QUuid& id)
{
    const auto found = std::find_if(tombstones.begin(), tombstones.end(),
                                    [&](const AccountDeletionTombstone& tombstone) { return tombstone.id == id; });
    if (found == tombstones.end())
        return std::nullopt;
    return *found;
}

// A tie goes to the deletion: with a tombstone at 12:00:00, a lastUsed of 12:00:00 counts as
// deleted and 12:00:01 does not. Without a tombstone the answer is false. This is the same rule
// the store applies when it drops records, and the two must stay alike.
bool deletedBy(const QDateTime& lastUsed, const std::optional<AccountDeletionTombstone>& tombstone)
{
    return tombstone && !(lastUsed > tombstone->deletedAt);
}

// Returns -1 when the id is absent; callers test the sign before they use the result as an index.
qsizetype indexOf(const QList<AccountMetadata>& accounts, const QUuid& id)
{
    for (qsizetype i = 0; i < accounts.size(); ++i)
        if (accounts[i].id == id)
            return i;
    return -1;
}

// One path in folder form; none when nothing is left of it.
std::optional<QString> normalizedFolder(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    const QStringList normalized = normalizeFolderPaths({*path});
    if (normalized.isEmpty())
        return std::nullopt;
    return normalized.front();
}

// Overwrites the secrets in place through a non-const reference, so it clears the buffers this
// list holds, not copies made elsewhere.
void wipe(QList<Account>& accounts)
{
    for (Account& account : accounts)
        crypto::secureWipe(account.secret);
}

} // namespace

// The logger and the notification centre fall back to the shared ones when null, and an empty
// clock makes now() read the system time. The keychain and the metadata store have no fallback and
// are used without a check, so both must be given.
AccountRepository::AccountRepository(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      m_keychain(std::move(collaborators.keychain)),
      m_metadataStore(std::move(collaborators.metadataStore)),
      m_clock(std::move(collaborators.clock)),
      m_logger(collaborators.logger ? collaborators.logger : &CoreLogger::shared()),
      m_notifications(collaborators.notifications ? collaborators.notifications
                                                  : &VaultChangeNotificationCenter::defaultCenter())
{}

AccountRepository::~AccountRepository() = default;

QDateTime AccountRepository::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// Passes when no QCoreApplication exists, since there is then no main thread to compare with. In
// builds where Q_ASSERT_X is compiled out, a wrong thread is logged and the operation still goes
// on.
void AccountRepository::assertMainThread(const char* operation) const
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread())
        return;
    log().error(QStringLiteral("%1 called off the main thread").arg(QLatin1String(operation)));
    Q_ASSERT_X(false, operation, "AccountRepository is confined to the main thread");
}

// Calls can nest: mergeAccounts runs saveAccount inside its own body, and a first reloadIn runs
// loadState inside the change that asked for it. The store's transaction has to accept that.
// Exceptions from the body are not caught here.
void AccountRepository::changing(const char* operation, const std::function<void()>& body)
{
    assertMainThread(operation);
    m_metadataStore->transaction(body);
}

void AccountRepository::deleteSecretQuietly(const QUuid& id)
{
    try {
        m_keychain->remove(keyOf(id));
    } catch (const Error&) {
        // A secret left behind is harmless without its metadata; deletions never fail a change.
    }
}

// Moves lastUsed past the tombstone so the account is no longer taken as deleted. The extra second
// covers a tombstone dated ahead of this clock: deleted at 12:00:00 with now at 11:59:00 gives
// 12:00:01, while now at 12:30:00 gives 12:30:00. An account that is not deleted keeps its date.
void AccountRepository::reviveOver(Account& account, const std::optional<AccountDeletionTombstone>& tombstone) const
{
    if (deletedBy(account.lastUsed, tombstone))
        account.lastUsed = std::max(now(), tombstone->deletedAt.addSecs(1));
}

// The change methods here do not call this themselves, so a change stays unannounced until someone
// posts.
void AccountRepository::postAccountsDidChange()
{
    assertMainThread("postAccountsDidChange");
    m_notifications->post(QString::fromLatin1(kAccountsDidChange));
}

// --- Loading ---------------------------------------------------------------------------------

void AccountRepository::loadState()
{
    changing("loadState", [&] { loadStateIn(); });
}

void AccountRepository::loadStateIn()
{
    const QList<AccountMetadata> metadata = m_metadataStore->loadMetadata();
    const QList<AccountDeletionTombstone> tombstones = m_metadataStore->loadTombstones();
    QHash<QUuid, QDateTime> lastUsed;
    for (const AccountMetadata& entry : metadata)
        lastUsed.insert(entry.id, entry.lastUsed);
    // Clears secrets left from deletions whose keychain removal failed or that reached the store
    // as a tombstone alone. An id that is not listed has its secret removed; one listed with a
    // later lastUsed was revived and keeps it.
    for (const AccountDeletionTombstone& tombstone : tombstones) {
        const auto found = lastUsed.constFind(tombstone.id);
        if (found != lastUsed.constEnd() && *found > tombstone.deletedAt)
            continue;
        deleteSecretQuietly(tombstone.id);
    }
    // Both held lists must be set before syncFoldersIn, which reads the accounts to add their
    // folders to the list.
    m_accounts = metadata;
    m_folders = m_metadataStore->loadFolders();
    syncFoldersIn();
    // Set last, so that a load that throws leaves the flag false and the next reloadIn runs the
    // full load again.
    m_hasLoadedState = true;
}

void AccountRepository::reload()
{
    assertMainThread("reload");
    reloadIn();
}

// The first call does the full load, including the removal of secrets of deleted accounts. Later
// calls refresh just the two lists, which keeps the reload at the start of a change cheap.
void AccountRepository::reloadIn()
{
    if (!m_hasLoadedState) {
        loadState();
        return;
    }
    m_accounts = m_metadataStore->loadMetadata();
    m_folders = m_metadataStore->loadFolders();
}

// The transaction covers the lists; the secrets are read after it has ended. One secret that
// cannot be read fails the whole call, unlike performAppleIDRecovery, which counts such accounts.
// The returned accounts carry their secrets, and wiping them is up to the caller.
QList<Account> AccountRepository::loadAllAccounts()
{
    changing("loadAllAccounts", [&] {
        m_accounts = m_metadataStore->loadMetadata();
        m_folders = m_metadataStore->loadFolders();
        syncFoldersIn();
        m_hasLoadedState = true;
    });
    QList<Account> accounts;
    accounts.reserve(m_accounts.size());
    try {
        for (const AccountMetadata& entry : m_accounts)
            accounts.append(entry.makeAccount(m_keychain->load(keyOf(entry.id))));
    } catch (...) {
        // The secrets read so far would otherwise stay in freed memory when the list is destroyed
        // during unwinding.
        wipe(accounts);
        throw;
    }
    return accounts;
}

Account AccountRepository::loadAccount(const AccountMetadata& metadata)
{
    assertMainThread("loadAccount");
    return metadata.makeAccount(m_keychain->load(keyOf(metadata.id)));
}

// Tries to read the secret of each account and sorts the entries by the outcome, changing nothing
// stored. With five entries of which two fail, the result is 3 recovered, 2 lost, 5 in total. The
// held list is used if it has entries, else the stored one; when that cannot be loaded either, the
// counts stay as RecoveryResult initialises them and nothing is logged.
AccountRepository::RecoveryResult AccountRepository::performAppleIDRecovery()
{
    assertMainThread("performAppleIDRecovery");
    QList<AccountMetadata> entries = m_accounts;
    if (entries.isEmpty()) {
        try {
            entries = m_metadataStore->loadMetadata();
        } catch (const Error&) {
            entries.clear();
        }
    }
    RecoveryResult result;
    if (entries.isEmpty())
        return result;
    for (const AccountMetadata& entry : entries) {
        try {
            QByteArray secret = m_keychain->load(keyOf(entry.id));
            // What counts is that the read succeeded, so the bytes are wiped at once.
            crypto::secureWipe(secret);
            ++result.recoveredCount;
        } catch (const Error&) {
            result.lostAccounts.append(entry);
        }
    }
    result.totalCount = entries.size();
    result.lostCount = result.lostAccounts.size();
    m_logger->info(
        QStringLiteral("Apple ID recovery: %1/%2 accounts recovered").arg(result.recoveredCount).arg(result.totalCount));
    return result;
}

// --- Changes ---------------------------------------------------------------------------------

void AccountRepository::mergeAccounts(const QList<Account>& accounts)
{
    changing("mergeAccounts", [&] {
        // Like every change, from the stored state: the folder list written at the end must not
        // be an empty list held before the first load.
        reloadIn();
        const QList<AccountDeletionTombstone> known = m_metadataStore->loadTombstones();
        for (const Account& account : accounts) {
            // Skips an incoming account that was deleted at or after its last use. saveAccount,
            // called without the override, checks again against the tombstones stored at that
            // moment.
            if (deletedBy(account.lastUsed, firstTombstone(known, account.id)))
                continue;
            saveAccount(account, false);
        }
        // Read again because the saves above have changed the stored list; the list from before
        // the loop would miss the merged accounts.
        const QList<AccountMetadata> metadata = m_metadataStore->loadMetadata();
        const QList<AccountDeletionTombstone> tombstones = m_metadataStore->loadTombstones();
        QList<AccountMetadata> kept;
        for (const AccountMetadata& entry : metadata)
            if (!deletedBy(entry.lastUsed, firstTombstone(tombstones, entry.id)))
                kept.append(entry);
        if (!tombstones.isEmpty())
            m_metadataStore->saveTombstones(tombstones);
        m_metadataStore->saveMetadata(kept);
        // Secrets go after the list has been saved, so a failed save does not leave listed
        // accounts without them. A tombstone whose account is still in the kept list is older than
        // that record and leaves its secret alone.
        for (const AccountDeletionTombstone& tombstone : tombstones)
            if (indexOf(kept, tombstone.id) < 0)
                deleteSecretQuietly(tombstone.id);
        m_accounts = kept;
        m_metadataStore->saveFolders(m_folders);
    });
}

void AccountRepository::addAccount(const Account& given)
{
    changing("addAccount", [&] {
        reloadIn();
        Account account = given;
        // Adding is an explicit wish, so an earlier deletion of the same id is overridden, not
        // obeyed.
        reviveOver(account, firstTombstone(m_metadataStore->loadTombstones(), account.id));
        // The secret is written before the record: a failure between the two leaves an unlisted
        // secret, not a listed account that has none.
        m_keychain->save(account.secret, keyOf(account.id));
        QList<AccountMetadata> next = m_accounts;
        next.append(AccountMetadata::fromAccount(account));
        m_metadataStore->saveMetadata(next);
        m_accounts = next;
        ensureFolderIn(account.folderPath);
    });
}

void AccountRepository::addAccounts(const QList<Account>& given)
{
    // Returns before the transaction, so an empty batch touches neither the keychain nor the held
    // lists.
    if (given.isEmpty())
        return;
    changing("addAccounts", [&] {
        reloadIn();
        const QList<AccountDeletionTombstone> tombstones = m_metadataStore->loadTombstones();
        QList<AccountMetadata> next = m_accounts;
        // Taken by value because reviveOver may change lastUsed. The list is saved once after the
        // loop, so if one secret cannot be written, no account of the batch gets listed.
        for (Account account : given) {
            reviveOver(account, firstTombstone(tombstones, account.id));
            m_keychain->save(account.secret, keyOf(account.id));
            next.append(AccountMetadata::fromAccount(account));
        }
        m_metadataStore->saveMetadata(next);
        m_accounts = next;
        syncFoldersIn();
    });
}

// Inserts or replaces by id. The flag decides what happens when a tombstone covers the given
// lastUsed: true revives the account with a later date, false drops the given data and returns
// without an error.
void AccountRepository::saveAccount(const Account& given, bool overridingDeletion)
{
    changing("saveAccount", [&] {
        reloadIn();
        Account account = given;
        const std::optional<AccountDeletionTombstone> tombstone =
            firstTombstone(m_metadataStore->loadTombstones(), account.id);
        // The test looks at the given copy, not the listed one. With a tombstone at 12:00, a
        // listed record last used at 13:00 and a given copy from 11:00, the given copy is dropped,
        // but the listed account stays and so does its secret.
        if (deletedBy(account.lastUsed, tombstone)) {
            if (!overridingDeletion) {
                // Not brought back; a secret with no listed account is a leftover.
                if (indexOf(m_accounts, account.id) < 0)
                    deleteSecretQuietly(account.id);
                return;
            }
            reviveOver(account, tombstone);
        }
        m_keychain->save(account.secret, keyOf(account.id));
        QList<AccountMetadata> next = m_accounts;
        // A known account is replaced in place, so an edit does not move it in the list.
        const qsizetype index = indexOf(next, account.id);
        if (index >= 0)
            next[index] = AccountMetadata::fromAccount(account);
        else
            next.append(AccountMetadata::fromAccount(account));
        m_metadataStore->saveMetadata(next);
        m_accounts = next;
        syncFoldersIn();
    });
}

void AccountRepository::updateAccount(const Account& account)
{
    saveAccount(account, true);
}

// Replaces the record and leaves the secret untouched. An id that is not stored is ignored, not
// added, so an edit that arrives after another process deleted the account does not bring it back.
void AccountRepository::updateMetadata(const AccountMetadata& metadata)
{
    changing("updateMetadata", [&] {
        reloadIn();
        const qsizetype index = indexOf(m_accounts, metadata.id);
        if (index < 0)
            return;
        QList<AccountMetadata> next = m_accounts;
        next[index] = metadata;
        m_metadataStore->saveMetadata(next);
        m_accounts = next;
        ensureFolderIn(metadata.folderPath);
    });
}

void AccountRepository::deleteAccount(const QUuid& id)
{
    deleteAccountAtDate(id, now());
}

void AccountRepository::deleteAccountAtDate(const QUuid& id, const QDateTime& date)
{
    changing("deleteAccountAtDate", [&] {
        reloadIn();
        // The tombstone goes first: whatever fails later, the account stays deleted.
        recordDeletionTombstonesIn({id}, date);
        deleteSecretQuietly(id);
        QList<AccountMetadata> next = m_accounts;
        next.removeIf([&](const AccountMetadata& entry) { return entry.id == id; });
        // The store merges by id, so leaving the record out of the list would not remove it. It
        // disappears because the tombstone saved above makes the store drop it.
        m_metadataStore->saveMetadata(next);
        m_accounts = next;
    });
}

// Reloads first so that accounts added by another process get a tombstone too. The ids are
// gathered from the list before it is cleared.
void AccountRepository::deleteAllAccounts()
{
    changing("deleteAllAccounts", [&] {
        reloadIn();
        QSet<QUuid> ids;
        for (const AccountMetadata& entry : m_accounts)
            ids.insert(entry.id);
        recordDeletionTombstonesIn(ids, now());
        for (const AccountMetadata& entry : m_accounts)
            deleteSecretQuietly(entry.id);
        // An empty list adds nothing to the merge; the stored records go because of the tombstones
        // written above. The folder write below replaces the stored list, so there the empty list
        // is what clears it.
        m_metadataStore->saveMetadata({});
        m_accounts.clear();
        m_metadataStore->saveFolders({});
        m_folders.clear();
    });
}

// Writes tombstones alone: the held list and the secrets stay as they are.
void AccountRepository::recordDeletionTombstones(const QSet<QUuid>& ids, const QDateTime& date)
{
    changing("recordDeletionTombstones", [&] { recordDeletionTombstonesIn(ids, date); });
}

// Dates each tombstone so that it wins over the held record, even when the given date is older
// than the last use. For a date of 10:00:00 and a lastUsed of 10:00:05 the tombstone gets
// 10:00:06. An id that is not in the held list gets the given date, so callers that need the
// adjustment must refresh the list first.
void AccountRepository::recordDeletionTombstonesIn(const QSet<QUuid>& ids, const QDateTime& date)
{
    if (ids.isEmpty())
        return;
    QHash<QUuid, QDateTime> lastUsed;
    for (const AccountMetadata& entry : m_accounts)
        lastUsed.insert(entry.id, entry.lastUsed);
    QList<AccountDeletionTombstone> tombstones;
    for (const QUuid& id : ids) {
        const auto found = lastUsed.constFind(id);
        const QDateTime deletedAt = found == lastUsed.constEnd() ? date : std::max(date, found->addSecs(1));
        tombstones.append(AccountDeletionTombstone{id, deletedAt});
    }
    m_metadataStore->saveTombstones(tombstones);
}

// --- Duplicates ------------------------------------------------------------------------------

std::optional<AccountMetadata> AccountRepository::findDuplicate(const Account& account)
{
    assertMainThread("findDuplicate");
    // Issuer and label must both match, ignoring case. This pass covers the whole list before any
    // secret is read, so a later entry with the same names wins over an earlier one with the same
    // secret.
    const QString issuer = text::foldCase(account.issuer);
    const QString label = text::foldCase(account.label);
    for (const AccountMetadata& entry : m_accounts)
        if (text::foldCase(entry.issuer) == issuer && text::foldCase(entry.label) == label)
            return entry;
    // Only now one keychain read per account: the names usually settle it.
    for (const AccountMetadata& entry : m_accounts) {
        QByteArray secret;
        try {
            secret = m_keychain->load(keyOf(entry.id));
        } catch (const Error&) {
            // An account whose secret cannot be read cannot be compared, so it is passed over and
            // does not fail the search.
            continue;
        }
        // The result is kept in a variable so the secret is wiped on both paths, before a match
        // returns.
        const bool same = crypto::constantTimeEquals(secret, account.secret);
        crypto::secureWipe(secret);
        if (same)
            return entry;
    }
    return std::nullopt;
}

void AccountRepository::reorderAccounts(const QList<QUuid>& order)
{
    changing("reorderAccounts", [&] {
        m_metadataStore->saveMetadataOrder(order);
        // Read back because the store decides the final order. With A, B, C stored and an order of
        // C, A, the list becomes C, A, B, as ids left out follow in stored order.
        m_accounts = m_metadataStore->loadMetadata();
    });
}

// --- Folders ---------------------------------------------------------------------------------

void AccountRepository::saveFolders(const QStringList& folders)
{
    changing("saveFolders", [&] {
        m_metadataStore->saveFolders(folders);
        // Normalised in the same way as the store does on writing, so the held list equals the
        // stored one without another read.
        m_folders = normalizeFolderPaths(folders);
    });
}

QStringList AccountRepository::reloadFolders()
{
    assertMainThread("reloadFolders");
    m_folders = normalizeFolderPaths(m_metadataStore->loadFolders());
    return m_folders;
}

void AccountRepository::ensureFolder(const std::optional<QString>& folderPath)
{
    changing("ensureFolder", [&] {
        // Start from the stored list, not the one held: another process may have added a folder
        // since, and writing the held list would drop it.
        m_folders = m_metadataStore->loadFolders();
        ensureFolderIn(folderPath);
    });
}

// Does nothing for a path that normalises to nothing or a folder already held. The write replaces
// the stored list, so m_folders must have been read from the store beforehand. A failed write
// throws to the caller, unlike in syncFoldersIn.
void AccountRepository::ensureFolderIn(const std::optional<QString>& folderPath)
{
    const std::optional<QString> folder = normalizedFolder(folderPath);
    if (!folder || m_folders.contains(*folder))
        return;
    m_folders.append(*folder);
    m_folders = normalizeFolderPaths(m_folders);
    m_metadataStore->saveFolders(m_folders);
}

void AccountRepository::syncFoldersFromAccounts()
{
    try {
        changing("syncFoldersFromAccounts", [&] {
            // As in ensureFolder: merge into the stored list so another process's folder stays.
            try {
                m_folders = m_metadataStore->loadFolders();
            } catch (const Error&) {
                // Go on with the folders as held.
            }
            syncFoldersIn();
        });
    } catch (const Error&) {
        // This upkeep never fails.
    }
}

// Adds the folders of the held accounts to the held folder list. It starts from the existing
// folders, so one without an account stays.
void AccountRepository::syncFoldersIn()
{
    QStringList candidates = m_folders;
    for (const AccountMetadata& entry : m_accounts)
        if (const std::optional<QString> folder = normalizedFolder(entry.folderPath))
            candidates.append(*folder);
    QStringList next = normalizeFolderPaths(candidates);
    // Loads pass through here too; the comparison spares them a keychain write when no folder is
    // new.
    if (next == m_folders)
        return;
    m_folders = std::move(next);
    try {
        m_metadataStore->saveFolders(m_folders);
    } catch (const Error&) {
        // The held list is right; the next folder write stores it.
    }
}

} // namespace kestrow

namespace kestrow {

// The constructor puts in the shared logger for a null one, so the reference is valid as long as
// the logger given there lives. The repository does not own it.
CoreLogger& AccountRepository::logger() const
{
    return *m_logger;
}

// Opens no transaction here; the service receives this repository by reference, and the omissions
// pointer goes to it unchanged.
QByteArray AccountRepository::exportAccounts(ExportOmissions* omitted)
{
    assertMainThread("exportAccounts");
    return ImportExportService::exportAccounts(*this, omitted);
}

// The conflict policy and the access value are passed on as given. No transaction is opened at
// this level.
AccountImportResult AccountRepository::importAccounts(const QByteArray& data, AccountImportConflictPolicy policy,
                                                      ImportAccess access)
{
    assertMainThread("importAccounts");
    return ImportExportService::importAccounts(data, *this, policy, access);
}

void AccountRepository::exportAccountsToFile(const QString& path, ExportOmissions* omitted)
{
    assertMainThread("exportAccountsToFile");
    ImportExportService::exportAccountsToFile(path, *this, omitted);
}

AccountImportResult AccountRepository::importAccountsFromFile(const QString& path, AccountImportConflictPolicy policy,
                                                              ImportAccess access)
{
    assertMainThread("importAccountsFromFile");
    return ImportExportService::importAccountsFromFile(path, *this, policy, access);
}

// The service gets a const reference, so a preview cannot call the methods that change accounts or
// folders.
AccountImportPreview AccountRepository::previewImport(const QByteArray& data) const
{
    assertMainThread("previewImport");
    return ImportExportService::previewImport(data, *this);
}

AccountImportPreview AccountRepository::previewImportFromFile(const QString& path) const
{
    assertMainThread("previewImportFromFile");
    return ImportExportService::previewImportFromFile(path, *this);
}

} // namespace kestrow
