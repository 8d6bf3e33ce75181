#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "AuthenticatorUI/accounts/AccountCodes.h"

#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/CloudIdentityMonitor.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "platform/Error.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <map>

namespace kestrow::accounts {
namespace {

// The user's locale, letters compared without regard to case and digits character by
// character, so "Folder 10" sorts before "Folder 9".
const QCollator& collator()
{
    static const QCollator instance = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        return c;
    }();
    return instance;
}

bool lessInsensitive(const QString& a, const QString& b)
{
    return collator().compare(a, b) < 0;
}

void favouritesFirst(QList<Account>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Account& a, const Account& b) { return a.isFavorite && !b.isFavorite; });
}

qsizetype indexOf(const QList<Account>& list, const QUuid& id)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return -1;
}

qsizetype favouriteCount(const QList<Account>& list)
{
    return std::count_if(list.begin(), list.end(), [](const Account& a) { return a.isFavorite; });
}

bool liesIn(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A node of the tree while it is built; children keyed by their component as written.
struct FolderBuilderNode {
    QString name;
    std::optional<QString> fullPath;
    std::map<QString, std::unique_ptr<FolderBuilderNode>> children;
    QList<Account> accounts;
};

FolderBuilderNode& walk(FolderBuilderNode& root, const QString& path)
{
    FolderBuilderNode* node = &root;
    QString accumulated;
    for (const QString& component : path.split(QLatin1Char('/'))) {
        accumulated = accumulated.isEmpty() ? component : accumulated + QLatin1Char('/') + component;
        auto& child = node->children[component];
        if (!child)
            child = std::make_unique<FolderBuilderNode>(FolderBuilderNode{component, accumulated, {}, {}});
        node = child.get();
    }
    return *node;
}

qsizetype countAccounts(const FolderBuilderNode& node)
{
    qsizetype count = node.accounts.size();
    for (const auto& [key, child] : node.children)
        count += countAccounts(*child);
    return count;
}

using Row = AccountListViewModel::FolderTreeRow;

Row accountRow(const Account& account)
{
    return Row{AccountListViewModel::accountRowId(account.id), account, std::nullopt};
}

Row makeTreeRows(const FolderBuilderNode& node)
{
    std::vector<const FolderBuilderNode*> ordered;
    for (const auto& [key, child] : node.children)
        ordered.push_back(child.get());
    std::stable_sort(ordered.begin(), ordered.end(), [](const FolderBuilderNode* a, const FolderBuilderNode* b) {
        return lessInsensitive(a->name, b->name);
    });
    QList<Row> children;
    for (const FolderBuilderNode* child : ordered)
        children.append(makeTreeRows(*child));
    for (const Account& account : node.accounts)
        children.append(accountRow(account));
    const QString id = QStringLiteral("folder:") + node.fullPath.value_or(QStringLiteral("__root__"));
    return Row{id, Row::Folder{node.name, node.fullPath, countAccounts(node)}, children};
}

QList<AccountListViewModel::SearchPresentationRow> appendFlattenedRows(const Row& row, int depth)
{
    const Row::Folder* folder = row.folder();
    if (!folder)
        return {{row, depth}};
    QList<AccountListViewModel::SearchPresentationRow> below =
        AccountListViewModel::flattenRows(row.children.value_or(QList<Row>{}), depth + 1);
    if (!folder->fullPath)
        return below; // the unfiled bucket has no line of its own
    if (folder->itemCount <= 0)
        return {};
    below.prepend({row, depth});
    return below;
}

} // namespace

AccountListViewModel::AccountListViewModel(AccountRepository& repository, Environment environment, QObject* parent)
    : QObject(parent),
      m_repository(repository),
      m_environment(std::move(environment)),
      m_identityMonitor(std::make_unique<CloudIdentityMonitor>(m_environment.defaults, m_environment.identity))
{
    updateSyncStatus();
    m_identityMonitor->onIdentityChange = [self = QPointer<AccountListViewModel>(this)] {
        if (!self)
            return;
        self->handleIdentityChange();
        self->loadAccounts();
    };
    m_identityMonitor->startMonitoring();
    VaultChangeNotificationCenter* center =
        m_environment.notifications ? m_environment.notifications : &VaultChangeNotificationCenter::defaultCenter();
    connect(center, &VaultChangeNotificationCenter::posted, this, [this](const QString& name) {
        if (name == QLatin1String(AccountRepository::kAccountsDidChange))
            loadAccounts();
    });
}

