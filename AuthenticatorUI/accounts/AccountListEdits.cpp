// The account list's edits of accounts and folders: each changes the lists at once and is
// written to the repository in a later turn (schedule); a failed write is shown, not undone.
#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "AuthenticatorUI/accounts/AccountListRules.h"

#include "AuthenticatorData/AccountMetadata.h"

#include "platform/Error.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace kestrow::accounts {

using accountlist::indexOf;
using accountlist::liesIn;

// --- Account edits -------------------------------------------------------------------------------

void AccountListViewModel::toggleFavorite(const QUuid& id)
{
    const qsizetype index = indexOf(m_allAccounts, id);
    if (index < 0)
        return;
    Account flipped = m_allAccounts[index];
    flipped.isFavorite = !flipped.isFavorite;
    updateAccount(flipped);
}

// Replaces the record in the full list at once and schedules the write. An id that is not in the
// list changes nothing there, yet its metadata is still written.
void AccountListViewModel::updateAccount(const Account& account)
{
    const qsizetype index = indexOf(m_allAccounts, account.id);
    std::optional<QByteArray> storedSecret;
    if (index >= 0) {
        // The old secret must be read before the record is overwritten, or the comparison below
        // would find no change.
        storedSecret = m_allAccounts[index].secret;
        m_allAccounts[index] = account;
    }
    applySearchFilter();
    // A changed secret is stored with the record, so the edit survives the next load.
    const bool secretChanged = storedSecret && *storedSecret != account.secret;
    schedule([this, account, secretChanged] {
        if (secretChanged)
            m_repository.updateAccount(account);
        else
            m_repository.updateMetadata(AccountMetadata::fromAccount(account));
        // The account's folder joins the folder list if it is new there. The check runs inside the
        // scheduled write, against the folders as they stand by then.
        if (const std::optional<QString> folder = normalizeFolderPath(account.folderPath)) {
            const QStringList next = normalizeFolderList(m_folders + QStringList{*folder});
            if (next != m_folders) {
                setFolders(next);
                m_repository.saveFolders(next);
            }
        }
    });
}

// Applies to counter-based accounts only. The raised counter goes through updateAccount and so is
// stored too, and the codes are refreshed afterwards to show the new one.
void AccountListViewModel::nextCode(const QUuid& id)
{
    const qsizetype index = indexOf(m_allAccounts, id);
    if (index < 0 || m_allAccounts[index].type != OTPType::hotp)
        return;
    Account advanced = m_allAccounts[index];
    if (advanced.counter == std::numeric_limits<std::uint64_t>::max())
        return; // the counter cannot go on; the code stays what it is
    ++advanced.counter;
    updateAccount(advanced);
    refreshCodes(now());
}

void AccountListViewModel::deleteAccount(const QUuid& id)
{
    QList<Account> accounts = m_accounts;
    if (const qsizetype index = indexOf(accounts, id); index >= 0) {
        accounts.removeAt(index);
        setAccounts(std::move(accounts));
    }
    m_allAccounts.removeIf([&](const Account& a) { return a.id == id; });
    schedule([this, id] { m_repository.deleteAccount(id); });
}

void AccountListViewModel::deleteAccountsAtOffsets(const QList<qsizetype>& offsets)
{
    // Offsets are positions in m_accounts, so they are all resolved to ids before anything is
    // removed and positions shift. With five accounts, offsets 3, 1, 1 and 9 come down to
    // positions 1 and 3, and each id reaches the store once.
    QList<qsizetype> positions = offsets;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<QUuid> ids;
    for (const qsizetype position : positions)
        if (position >= 0 && position < m_accounts.size())
            ids.append(m_accounts[position].id);
    removeFromLists(QSet<QUuid>(ids.begin(), ids.end()));
    deleteFromStore(ids);
}

void AccountListViewModel::deleteAccounts(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    removeFromLists(ids);
    deleteFromStore(ids.values());
}

void AccountListViewModel::removeFromLists(const QSet<QUuid>& ids)
{
    QList<Account> accounts = m_accounts;
    accounts.removeIf([&](const Account& a) { return ids.contains(a.id); });
    // setAccounts is called only if a listed account went; ids hidden from the list just leave the
    // full one.
    if (accounts.size() != m_accounts.size())
        setAccounts(std::move(accounts));
    m_allAccounts.removeIf([&](const Account& a) { return ids.contains(a.id); });
}

void AccountListViewModel::deleteFromStore(const QList<QUuid>& ids)
{
    // One store call per id, in order; a failure is reported and the others still go.
    QTimer::singleShot(0, this, [this, ids] {
        for (const QUuid& id : ids) {
            try {
                m_repository.deleteAccount(id);
            } catch (const Error& error) {
                handleError(error.message());
            }
        }
    });
}

// --- Folders -------------------------------------------------------------------------------------

void AccountListViewModel::createFolder(const QString& path)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    const QStringList next = normalizeFolderList(m_folders + QStringList{*folder});
    // An unchanged list means the folder already exists, so nothing is set or written.
    if (next == m_folders)
        return;
    setFolders(next);
    schedule([this, next] { m_repository.saveFolders(next); });
}

// Removes the folder with its subfolders and the accounts in them. Without
// m_shouldPersistFolderChanges only the lists in memory change and the repository is left alone.
void AccountListViewModel::deleteFolder(const QString& path)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    // Searching the full list also catches accounts that the current search hides.
    const QList<Account>& source = m_allAccounts.isEmpty() ? m_accounts : m_allAccounts;
    QSet<QUuid> ids;
    for (const Account& account : source)
        if (const std::optional<QString> own = normalizeFolderPath(account.folderPath); own && liesIn(*own, *folder))
            ids.insert(account.id);
    QStringList kept;
    for (const QString& entry : m_folders)
        if (const std::optional<QString> own = normalizeFolderPath(entry); !own || !liesIn(*own, *folder))
            kept.append(entry);
    setFolders(normalizeFolderList(kept));
    // The write reads m_folders when it runs, so it saves the list as it is then, later edits
    // included.
    if (m_shouldPersistFolderChanges)
        schedule([this] { m_repository.saveFolders(m_folders); });
    if (ids.isEmpty())
        return;
    if (m_shouldPersistFolderChanges)
        deleteAccounts(ids);
    else
        removeFromLists(ids);
}

void AccountListViewModel::moveAccountToFolder(const QUuid& id, const std::optional<QString>& folderPath)
{
    // The lookup below and updateAccount both work on the full list, so an empty one is first
    // filled from the shown accounts.
    if (m_allAccounts.isEmpty())
        m_allAccounts = m_accounts;
    const qsizetype index = indexOf(m_allAccounts, id);
    if (index < 0)
        return;
    const std::optional<QString> next = normalizeFolderPath(folderPath);
    // The target is normalized but the stored path is taken as written: an account stored under
    // "Work/" and moved to "Work" is still updated.
    if (next == m_allAccounts[index].folderPath)
        return;
    m_allAccounts[index].folderPath = next;
    if (const qsizetype listed = indexOf(m_accounts, id); listed >= 0)
        m_accounts[listed].folderPath = next;
    if (next) {
        setFolders(normalizeFolderList(m_folders + QStringList{*next}));
        // The list is saved here because setFolders has already added the folder, so the check in
        // updateAccount's write would find nothing new to save.
        schedule([this] { m_repository.saveFolders(m_folders); });
    }
    // The secret is the same on both sides, so this writes metadata only.
    updateAccount(m_allAccounts[index]);
}

} // namespace kestrow::accounts
