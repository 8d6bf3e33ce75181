// The account browser's selection mode and the menus of its rows and folders: what a picked
// set of accounts and a row's or folder's menu do, over the browser's list.
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"

#include "AuthenticatorUI/accounts/AccountPaths.h"
#include "AuthenticatorUI/design/ClipboardService.h"

#include <QTimer>

namespace kestrow::accounts {

// --- Selection mode ---------------------------------------------------------------------------------

void AccountBrowserViewModel::setSelection(bool selecting, QSet<QUuid> checked)
{
    // Every change of the mode or the checked set that goes through here refreshes the rows and
    // notifies once; an identical state does neither. The set arrives by value, so a caller may
    // pass m_checked itself.
    if (selecting == m_selecting && checked == m_checked)
        return;
    m_selecting = selecting;
    m_checked = std::move(checked);
    m_rows.refreshLiveRoles();
    m_notifier.notify();
}

// Run when the list's accounts change, so the checked set never keeps an id that is no longer
// listed. With A, B and C checked and B, C and D listed, B and C stay checked. The mode itself
// survives an empty result, but ends when nothing at all is listed.
void AccountBrowserViewModel::pruneSelection()
{
    if (m_list->accounts().isEmpty()) {
        setSelection(false, {});
        return;
    }
    QSet<QUuid> listed;
    for (const Account& account : m_list->accounts())
        listed.insert(account.id);
    setSelection(m_selecting, m_checked & listed);
}

// Text that is not a valid id counts as unchecked.
bool AccountBrowserViewModel::isChecked(const QString& accountId) const
{
    const std::optional<QUuid> id = idFrom(accountId);
    return id && m_checked.contains(*id);
}

void AccountBrowserViewModel::startSelectionMode()
{
    setSelection(true, m_checked);
}

void AccountBrowserViewModel::endSelectionMode()
{
    setSelection(false, {});
}

// Starts the mode with this row added to what is already checked. An invalid id still starts the
// mode, just without adding anything.
void AccountBrowserViewModel::startMultiSelect(const QString& accountId)
{
    QSet<QUuid> checked = m_checked;
    if (const std::optional<QUuid> id = idFrom(accountId))
        checked.insert(*id);
    setSelection(true, std::move(checked));
}

// Within the mode this flips the row's check; outside it, the row is checked and the mode starts.
// Unchecking the last row leaves the mode on with an empty set, so leaving it takes
// endSelectionMode().
void AccountBrowserViewModel::toggleSelection(const QString& accountId)
{
    const std::optional<QUuid> id = idFrom(accountId);
    if (!id)
        return;
    QSet<QUuid> checked = m_checked;
    if (m_selecting && checked.contains(*id))
        checked.remove(*id);
    else
        checked.insert(*id);
    setSelection(true, std::move(checked));
}

// Empties the set but keeps the mode as it is, unlike endSelectionMode().
void AccountBrowserViewModel::clearSelection()
{
    setSelection(m_selecting, {});
}

// Only records what is to be deleted. The ids are not copied: deleteConfirmation() counts
// m_checked and confirmDelete() reads it again, so a selection pruned in between shrinks both the
// number shown and the set deleted.
void AccountBrowserViewModel::requestBatchDelete()
{
    if (m_checked.isEmpty())
        return;
    m_pendingKind = PendingDelete::batch;
    m_pendingDelete.reset();
    m_notifier.notify();
}

// Walks the list and not the set, because a QSet has no order; the copied paths therefore come out
// in list order.
QList<Account> AccountBrowserViewModel::checkedAccounts() const
{
    QList<Account> picked;
    for (const Account& account : m_list->accounts())
        if (m_checked.contains(account.id))
            picked.append(account);
    return picked;
}

// An unknown format gives an empty string, which copySelectedPaths() takes as nothing to copy and
// leaves the clipboard alone.
QString AccountBrowserViewModel::selectedPathsText(const QString& format) const
{
    const std::optional<PathFormat> chosen = pathFormatFrom(format);
    return chosen ? pathLines(checkedAccounts(), *chosen) : QString();
}

bool AccountBrowserViewModel::copySelectedPaths(const QString& format)
{
    const QString text = selectedPathsText(format);
    return !text.isEmpty() && design::ClipboardService::shared().copyText(text, QStringLiteral("Reference"));
}

// --- Row and folder menus ----------------------------------------------------------------------------

bool AccountBrowserViewModel::copyPath(const QString& accountId, const QString& format)
{
    // Both the id and the format must parse, and the account must be found, before the clipboard
    // is touched; otherwise the result is false.
    const std::optional<QUuid> id = idFrom(accountId);
    const std::optional<PathFormat> chosen = pathFormatFrom(format);
    if (!id || !chosen)
        return false;
    for (const Account& account : m_list->allAccounts())
        if (account.id == *id)
            return design::ClipboardService::shared().copyText(pathText(account, *chosen), QStringLiteral("Reference"));
    return false;
}

// An id that does not parse or is not listed gives false, so its menu entry has nothing to offer.
bool AccountBrowserViewModel::canMoveUp(const QString& accountId) const
{
    const std::optional<QUuid> id = idFrom(accountId);
    for (const Account& account : m_list->accounts())
        if (id && account.id == *id)
            return m_list->canMoveUp(account);
    return false;
}

bool AccountBrowserViewModel::canMoveDown(const QString& accountId) const
{
    const std::optional<QUuid> id = idFrom(accountId);
    for (const Account& account : m_list->accounts())
        if (id && account.id == *id)
            return m_list->canMoveDown(account);
    return false;
}

void AccountBrowserViewModel::move(const QString& accountId, const QString& where)
{
    const std::optional<QUuid> id = idFrom(accountId);
    if (!id)
        return;
    // Holds a copy, so the move is not handed a reference into the list it reorders.
    std::optional<Account> found;
    for (const Account& account : m_list->accounts())
        if (account.id == *id)
            found = account;
    if (!found)
        return;
    // A word other than these four moves nothing.
    if (where == QLatin1String("top"))
        m_list->moveToTop(*found);
    else if (where == QLatin1String("up"))
        m_list->moveUp(*found);
    else if (where == QLatin1String("down"))
        m_list->moveDown(*found);
    else if (where == QLatin1String("bottom"))
        m_list->moveToBottom(*found);
}

// An empty path means no folder and is passed on as nullopt, which takes the account out of its
// folder.
void AccountBrowserViewModel::moveToFolder(const QString& accountId, const QString& folderPath)
{
    if (const std::optional<QUuid> id = idFrom(accountId))
        m_list->moveAccountToFolder(*id, folderPath.isEmpty() ? std::nullopt : std::optional<QString>(folderPath));
}

// Must use the same condition as requestRowDelete(), so the title names what the click will do.
// With three rows checked, a checked row reads "Delete Selected (3)" and an unchecked one
// "Delete"; with a single row checked, that row also reads "Delete".
QString AccountBrowserViewModel::rowDeleteTitle(const QString& accountId) const
{
    if (m_selecting && m_checked.size() > 1 && isChecked(accountId))
        return QStringLiteral("Delete Selected (%1)").arg(m_checked.size());
    return QStringLiteral("Delete");
}

void AccountBrowserViewModel::requestRowDelete(const QString& accountId)
{
    if (m_selecting && m_checked.size() > 1 && isChecked(accountId))
        requestBatchDelete();
    else
        requestDelete(accountId);
}

// An empty folder path or an unknown format gives empty text, and copyFolderPaths() then returns
// false.
QString AccountBrowserViewModel::folderPathsText(const QString& folderPath, const QString& format) const
{
    const std::optional<PathFormat> chosen = pathFormatFrom(format);
    if (!chosen || folderPath.isEmpty())
        return {};
    return pathLines(m_list->accountsInFolder(folderPath), *chosen);
}

bool AccountBrowserViewModel::copyFolderPaths(const QString& folderPath, const QString& format)
{
    const QString text = folderPathsText(folderPath, format);
    return !text.isEmpty() && design::ClipboardService::shared().copyText(text, QStringLiteral("Reference"));
}

// The folder is stored before openAddForm() runs, because the form receives it in its constructor.
// closeAddForm() clears it again.
void AccountBrowserViewModel::openAddFormInFolder(const QString& folderPath)
{
    m_addFolder = folderPath.isEmpty() ? std::nullopt : std::optional<QString>(folderPath);
    openAddForm();
}

// Keeps the path for the confirmation text and for confirmDelete(). The account id is reset so
// that only one kind of target is pending.
void AccountBrowserViewModel::requestDeleteFolder(const QString& folderPath)
{
    if (folderPath.isEmpty())
        return;
    m_pendingKind = PendingDelete::folder;
    m_pendingDelete.reset();
    m_pendingFolder = folderPath;
    m_notifier.notify();
}

// No rows are rebuilt here; they follow once the list emits foldersChanged or accountsChanged.
void AccountBrowserViewModel::createFolder(const QString& path)
{
    m_list->createFolder(path);
}

} // namespace kestrow::accounts
