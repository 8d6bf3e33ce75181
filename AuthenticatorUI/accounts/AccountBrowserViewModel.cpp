/*
 * Holds the state of an account browser on top of a list model it owns: the selected account, the
 * open folders, sort and filter, a pending delete, and the add, edit and command sheets. Signals
 * from the list, and changes to folders, sort or filter, lead to rebuildLines(), which turns the
 * folder tree into flat lines for the row model; the notifier then tells the properties to reread.
 * Deleting takes two steps, a request that records the target and confirmDelete() that carries it
 * out. A lock withholds codes and closes the add form.
 */
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"

#include "AuthenticatorUI/accounts/AccountCodes.h"
#include "AuthenticatorUI/accounts/AccountPaths.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/design/DesignSystem.h"
#include "AuthenticatorUI/design/SyncStatus.h"

#include "core/OTPAlgorithm.h"
#include "platform/SettingsStore.h"

#include <QMimeDatabase>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kestrow::accounts {
namespace {

using Row = AccountListViewModel::FolderTreeRow;

// Tree mode: the folders with a path, descending only into the open ones.
void appendVisible(QList<AccountRowsModel::Line>& lines, const Row& row, int depth, const QSet<QString>& expanded)
{
    // A closed folder still gets its own line, but nothing below it does. With Work open at depth
    // 0 and Work/Payments open inside it, Payments is at depth 1 and its accounts at depth 2.
    const bool open = row.folder() && expanded.contains(row.id);
    lines.append({row, depth, open});
    if (!open || !row.children)
        return;
    for (const Row& child : *row.children)
        appendVisible(lines, child, depth + 1, expanded);
}

// Looks through every depth, whether or not the folders are open, and stops at the first folder
// found.
bool hasFolderRow(const QList<Row>& rows)
{
    return std::any_of(rows.begin(), rows.end(),
                       [](const Row& row) { return row.folder() || (row.children && hasFolderRow(*row.children)); });
}

} // namespace

// --- The browser -----------------------------------------------------------------------------------

AccountBrowserViewModel::AccountBrowserViewModel(std::unique_ptr<AccountListViewModel> list, bool showsSyncControl,
                                                 QObject* parent)
    : QObject(parent), m_list(std::move(list)), m_showsSyncControl(showsSyncControl)
{
    // The row model receives the addresses of these fields and not their values, which is why
    // setSelection(), select(), setLocked() and copyCode() ask it to refresh after changing one.
    m_rows.setSources({m_list.get(), &m_selected, &m_copied, &m_locked, &m_selecting, &m_checked});
    // The order matters: the selected account and the checked ids are brought in line with the new
    // list before the lines are rebuilt and the properties reread.
    connect(m_list.get(), &AccountListViewModel::accountsChanged, this, [this] {
        if (m_selected && !selectedAccount())
            m_selected.reset(); // a selected account no longer listed is never shown
        pruneSelection();
        rebuildLines();
        m_notifier.notify();
    });
    connect(m_list.get(), &AccountListViewModel::foldersChanged, this, [this] {
        rebuildLines();
        m_notifier.notify();
    });
    // One pass over the rows a tick, whichever of the two maps changed, telling only what a tick
    // changes: the rows in view reread their code and countdown and nothing else.
    connect(m_list.get(), &AccountListViewModel::liveValuesChanged, this, [this] {
        m_rows.refreshCodeRoles();
        // detail() shows the same code and countdown, so a tick concerns the properties only while
        // an account is selected.
        if (m_selected)
            m_notifier.notify();
    });
    // What the list tells of its own state reaches the properties built on it.
    for (auto changed : {&AccountListViewModel::syncStatusChanged, &AccountListViewModel::loadErrorChanged,
                         &AccountListViewModel::identityChangeAlertChanged, &AccountListViewModel::searchTextChanged})
        connect(m_list.get(), changed, this, [this] { m_notifier.notify(); });
    // Sets only the flag; the lines themselves are first built by appear() or by a signal from the
    // list.
    m_hasFolderRows = hasFolderRow(m_list->folderTreeRows(m_filter, m_sortOrder));
    m_notifier.reset();
}