AccountListViewModel::~AccountListViewModel() = default;

QString AccountListViewModel::accountRowId(const QUuid& id)
{
    return QStringLiteral("account:") + id.toString(QUuid::WithoutBraces).toUpper();
}

QDateTime AccountListViewModel::now() const
{
    return m_environment.clock ? m_environment.clock() : QDateTime::currentDateTimeUtc();
}

bool AccountListViewModel::syncAvailable() const
{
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
    setSyncStatus(syncAvailable() ? SyncStatus::error : SyncStatus::offline);
}

void AccountListViewModel::schedule(std::function<void()> write)
{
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
    const bool available = syncAvailable();
    setSyncStatus(available ? SyncStatus::syncing : SyncStatus::offline);
    QTimer::singleShot(m_environment.loadDelay, this, [this, available] { finishLoad(available); });
}

void AccountListViewModel::finishLoad(bool syncAvailableAtStart)
{
    try {
        m_repository.loadState();
    } catch (const Error& error) {
        setSyncStatus(syncAvailableAtStart ? SyncStatus::error : SyncStatus::offline);
        setLoadError(error.message());
        return;
    }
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
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(1000);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { refreshCodes(now()); });
    m_timer->start();
}

void AccountListViewModel::stopTimer()
{
    m_timer.reset();
}

void AccountListViewModel::refreshCodes(const QDateTime& date)
{
    const qint64 milliseconds = date.toMSecsSinceEpoch();
    const double t = static_cast<double>(milliseconds) / 1000.0;
    // The same instant in UTC: read once per account, a local time would be converted through
    // the time zone a thousand times a tick.
    const QDateTime instant = date.isValid() ? QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC) : date;
    QHash<QUuid, QString> codes;
    QHash<QUuid, double> remainings;
    codes.reserve(m_accounts.size());
    remainings.reserve(m_accounts.size());
    for (const Account& account : m_accounts) {
        codes.insert(account.id, currentCode(account, instant));
        remainings.insert(account.id, showsCountdown(account) ? remainingSeconds(t, account.period) : 0.0);
    }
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
    favouritesFirst(filtered);
    setAccounts(std::move(filtered));
}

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
            return byIssuer != 0 ? byIssuer < 0 : collator().compare(a.label, b.label) < 0;
        });
    } else if (sortOrder == BrowseSortOrder::recent) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Account& a, const Account& b) { return a.lastUsed > b.lastUsed; });
    }
    return list;
}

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

void AccountListViewModel::updateAccount(const Account& account)
{
    const qsizetype index = indexOf(m_allAccounts, account.id);
    std::optional<QByteArray> storedSecret;
    if (index >= 0) {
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
        if (const std::optional<QString> folder = normalizeFolderPath(account.folderPath)) {
            const QStringList next = normalizeFolderList(m_folders + QStringList{*folder});
            if (next != m_folders) {
                setFolders(next);
                m_repository.saveFolders(next);
            }
        }
    });
}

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

std::optional<QString> AccountListViewModel::normalizeFolderPath(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    QStringList pieces;
    for (const QString& piece : path->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QLatin1Char('/'));
}

QStringList AccountListViewModel::normalizeFolderList(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        if (const std::optional<QString> normalized = normalizeFolderPath(path);
            normalized && !result.contains(*normalized))
            result.append(*normalized);
    std::stable_sort(result.begin(), result.end(), lessInsensitive);
    return result;
}

void AccountListViewModel::createFolder(const QString& path)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    const QStringList next = normalizeFolderList(m_folders + QStringList{*folder});
    if (next == m_folders)
        return;
    setFolders(next);
    schedule([this, next] { m_repository.saveFolders(next); });
}

void AccountListViewModel::deleteFolder(const QString& path)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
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
    if (m_allAccounts.isEmpty())
        m_allAccounts = m_accounts;
    const qsizetype index = indexOf(m_allAccounts, id);
    if (index < 0)
        return;
    const std::optional<QString> next = normalizeFolderPath(folderPath);
    if (next == m_allAccounts[index].folderPath)
        return;
    m_allAccounts[index].folderPath = next;
    if (const qsizetype listed = indexOf(m_accounts, id); listed >= 0)
        m_accounts[listed].folderPath = next;
    if (next) {
        setFolders(normalizeFolderList(m_folders + QStringList{*next}));
        schedule([this] { m_repository.saveFolders(m_folders); });
    }
    updateAccount(m_allAccounts[index]);
}

