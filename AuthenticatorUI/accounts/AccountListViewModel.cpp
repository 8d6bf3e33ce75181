/*
 * Loads accounts from the repository into m_allAccounts, narrows them by the search text into
 * m_accounts, and computes codes and seconds left for that narrowed list. A load starts on
 * appearing, on reload, on a posted vault change or on an identity change, and ends in finishLoad
 * after a delay. The order there matters, since the filter reads m_allAccounts and the codes read
 * m_accounts. Failures caught on the way end up in the load error and the sync status.
 */
#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "AuthenticatorUI/accounts/AccountCodes.h"
#include "AuthenticatorUI/accounts/AccountListRules.h"

#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/CloudIdentityMonitor.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "platform/Error.h"

#include <QPointer>

#include <algorithm>

// The account list's state, loading, live codes and search; its edits, folder tree and manual
// order are in AccountListEdits.cpp, AccountFolderTree.cpp and AccountListOrder.cpp.
namespace kestrow::accounts {

using accountlist::collator;

namespace {

// The stable sort keeps the stored manual order within each group. The move methods count on
// favourites being in front.
void favouritesFirst(QList<Account>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Account& a, const Account& b) { return a.isFavorite && !b.isFavorite; });
}

} // namespace

// The monitor is built from m_environment, as the parameter has been moved from by then; this
// relies on m_environment being declared before m_identityMonitor.
AccountListViewModel::AccountListViewModel(AccountRepository& repository, Environment environment, QObject* parent)
    : QObject(parent),
      m_repository(repository),
      m_environment(std::move(environment)),
      m_identityMonitor(std::make_unique<CloudIdentityMonitor>(m_environment.defaults, m_environment.identity))
{
    updateSyncStatus();
    // The QPointer turns a callback that outlives the model into a no-op. Recovery runs before the
    // load, so the load reads the store as recovery left it.
    m_identityMonitor->onIdentityChange = [self = QPointer<AccountListViewModel>(this)] {
        if (!self)
            return;
        self->handleIdentityChange();
        self->loadAccounts();
    };
    m_identityMonitor->startMonitoring();
    VaultChangeNotificationCenter* center =
        m_environment.notifications ? m_environment.notifications : &VaultChangeNotificationCenter::defaultCenter();
    // Passing this as the context ends the connection when the model is destroyed.
    connect(center, &VaultChangeNotificationCenter::posted, this, [this](const QString& name) {
        if (name == QLatin1String(AccountRepository::kAccountsDidChange))
            loadAccounts();
    });
}

// Defined here because the header only forward-declares CloudIdentityMonitor, and unique_ptr needs
// the complete type to delete it.
AccountListViewModel::~AccountListViewModel() = default;

QDateTime AccountListViewModel::now() const
{
    return m_environment.clock ? m_environment.clock() : QDateTime::currentDateTimeUtc();
}

bool AccountListViewModel::syncAvailable() const
{
    // Sync needs the switch on, an identity source and a current token. The settings store is
    // dereferenced unchecked, so the environment must supply one, while the identity source may be
    // null.
    return KeychainSyncSettings::isEnabled(*m_environment.defaults) && m_environment.identity &&
           m_environment.identity->currentIdentityToken().has_value();
}

void AccountListViewModel::setSyncStatus(SyncStatus status)
{
    if (m_syncStatus == status)
        return;
    m_syncStatus = status;
    emit syncStatusChanged();
}

void AccountListViewModel::setLoadError(const std::optional<QString>& error)
{
    if (m_loadError == error)
        return;
    m_loadError = error;
    emit loadErrorChanged();
}

void AccountListViewModel::setFolders(const QStringList& folders)
{
    if (m_folders == folders)
        return;
    m_folders = folders;
    emit foldersChanged();
}

// Emits without comparing, unlike the setters above, so listeners hear of each refilter even when
// the list comes out the same.
void AccountListViewModel::setAccounts(QList<Account> accounts)
{
    m_accounts = std::move(accounts);
    emit accountsChanged();
}