AccountBrowserViewModel::~AccountBrowserViewModel() = default;

// QUuid::fromString() returns the null id for text it cannot parse, so malformed text, empty text
// and the null id all come out as nullopt. Callers treat that as no account.
std::optional<QUuid> AccountBrowserViewModel::idFrom(const QString& text)
{
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

// Only passes the text on. The rows are rebuilt when the list reports changed accounts.
void AccountBrowserViewModel::setSearchText(const QString& text)
{
    if (text == m_list->searchText())
        return;
    m_list->setSearchText(text);
}

// The filter is applied when the tree is built and leaves the list's accounts as they are, so the
// lines are rebuilt here but the selection is not pruned.
void AccountBrowserViewModel::setFavoritesOnly(bool favoritesOnly)
{
    const auto filter =
        favoritesOnly ? AccountListViewModel::ListFilter::favorites : AccountListViewModel::ListFilter::all;
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuildLines();
    m_notifier.notify();
}

QString AccountBrowserViewModel::headerTitle() const
{
    return favoritesOnly() ? QStringLiteral("Favorites") : QStringLiteral("All Items");
}

// Listed accounts hide the message altogether. Otherwise a search text decides between "No
// Results", whose empty action title offers no button text, and the invitation to add a first
// account.
QVariantMap AccountBrowserViewModel::emptyState() const
{
    if (!m_list->accounts().isEmpty())
        return {{QStringLiteral("visible"), false}};
    if (!m_list->searchText().isEmpty())
        return {{QStringLiteral("visible"), true},
                {QStringLiteral("icon"), QStringLiteral("magnifyingglass")},
                {QStringLiteral("title"), QStringLiteral("No Results")},
                {QStringLiteral("description"), QStringLiteral("No accounts match \"%1\".").arg(m_list->searchText())},
                {QStringLiteral("actionTitle"), QString()}};
    return {{QStringLiteral("visible"), true},
            {QStringLiteral("icon"), QStringLiteral("lock.shield")},
            {QStringLiteral("title"), QStringLiteral("No Accounts Yet")},
            {QStringLiteral("description"), QStringLiteral("Add your first 2FA account to get started.")},
            {QStringLiteral("actionTitle"), QStringLiteral("Add Account")}};
}

// Turns the tree into lines in one of two shapes, a flattened one for a search and a foldable one
// for browsing. Both start from the same filtered and sorted tree.
void AccountBrowserViewModel::rebuildLines()
{
    const QList<Row> tree = m_list->folderTreeRows(m_filter, m_sortOrder);
    QList<AccountRowsModel::Line> lines;
    // Trimmed, so a search text of spaces alone keeps the foldable tree.
    if (!m_list->searchText().trimmed().isEmpty()) {
        // Takes all rows regardless of m_expandedFolders, so a match inside a closed folder is
        // still visible.
        for (const AccountListViewModel::SearchPresentationRow& line : AccountListViewModel::flattenRows(tree, 0))
            lines.append({line.row, line.depth, false, false});
    } else {
        // The folder without a path gets no line of its own; its children are appended last, at
        // depth 0. With Work closed, Personal open holding two accounts and one unfiled account,
        // the lines are Work, Personal, its two accounts at depth 1 and the unfiled one at depth
        // 0: five in all. The pointer stays valid because the tree is a local constant.
        const Row* unfiled = nullptr;
        for (const Row& row : tree) {
            if (row.folder() && row.folder()->fullPath)
                appendVisible(lines, row, 0, m_expandedFolders);
            else if (row.folder() && !unfiled)
                unfiled = &row;
        }
        if (unfiled && unfiled->children)
            for (const Row& child : *unfiled->children)
                lines.append({child, 0, false});
    }
    m_rows.setLines(std::move(lines));
    // Taken from the tree and not from the lines, since the lines leave out what lies inside
    // closed folders.
    m_hasFolderRows = hasFolderRow(tree);
}

void AccountBrowserViewModel::refreshLive()
{
    m_rows.refreshLiveRoles();
    m_notifier.notify();
}

// The pointer leads into the list's own accounts, so use it at once and do not keep it across a
// call that may change the list. It is null when nothing is selected or the id is no longer
// listed.
const Account* AccountBrowserViewModel::selectedAccount() const
{
    if (!m_selected)
        return nullptr;
    for (const Account& account : m_list->accounts())
        if (account.id == *m_selected)
            return &account;
    return nullptr;
}

QString AccountBrowserViewModel::selectedAccountId() const
{
    return m_selected ? m_selected->toString(QUuid::WithoutBraces) : QString();
}

// Gathers all the detail pane shows into one map. While locked, the account is treated as absent,
// so the map carries the placeholder and no code.
QVariantMap AccountBrowserViewModel::detail() const
{
    const Account* account = m_locked ? nullptr : selectedAccount();
    if (!account)
        return {{QStringLiteral("visible"), false},
                {QStringLiteral("placeholderIcon"), QStringLiteral("lock.shield")},
                {QStringLiteral("placeholderTitle"), QStringLiteral("Select an account")},
                {QStringLiteral("placeholderHint"), QStringLiteral("Choose an account to view its code and details")}};
    // An id missing from either map yields an empty code or zero seconds left, not a failure.
    const QString code = m_list->codes().value(account->id);
    const double remaining = m_list->remainings().value(account->id);
    const double progress = countdownProgress(remaining, account->period);
    const bool copied = m_copied.contains(account->id);
    const bool timeBased = showsCountdown(*account);
    QVariantList rows;
    auto addRow = [&rows](const QString& label, const QString& value) {
        rows.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
    };
    addRow(QStringLiteral("Type"),
           timeBased ? QStringLiteral("Time-based (TOTP)") : QStringLiteral("Counter-based (HOTP)"));
    addRow(QStringLiteral("Algorithm"), rawValue(account->algorithm).toUpper());
    addRow(QStringLiteral("Digits"), QString::number(account->digits));
    // The fourth row depends on the kind of account: a time-based one shows its period, a
    // counter-based one its counter, so a counter of 7 reads "7".
    if (timeBased)
        addRow(QStringLiteral("Period"), QStringLiteral("%1s").arg(wholeSeconds(account->period)));
    else
        addRow(QStringLiteral("Counter"), QString::number(account->counter));
    if (account->folderPath && !account->folderPath->isEmpty())
        addRow(QStringLiteral("Folder"), *account->folderPath);
    // The copied mark outranks the countdown, so "Expires in" returns only once copyCode()'s timer
    // has removed the mark.
    QString footer;
    if (copied)
        footer = QStringLiteral("Copied!");
    else if (timeBased)
        footer = QStringLiteral("Expires in %1s").arg(wholeSeconds(remaining));
    else
        footer = QStringLiteral("Double-click to copy");
    return {{QStringLiteral("visible"), true},
            {QStringLiteral("accountId"), account->id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("title"), account->issuer.isEmpty() ? QStringLiteral("Untitled") : account->issuer},
            {QStringLiteral("issuer"), account->issuer},
            {QStringLiteral("label"), account->label},
            {QStringLiteral("code"), design::DesignSystem::formatCode(code)},
            {QStringLiteral("codeAccessibleName"), QStringLiteral("One-time password for ") + account->issuer},
            {QStringLiteral("spokenCode"), spokenCode(code)},
            {QStringLiteral("codeHint"), QStringLiteral("Double-click to copy")},
            {QStringLiteral("showsCountdown"), timeBased},
            {QStringLiteral("showsNextCode"), !timeBased},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("countdownColor"), countdownColorToken(progress)},
            {QStringLiteral("countdownValue"), countdownAccessibilityValue(progress, wholeSeconds(remaining))},
            {QStringLiteral("footer"), footer},
            {QStringLiteral("copied"), copied},
            {QStringLiteral("favorite"), account->isFavorite},
            {QStringLiteral("favoriteLabel"),
             account->isFavorite ? QStringLiteral("Unfavorite") : QStringLiteral("Favorite")},
            {QStringLiteral("rows"), rows}};
}