QStringList AccountListViewModel::allFolderPaths() const
{
    QSet<QString> paths;
    for (const QString& entry : m_folders) {
        const std::optional<QString> folder = normalizeFolderPath(entry);
        if (!folder)
            continue;
        QString accumulated;
        for (const QString& component : folder->split(QLatin1Char('/'))) {
            accumulated = accumulated.isEmpty() ? component : accumulated + QLatin1Char('/') + component;
            paths.insert(accumulated);
        }
    }
    QStringList sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end()); // a fixed order first, so equal names stay put
    std::stable_sort(sorted.begin(), sorted.end(), lessInsensitive);
    return sorted;
}

bool AccountListViewModel::hasSubfolders(const std::optional<QString>& path) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return false;
    return std::any_of(m_folders.begin(), m_folders.end(), [&](const QString& entry) {
        const std::optional<QString> own = normalizeFolderPath(entry);
        return own && own->startsWith(*folder + QLatin1Char('/'));
    });
}

QList<Account> AccountListViewModel::accountsInFolder(const std::optional<QString>& path) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return {};
    const QList<Account>& source = m_allAccounts.isEmpty() ? m_accounts : m_allAccounts;
    QList<Account> found;
    for (const Account& account : source)
        if (const std::optional<QString> own = normalizeFolderPath(account.folderPath); own && liesIn(*own, *folder))
            found.append(account);
    return found;
}