void AccountListViewModel::updateSyncStatus()
{
    setSyncStatus(syncAvailable() ? SyncStatus::synced : SyncStatus::offline);
}

void AccountListViewModel::handleError(const QString& message)
{
    setLoadError(message);
    // Without sync the status stays offline even after a failed write; the load error alone then
    // tells of the failure.
    setSyncStatus(syncAvailable() ? SyncStatus::error : SyncStatus::offline);
}

void AccountListViewModel::schedule(std::function<void()> write)
{
    // A zero delay runs the write from the event loop after the caller has returned. With this as
    // context, a write still queued when the model is destroyed does not run.
    QTimer::singleShot(0, this, [this, write = std::move(write)] {
        try {
            write();
        } catch (const Error& error) {
            handleError(error.message());
        }
    });
}

void AccountListViewModel::setSearchText(const QString& text)
{
    m_searchText = text;
    // Listeners are told before the filter runs, so accounts() still gives the former result
    // inside a searchTextChanged handler.
    emit searchTextChanged();
    applySearchFilter();
}

void AccountListViewModel::dismissIdentityChangeAlert()
{
    if (!m_showIdentityChangeAlert)
        return;
    m_showIdentityChangeAlert = false;
    emit identityChangeAlertChanged();
}

void AccountListViewModel::clearLoadError()
{
    setLoadError(std::nullopt);
}

// --- Loading -------------------------------------------------------------------------------------

void AccountListViewModel::onAppear()
{
    loadAccounts();
    startTimer();
}

void AccountListViewModel::reload()
{
    loadAccounts();
}

void AccountListViewModel::loadAccounts()
{
    // Availability is read once and handed to finishLoad, so the closing status reflects how the
    // load began. Calls are not merged: two in quick succession each finish on their own.
    const bool available = syncAvailable();
    setSyncStatus(available ? SyncStatus::syncing : SyncStatus::offline);
    QTimer::singleShot(m_environment.loadDelay, this, [this, available] { finishLoad(available); });
}

void AccountListViewModel::finishLoad(bool syncAvailableAtStart)
{
    try {
        // If the state cannot be read, the lists, folders and codes keep their former values.
        m_repository.loadState();
    } catch (const Error& error) {
        setSyncStatus(syncAvailableAtStart ? SyncStatus::error : SyncStatus::offline);
        setLoadError(error.message());
        return;
    }
    // A failed loadState returns before this point, so the identity check waits for the first load
    // that gets through.
    if (!m_hasCheckedIdentity) {
        m_hasCheckedIdentity = true;
        // A change found here reaches the monitor's callback, which handles it: once per change.
        m_identityMonitor->checkForIdentityChange();
    }
    setLoadError(std::nullopt);
    QList<Account> loaded;
    for (const AccountMetadata& metadata : m_repository.accounts()) {
        try {
            loaded.append(m_repository.loadAccount(metadata));
        } catch (const Error&) {
            // An unreadable secret leaves the account out until a later load can read it.
        }
    }
    favouritesFirst(loaded);
    m_allAccounts = loaded;
    setFolders(m_repository.folders());
    applySearchFilter();
    refreshCodes(now());
    setSyncStatus(syncAvailableAtStart ? SyncStatus::synced : SyncStatus::offline);
}

// No alert appears when there was nothing to recover. Otherwise, of 5 accounts, none lost gives
// the "All 5" text, none recovered asks to re-add them, and 3 recovered with 2 lost gives the text
// with all three counts.
void AccountListViewModel::handleIdentityChange()
{
    const AccountRepository::RecoveryResult result = m_repository.performAppleIDRecovery();
    if (result.totalCount < 1)
        return;
    QString message;
    if (result.lostCount == 0) {
        message = QStringLiteral("Your sync account has changed. All %1 accounts were recovered from local storage.")
                      .arg(result.totalCount);
    } else if (result.recoveredCount < 1) {
        message = QStringLiteral("Your sync account has changed. Your accounts could not be recovered from local "
                                 "storage. You'll need to re-add them or restore from a backup.");
    } else {
        message = QStringLiteral("Your sync account has changed. %1 of %2 accounts were recovered. %3 accounts "
                                 "could not be recovered and will need to be re-added.")
                      .arg(result.recoveredCount)
                      .arg(result.totalCount)
                      .arg(result.lostCount);
    }
    m_identityChangeMessage = message;
    m_showIdentityChangeAlert = true;
    emit identityChangeAlertChanged();
}