// QML receives the enumerator's number, so renumbering the enum changes what is read there.
int AccountBrowserViewModel::syncStatus() const
{
    return static_cast<int>(m_list->syncStatus());
}

// One alert at a time, the identity change before the load error. dismissAlert() tests in the same
// order; changing only one of the two would dismiss an alert that is not on show.
QVariantMap AccountBrowserViewModel::alert() const
{
    if (m_list->showIdentityChangeAlert())
        return {{QStringLiteral("visible"), true},
                {QStringLiteral("title"), QStringLiteral("Sync Account Changed")},
                {QStringLiteral("message"), m_list->identityChangeMessage()}};
    if (m_list->loadError())
        return {{QStringLiteral("visible"), true},
                {QStringLiteral("title"), QStringLiteral("Metadata Unavailable")},
                {QStringLiteral("message"), *m_list->loadError()}};
    return {{QStringLiteral("visible"), false}};
}

// Derives the dialog from the pending kind, and none keeps it hidden.
QVariantMap AccountBrowserViewModel::deleteConfirmation() const
{
    switch (m_pendingKind) {
    case PendingDelete::none:
        break;
    // The id can be dereferenced because requestDelete() sets this kind only together with a valid
    // id. If the account is no longer found, the name in the message stays empty.
    case PendingDelete::account: {
        QString issuer;
        for (const Account& account : m_list->allAccounts())
            if (account.id == *m_pendingDelete)
                issuer = account.issuer;
        return {{QStringLiteral("visible"), true},
                {QStringLiteral("title"), QStringLiteral("Delete Account?")},
                {QStringLiteral("message"),
                 QStringLiteral("Permanently delete the account \"%1\"? This cannot be undone.").arg(issuer)},
                {QStringLiteral("confirmTitle"), QStringLiteral("Delete")}};
    }
    // Counts the checked set as it is now: three checked accounts give "Permanently delete 3
    // accounts?" and the button "Delete 3".
    case PendingDelete::batch:
        return {{QStringLiteral("visible"), true},
                {QStringLiteral("title"), QStringLiteral("Delete Selected Accounts?")},
                {QStringLiteral("message"),
                 QStringLiteral("Permanently delete %1 accounts? This cannot be undone.").arg(m_checked.size())},
                {QStringLiteral("confirmTitle"), QStringLiteral("Delete %1").arg(m_checked.size())}};
    case PendingDelete::folder:
        return {
            {QStringLiteral("visible"), true},
            {QStringLiteral("title"), QStringLiteral("Delete Folder?")},
            {QStringLiteral("message"), QStringLiteral("Delete '%1' and all accounts inside it?").arg(m_pendingFolder)},
            {QStringLiteral("confirmTitle"), QStringLiteral("Delete")}};
    }
    return {{QStringLiteral("visible"), false}};
}