QList<AccountListViewModel::FolderTreeRow> AccountListViewModel::folderTreeRows(
    ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const
{
    FolderBuilderNode root;
    for (const QString& folder : normalizeFolderList(m_folders))
        walk(root, folder);
    QList<Account> unfiled;
    for (const Account& account : displayedAccounts(filter, sortOrder)) {
        if (const std::optional<QString> folder = normalizeFolderPath(account.folderPath))
            walk(root, *folder).accounts.append(account);
        else
            unfiled.append(account);
    }
    QList<FolderTreeRow> rows = makeTreeRows(root).children.value_or(QList<FolderTreeRow>{});
    if (!unfiled.isEmpty()) {
        QList<FolderTreeRow> children;
        for (const Account& account : unfiled)
            children.append(accountRow(account));
        rows.append(FolderTreeRow{QStringLiteral("folder:__unfiled__"),
                                  FolderTreeRow::Folder{QStringLiteral("Unfiled"), std::nullopt, unfiled.size()},
                                  children});
    }
    if (filter == ListFilter::favorites) {
        QList<FolderTreeRow> pruned;
        for (const FolderTreeRow& row : rows)
            if (std::optional<FolderTreeRow> kept = pruneEmptyFolderRows(row))
                pruned.append(*kept);
        return pruned;
    }
    return rows;
}

std::optional<AccountListViewModel::FolderTreeRow> AccountListViewModel::pruneEmptyFolderRows(const FolderTreeRow& row)
{
    const FolderTreeRow::Folder* folder = row.folder();
    if (!folder)
        return row;
    if (folder->itemCount <= 0)
        return std::nullopt;
    FolderTreeRow kept = row;
    if (row.children) {
        QList<FolderTreeRow> children;
        for (const FolderTreeRow& child : *row.children)
            if (std::optional<FolderTreeRow> prunedChild = pruneEmptyFolderRows(child))
                children.append(*prunedChild);
        kept.children = children;
    }
    return kept;
}

QList<AccountListViewModel::SearchPresentationRow> AccountListViewModel::flattenRows(const QList<FolderTreeRow>& rows,
                                                                                     int depth)
{
    QList<SearchPresentationRow> lines;
    for (const FolderTreeRow& row : rows)
        lines.append(appendFlattenedRows(row, depth));
    return lines;
}

QList<AccountListViewModel::SearchPresentationRow> AccountListViewModel::presentationRows(
    ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const
{
    return flattenRows(folderTreeRows(filter, sortOrder), 0);
}

// --- Manual order --------------------------------------------------------------------------------

bool AccountListViewModel::canMoveUp(const Account& account) const
{
    const qsizetype i = indexOf(m_accounts, account.id);
    if (!m_searchText.isEmpty() || i < 0)
        return false;
    return account.isFavorite ? i > 0 : i > favouriteCount(m_accounts);
}

bool AccountListViewModel::canMoveDown(const Account& account) const
{
    const qsizetype i = indexOf(m_accounts, account.id);
    if (!m_searchText.isEmpty() || i < 0)
        return false;
    return account.isFavorite ? i < favouriteCount(m_accounts) - 1 : i < m_accounts.size() - 1;
}

void AccountListViewModel::moveUp(const Account& account)
{
    if (!canMoveUp(account))
        return;
    const qsizetype i = indexOf(m_accounts, account.id);
    m_accounts.swapItemsAt(i, i - 1);
    finishMove();
}

void AccountListViewModel::moveDown(const Account& account)
{
    if (!canMoveDown(account))
        return;
    const qsizetype i = indexOf(m_accounts, account.id);
    m_accounts.swapItemsAt(i, i + 1);
    finishMove();
}

void AccountListViewModel::moveToTop(const Account& account)
{
    if (!canMoveUp(account))
        return;
    const Account moving = m_accounts.takeAt(indexOf(m_accounts, account.id));
    m_accounts.insert(account.isFavorite ? 0 : favouriteCount(m_accounts), moving);
    finishMove();
}

void AccountListViewModel::moveToBottom(const Account& account)
{
    if (!canMoveDown(account))
        return;
    const Account moving = m_accounts.takeAt(indexOf(m_accounts, account.id));
    if (account.isFavorite)
        m_accounts.insert(favouriteCount(m_accounts), moving);
    else
        m_accounts.append(moving);
    finishMove();
}

void AccountListViewModel::moveAccountsAtOffsets(const QList<qsizetype>& offsets, qsizetype destination)
{
    if (!m_searchText.isEmpty() || destination < 0 || destination > m_accounts.size())
        return;
    QList<qsizetype> positions = offsets;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (std::any_of(positions.begin(), positions.end(), [&](qsizetype p) { return p < 0 || p >= m_accounts.size(); }))
        return;
    const auto favourites =
        std::count_if(positions.begin(), positions.end(), [&](qsizetype p) { return m_accounts[p].isFavorite; });
    if (favourites != 0 && favourites != positions.size())
        return;
    const qsizetype boundary = favouriteCount(m_accounts);
    const bool onlyFavourites = favourites == positions.size(); // also when nothing moves
    if (onlyFavourites ? destination > boundary : destination < boundary)
        return;
    QList<Account> moving;
    QList<Account> rest;
    qsizetype insertAt = 0;
    for (qsizetype p = 0; p < m_accounts.size(); ++p) {
        if (p == destination)
            insertAt = rest.size();
        if (std::binary_search(positions.begin(), positions.end(), p))
            moving.append(m_accounts[p]);
        else
            rest.append(m_accounts[p]);
    }
    if (destination == m_accounts.size())
        insertAt = rest.size();
    for (qsizetype k = 0; k < moving.size(); ++k)
        rest.insert(insertAt + k, moving[k]);
    m_accounts = rest;
    finishMove();
}

bool AccountListViewModel::reorderAccount(const Account& moving, const Account& target)
{
    if (!m_searchText.isEmpty() || moving.id == target.id || moving.isFavorite != target.isFavorite)
        return false;
    const qsizetype i = indexOf(m_accounts, moving.id);
    const qsizetype j = indexOf(m_accounts, target.id);
    if (i < 0 || j < 0)
        return false;
    m_accounts.removeAt(i);
    m_accounts.insert(j, moving);
    finishMove();
    return true;
}

void AccountListViewModel::finishMove()
{
    emit accountsChanged();
    m_allAccounts = m_accounts;
    persistOrder();
}

void AccountListViewModel::persistOrder()
{
    QList<QUuid> order;
    order.reserve(m_accounts.size());
    for (const Account& account : m_accounts)
        order.append(account.id);
    try {
        m_repository.reorderAccounts(order);
    } catch (const Error& error) {
        handleError(error.message());
    }
}

} // namespace kestrow::accounts