// --- Codes ---------------------------------------------------------------------------------------

void AccountListViewModel::startTimer()
{
    // Appearing again must not replace a running timer.
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(1000);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { refreshCodes(now()); });
    m_timer->start();
}

void AccountListViewModel::stopTimer()
{
    // Destroying the timer, rather than stopping it, is what makes isTimerRunning false.
    m_timer.reset();
}

void AccountListViewModel::refreshCodes(const QDateTime& date)
{
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    const double t = static_cast<double>(milliseconds) / 1000.0;
    // The same instant in UTC: read once per account, a local time would be converted through
    // the time zone a thousand times a tick.
    const QDateTime instant = date.isValid() ? QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC) : date;
    // Both maps are built afresh from the listed accounts, so entries of accounts no longer listed
    // drop out.
    QHash<QUuid, QString> codes;
    QHash<QUuid, double> remainings;
    codes.reserve(m_accounts.size());
    remainings.reserve(m_accounts.size());
    for (const Account& account : m_accounts) {
        codes.insert(account.id, currentCode(account, instant));
        // Accounts without a countdown get an entry of 0 rather than none.
        remainings.insert(account.id, showsCountdown(account) ? remainingSeconds(t, account.period) : 0.0);
    }
    // Both comparisons come before either move, and both maps are stored before the first signal,
    // so a codesChanged handler already sees the matching remainings.
    const bool codesDiffer = codes != m_codes;
    const bool remainingsDiffer = remainings != m_remainings;
    if (codesDiffer)
        m_codes = std::move(codes);
    if (remainingsDiffer)
        m_remainings = std::move(remainings);
    if (codesDiffer)
        emit codesChanged();
    if (remainingsDiffer)
        emit remainingsChanged();
    if (codesDiffer || remainingsDiffer)
        emit liveValuesChanged();
}

// --- Lists ---------------------------------------------------------------------------------------

void AccountListViewModel::applySearchFilter()
{
    QList<Account> filtered;
    if (m_searchText.isEmpty()) {
        filtered = m_allAccounts;
    } else {
        for (const Account& account : m_allAccounts)
            if (account.issuer.contains(m_searchText, Qt::CaseInsensitive) ||
                account.label.contains(m_searchText, Qt::CaseInsensitive))
                filtered.append(account);
    }
    // Sorting again here keeps favourites in front whatever order m_allAccounts is in.
    favouritesFirst(filtered);
    setAccounts(std::move(filtered));
}

// Works from the searched list. Without a sort order the manual order stands, favourites first;
// sorting by name or recent use mixes the two groups, and ties keep their manual order.
QList<Account> AccountListViewModel::displayedAccounts(ListFilter filter,
                                                       std::optional<BrowseSortOrder> sortOrder) const
{
    QList<Account> list;
    for (const Account& account : m_accounts)
        if (filter == ListFilter::all || account.isFavorite)
            list.append(account);
    if (sortOrder == BrowseSortOrder::name) {
        std::stable_sort(list.begin(), list.end(), [](const Account& a, const Account& b) {
            const int byIssuer = collator().compare(a.issuer, b.issuer);
            // Labels decide only between issuers the collator finds equal, such as "Acme" and
            // "acme".
            return byIssuer != 0 ? byIssuer < 0 : collator().compare(a.label, b.label) < 0;
        });
    } else if (sortOrder == BrowseSortOrder::recent) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Account& a, const Account& b) { return a.lastUsed > b.lastUsed; });
    }
    return list;
}

} // namespace kestrow::accounts