// Without a settings store the default width applies, and setListColumnWidth() then stores
// nothing.
double AccountBrowserViewModel::listColumnWidth() const
{
    const SettingsStore* defaults = m_list->defaults();
    return defaults ? ListColumnWidth::read(*defaults) : ListColumnWidth::kDefault;
}

void AccountBrowserViewModel::setListColumnWidth(double width)
{
    SettingsStore* defaults = m_list->defaults();
    // Infinite and NaN widths are dropped before they can reach the settings.
    if (!defaults || !std::isfinite(width))
        return;
    const QString key = QLatin1String(kListColumnWidthKey);
    // Compares the stored value before and after the write, not the width asked for, so whatever
    // write() makes of the number, a notification goes out only if the stored one changed. On the
    // first write the value before is absent, which counts as a change.
    const std::optional<double> before = defaults->optionalDouble(key);
    ListColumnWidth::write(*defaults, width);
    if (defaults->optionalDouble(key) != before)
        m_notifier.notify();
}

void AccountBrowserViewModel::clampStoredListColumnWidth()
{
    SettingsStore* defaults = m_list->defaults();
    if (!defaults || !defaults->optionalDouble(QLatin1String(kListColumnWidthKey)))
        return; // absent reads as the default and is not written
    ListColumnWidth::clampStored(*defaults);
    m_notifier.notify();
}

// The stored width is put within its limits before the view rereads it, and the lines are built
// after the list has been told it appears, since the constructor does not build them.
void AccountBrowserViewModel::appear()
{
    clampStoredListColumnWidth();
    m_list->onAppear();
    rebuildLines();
    m_notifier.notify();
}

// Stops only the list's timer; the selection, the open folders and any open form stay as they are.
void AccountBrowserViewModel::disappear()
{
    m_list->stopTimer();
}

void AccountBrowserViewModel::reload()
{
    m_list->reload();
}

// The id is stored first because selectedAccount() searches for m_selected; if it is not listed,
// it is dropped again. Empty or invalid text therefore clears the selection.
void AccountBrowserViewModel::select(const QString& accountId)
{
    m_selected = idFrom(accountId);
    if (!selectedAccount())
        m_selected.reset();
    m_rows.refreshLiveRoles();
    m_notifier.notify();
}

// QSet::remove() returns false when the id was not there, so a single call tells an open folder
// from a closed one.
void AccountBrowserViewModel::toggleFolder(const QString& rowId)
{
    if (!m_expandedFolders.remove(rowId))
        m_expandedFolders.insert(rowId);
    rebuildLines();
    m_notifier.notify();
}

// Unlike toggleFolder(), this never closes a folder, so calling it repeatedly does no harm.
void AccountBrowserViewModel::expandFolder(const QString& rowId)
{
    if (m_expandedFolders.contains(rowId))
        return;
    m_expandedFolders.insert(rowId);
    rebuildLines();
    m_notifier.notify();
}

void AccountBrowserViewModel::dropAccount(const QString& accountId, const QString& folderPath)
{
    // After the drop has returned: the move changes the lines, and with them the row whose drag
    // is ending.
    QTimer::singleShot(0, this, [this, accountId, folderPath] { moveToFolder(accountId, folderPath); });
}

// Does nothing while locked. The copied mark is set only when there is a code and the clipboard
// service reports success.
void AccountBrowserViewModel::copyCode(const QString& accountId)
{
    const std::optional<QUuid> id = idFrom(accountId);
    if (!id || m_locked)
        return;
    const QString code = m_list->codes().value(*id);
    if (code.isEmpty() || !design::ClipboardService::shared().copySecret(code, QStringLiteral("One-time code")))
        return;
    m_copied.insert(*id);
    refreshLive();
    // Each copy clears its own mark; a later copy does not put off an earlier one's reset.
    QTimer::singleShot(kCopiedMarkMs, this, [this, id = *id] {
        m_copied.remove(id);
        refreshLive();
    });
}

void AccountBrowserViewModel::toggleFavorite(const QString& accountId)
{
    if (const std::optional<QUuid> id = idFrom(accountId))
        m_list->toggleFavorite(*id);
}

void AccountBrowserViewModel::nextCode(const QString& accountId)
{
    if (const std::optional<QUuid> id = idFrom(accountId))
        m_list->nextCode(*id);
}

// Only asks for confirmation. An id that does not parse resets the kind to none, which also
// withdraws an earlier request.
void AccountBrowserViewModel::requestDelete(const QString& accountId)
{
    m_pendingDelete = idFrom(accountId);
    m_pendingKind = m_pendingDelete ? PendingDelete::account : PendingDelete::none;
    m_notifier.notify();
}

// Carries out whatever request is pending, then clears it through cancelDelete(), which also hides
// the dialog.
void AccountBrowserViewModel::confirmDelete()
{
    switch (m_pendingKind) {
    case PendingDelete::none:
        break;
    case PendingDelete::account: {
        const QUuid id = *m_pendingDelete;
        // The id leaves the checked set before the account is deleted, so the count of a running
        // selection does not include it.
        if (m_checked.remove(id))
            m_notifier.notify();
        m_list->deleteAccount(id);
        break;
    }
    case PendingDelete::batch: {
        // A copy is needed because the next line empties m_checked; without it there would be no
        // ids left to delete.
        const QSet<QUuid> ids = m_checked;
        setSelection(false, {});
        if (!ids.isEmpty())
            m_list->deleteAccounts(ids);
        break;
    }
    case PendingDelete::folder:
        m_list->deleteFolder(m_pendingFolder);
        break;
    }
    cancelDelete();
}

// Clears the kind, the id and the folder together, so no target of one request is left over for
// the next. It serves both a refusal and the end of confirmDelete().
void AccountBrowserViewModel::cancelDelete()
{
    m_pendingKind = PendingDelete::none;
    m_pendingDelete.reset();
    m_pendingFolder.clear();
    m_notifier.notify();
}

// --- Sort, filter and expansion ----------------------------------------------------------------------

QString AccountBrowserViewModel::sortOrderName() const
{
    return m_sortOrder == BrowseSortOrder::recent ? QStringLiteral("recent") : QStringLiteral("name");
}

// Accepts the same two words that sortOrderName() returns and ignores others. The early return for
// an unknown word also ensures that order is set before it is compared.
void AccountBrowserViewModel::setSortOrderName(const QString& name)
{
    BrowseSortOrder order;
    if (name == QLatin1String("name"))
        order = BrowseSortOrder::name;
    else if (name == QLatin1String("recent"))
        order = BrowseSortOrder::recent;
    else
        return;
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    rebuildLines();
    m_notifier.notify();
}

// Text for display; sortOrderName() gives the lowercase word that setSortOrderName() accepts.
QString AccountBrowserViewModel::sortTitle() const
{
    return m_sortOrder == BrowseSortOrder::recent ? QStringLiteral("Recent") : QStringLiteral("Name");
}

// Walks the whole tree, closed folders included, so expandAll() also opens folders that have no
// line yet. The lambda is held in a std::function because it has to call itself.
QStringList AccountBrowserViewModel::allFolderRowIds() const
{
    QStringList ids;
    std::function<void(const QList<Row>&)> walk = [&](const QList<Row>& rows) {
        for (const Row& row : rows) {
            if (row.folder())
                ids.append(row.id);
            if (row.children)
                walk(*row.children);
        }
    };
    walk(m_list->folderTreeRows(m_filter, m_sortOrder));
    return ids;
}

// Replaces the set instead of adding to it, so ids of folders that are not in the current tree are
// dropped.
void AccountBrowserViewModel::expandAll()
{
    const QStringList ids = allFolderRowIds();
    m_expandedFolders = QSet<QString>(ids.begin(), ids.end());
    rebuildLines();
    m_notifier.notify();
}

void AccountBrowserViewModel::collapseAll()
{
    m_expandedFolders.clear();
    rebuildLines();
    m_notifier.notify();
}

// Clears only the alert on show. If a load error is waiting behind an identity change, alert()
// presents it next.
void AccountBrowserViewModel::dismissAlert()
{
    if (m_list->showIdentityChangeAlert())
        m_list->dismissIdentityChangeAlert();
    else
        m_list->clearLoadError();
}

void AccountBrowserViewModel::cancelTransientState()
{
    setSelection(false, {});
    m_selected.reset();
    // Needed even after setSelection(), which returns early without a refresh when there was no
    // selection mode to end.
    m_rows.refreshLiveRoles();
    m_notifier.notify();
}

void AccountBrowserViewModel::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    // Set before the add form closes, so a property reread during that call already sees the lock
    // and openAddForm() refuses.
    m_locked = locked;
    if (m_locked)
        closeAddForm();
    // The editor stays open across a lock and is told of both locking and unlocking.
    if (m_editor)
        m_editor->setLocked(m_locked);
    m_rows.refreshLiveRoles();
    m_notifier.notify();
}

// One form at a time, and none while locked. The folder left by openAddFormInFolder() becomes the
// form's starting folder.
void AccountBrowserViewModel::openAddForm()
{
    if (m_addForm || m_locked)
        return;
    m_addForm = std::make_unique<AddAccountViewModel>(m_list->repository(), m_addFolder);
    // Queued, so the form is not closed while its own call that emitted finished is still running.
    connect(m_addForm.get(), &AddAccountViewModel::finished, this, &AccountBrowserViewModel::closeAddForm,
            Qt::QueuedConnection);
    m_notifier.notify();
}

void AccountBrowserViewModel::closeAddForm()
{
    if (!m_addForm)
        return;
    // The form and the key typed into it go as soon as it closes.
    AddAccountViewModel* closing = m_addForm.release();
    m_addFolder.reset();
    // By now the pointer is already empty, so QML lets go of the form on rereading while the
    // object still exists; deleteLater() destroys it after that.
    m_notifier.notify();
    closing->deleteLater();
    // Reloads on every close, whether or not an account was added.
    m_list->reload();
}

void AccountBrowserViewModel::openEditor(const QString& accountId)
{
    const std::optional<QUuid> id = idFrom(accountId);
    if (!id || m_editor)
        return;
    const Account* account = nullptr;
    for (const Account& listed : m_list->allAccounts())
        if (listed.id == *id)
            account = &listed;
    if (!account)
        return;
    // The editor is built from the account found here and hands its result back through the
    // callback, which passes it to updateAccount().
    m_editor = std::make_unique<EditAccountViewModel>(*account,
                                                      [this](const Account& edited) { m_list->updateAccount(edited); });
    // An editor opened while locked has to start locked, because setLocked() reaches the editor
    // only when the state changes.
    m_editor->setLocked(m_locked);
    connect(m_editor.get(), &EditAccountViewModel::closeRequested, this, &AccountBrowserViewModel::closeEditor,
            Qt::QueuedConnection);
    m_notifier.notify();
}

// Same order as for the add form: release, notify, then delete later. No reload is needed, as the
// edit has already gone through updateAccount().
void AccountBrowserViewModel::closeEditor()
{
    if (!m_editor)
        return;
    EditAccountViewModel* closing = m_editor.release();
    m_notifier.notify();
    closing->deleteLater();
}

// One sheet at a time, and only for an account currently listed.
void AccountBrowserViewModel::openCommandGenerator(const QString& accountId)
{
    const std::optional<QUuid> id = idFrom(accountId);
    if (!id || m_commandSheet)
        return;
    const auto listed = std::find_if(m_list->accounts().begin(), m_list->accounts().end(),
                                     [&](const Account& account) { return account.id == *id; });
    if (listed == m_list->accounts().end())
        return;
    // The request is made from the issuer and the label alone; no code is passed to the sheet.
    m_commandSheet = std::make_unique<KestrowCommandGeneratorSheetModel>(
        KestrowCommandGeneratorRequest::forAccount(listed->issuer, listed->label), [](const QString& command) {
            design::ClipboardService::shared().copyText(command, QStringLiteral("Command"));
        });
    // Queued: the sheet asks to close from inside its own call.
    connect(m_commandSheet.get(), &KestrowCommandGeneratorSheetModel::closeRequested, this,
            &AccountBrowserViewModel::closeCommandGenerator, Qt::QueuedConnection);
    m_notifier.notify();
}

void AccountBrowserViewModel::closeCommandGenerator()
{
    if (!m_commandSheet)
        return;
    KestrowCommandGeneratorSheetModel* closing = m_commandSheet.release();
    m_notifier.notify();
    closing->deleteLater();
}

// Image data in the drop is enough by itself. Otherwise each URL must be a local file with an
// image type, so a.png together with notes.txt is refused.
bool AccountBrowserViewModel::acceptsImageDrop(const QStringList& formats, const QList<QUrl>& urls)
{
    for (const QString& format : formats)
        if (format.startsWith(QLatin1String("image/")))
            return true;
    // Without this check an empty list would pass through the loop below and be accepted.
    if (urls.isEmpty())
        return false;
    const QMimeDatabase types;
    for (const QUrl& url : urls)
        if (!url.isLocalFile() || !types.mimeTypeForFile(url.toLocalFile()).name().startsWith(QLatin1String("image/")))
            return false;
    return true;
}

// A file dropped while no add form is open, or one that is not local, is ignored.
void AccountBrowserViewModel::dropImageFile(const QUrl& url)
{
    if (m_addForm && url.isLocalFile())
        m_addForm->importFile(url.toLocalFile());
}

} // namespace kestrow::accounts
