#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorUI/vault/VaultSecretCopy.h"
#include "AuthenticatorUI/vault/VaultFailureText.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"

#include "platform/Crypto.h"
#include "platform/Error.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"

#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include "core/KestrowItemReference.h"
#include "core/Text.h"

#include <QCollatorSortKey>
#include <QMap>
#include <QPointer>
#include <QQmlEngine>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>

namespace kestrow {

using design::BrowseSortOrder;
using design::SyncStatus;
using Type = VaultItemType;

namespace {

// A record's name: the title for a note.
template <typename Record>
const QString& nameOf(const Record& record)
{
    if constexpr (std::is_same_v<Record, SecureNoteMetadata>)
        return record.title;
    else
        return record.name;
}

// The fields a search looks in, per kind.
void add(QStringList& fields, const QString& field) { fields.append(field); }
void add(QStringList& fields, const std::optional<QString>& field)
{
    if (field)
        fields.append(*field);
}
template <typename... Fields>
QStringList fieldsOf(const Fields&... fields)
{
    QStringList list;
    (add(list, fields), ...);
    return list;
}
QStringList searchFields(const PasswordMetadata& r) { return fieldsOf(r.name, r.username, r.website); }
QStringList searchFields(const APIKeyMetadata& r) { return fieldsOf(r.name, r.website); }
QStringList searchFields(const CertificateMetadata& r) { return fieldsOf(r.name, r.issuer, r.subject); }
QStringList searchFields(const SecureNoteMetadata& r) { return fieldsOf(r.title); }
QStringList searchFields(const SSHKeyMetadata& r) { return fieldsOf(r.name, r.comment, r.fingerprint); }

template <typename Record>
bool matches(const Record& record, const QString& search)
{
    const QStringList fields = searchFields(record);
    return std::any_of(fields.begin(), fields.end(),
                       [&](const QString& field) { return text::localizedCaseInsensitiveContains(field, search); });
}

// The searched fields folded as localizedCaseInsensitiveContains folds them, joined by U+0000:
// a needle without that character matches the joined text exactly where it matches one field.
template <typename Record>
QString searchHaystack(const Record& record)
{
    QString haystack;
    for (const QString& field : searchFields(record)) {
        if (!haystack.isEmpty())
            haystack.append(QChar(0));
        haystack.append(text::foldCase(field));
    }
    return haystack;
}

template <typename Record>
QList<Record> filtered(const QList<Record>& records, const QString& search)
{
    if (search.isEmpty())
        return records;
    QList<Record> kept;
    for (const Record& record : records)
        if (matches(record, search))
            kept.append(record);
    return kept;
}

bool less(const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); }

bool inside(const std::optional<QString>& path, const QString& folder) { return VaultRepository::isInFolder(path, folder); }

QString describe(std::exception_ptr error) { return vaultFailureText(error, QStringLiteral("The vault could not be changed.")); }

// The tree of one build: folder nodes keyed by their name.
struct FolderBuilderNode {
    QString name;
    std::optional<QString> fullPath;
    std::map<QString, std::unique_ptr<FolderBuilderNode>> children;
    QList<VaultListViewModel::FolderTreeRow> items;

    FolderBuilderNode* child(const QString& component)
    {
        auto& slot = children[component];
        if (!slot) {
            slot = std::make_unique<FolderBuilderNode>();
            slot->name = component;
            slot->fullPath = fullPath ? *fullPath + QLatin1Char('/') + component : component;
        }
        return slot.get();
    }

    FolderBuilderNode* walk(const QString& normalizedPath)
    {
        FolderBuilderNode* node = this;
        for (const QString& component : normalizedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            node = node->child(component);
        return node;
    }
};

int itemCount(const FolderBuilderNode& node)
{
    int count = static_cast<int>(node.items.size());
    for (const auto& [name, child] : node.children)
        count += itemCount(*child);
    return count;
}

// A value no earlier call returned, in any model: what a cache of one model is stamped with.
quint64 nextStamp()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

VaultListViewModel::FolderTreeRow itemRow(const VaultListViewModel::FolderItem& item)
{
    return {VaultListViewModel::itemRowId(item.id()), item, std::nullopt};
}

// A folder's subfolders in the order the tree shows them: "Workspaces" first at the top level,
// then by name.
std::vector<const FolderBuilderNode*> sortedChildren(const FolderBuilderNode& node, bool topLevel)
{
    std::vector<const FolderBuilderNode*> children;
    for (const auto& [name, child] : node.children)
        children.push_back(child.get());
    static const QString workspaces = QStringLiteral("Workspaces");
    std::stable_sort(children.begin(), children.end(), [&](const FolderBuilderNode* a, const FolderBuilderNode* b) {
        if (topLevel && (a->name == workspaces) != (b->name == workspaces))
            return a->name == workspaces;
        return less(a->name, b->name);
    });
    return children;
}

VaultListViewModel::FolderTreeRow makeFolderTreeRows(const FolderBuilderNode& node, bool topLevel)
{
    QList<VaultListViewModel::FolderTreeRow> rows;
    for (const FolderBuilderNode* child : sortedChildren(node, topLevel))
        rows.append(makeFolderTreeRows(*child, false));
    rows.append(node.items);
    const QString id = QStringLiteral("folder:") +
                       (node.fullPath ? *node.fullPath : QString::fromLatin1(VaultListViewModel::kRootRowId).mid(7));
    return {id, VaultListViewModel::FolderTreeRow::Folder{node.name, node.fullPath, itemCount(node)}, rows};
}

} // namespace

// --- FolderItem ------------------------------------------------------------------------------

QUuid VaultListViewModel::FolderItem::id() const
{
    return std::visit([](const auto& r) { return r.id; }, record());
}

VaultItemType VaultListViewModel::FolderItem::itemType() const
{
    return static_cast<VaultItemType>(record().index());
}

QString VaultListViewModel::FolderItem::name() const
{
    return std::visit([](const auto& r) { return nameOf(r); }, record());
}

std::optional<QString> VaultListViewModel::FolderItem::folderPath() const
{
    return std::visit([](const auto& r) { return r.folderPath; }, record());
}

bool VaultListViewModel::FolderItem::isFavorite() const
{
    return std::visit([](const auto& r) { return r.isFavorite; }, record());
}

QDateTime VaultListViewModel::FolderItem::modifiedAt() const
{
    return std::visit([](const auto& r) { return r.modifiedAt; }, record());
}

bool VaultListViewModel::FolderItem::isCliEnabled() const
{
    return std::visit([](const auto& r) { return r.isCliEnabled; }, record());
}

// --- Construction and loading ----------------------------------------------------------------

VaultListViewModel::VaultListViewModel(VaultRepository& repository, QObject* parent)
    : VaultListViewModel(repository, &VaultChangeNotificationCenter::defaultCenter(),
                         &VaultExternalChangeNotifier::shared(), {}, parent)
{
}

VaultListViewModel::VaultListViewModel(VaultRepository& repository, VaultChangeNotificationCenter* center,
                                       VaultExternalChangeNotifier* external, SyncAvailability syncAvailability,
                                       QObject* parent)
    : QObject(parent), m_repository(repository), m_syncAvailability(std::move(syncAvailability))
{
    connect(this, &VaultListViewModel::changed, this, &VaultListViewModel::publishProperties);
    observe(center, external);
}

VaultListViewModel::~VaultListViewModel() = default;

void VaultListViewModel::observe(VaultChangeNotificationCenter* center, VaultExternalChangeNotifier* external)
{
    // Every notice is handled in a later turn of the main loop, never inside the call that
    // posted it; the connections end with the model.
    if (center) {
        connect(center, &VaultChangeNotificationCenter::posted, this,
                [this](const QString&) { QTimer::singleShot(0, this, [this] { loadItems(); }); });
    }
    if (external) {
        // Another process may post in bursts: one reload waiting is enough to catch them all.
        connect(external, &VaultExternalChangeNotifier::externalChange, this, [this] {
            if (m_externalReloadPending)
                return;
            m_externalReloadPending = true;
            QTimer::singleShot(0, this, [this] {
                m_externalReloadPending = false;
                loadItems();
            });
        });
    }
}

bool VaultListViewModel::syncAvailable() const { return m_syncAvailability && m_syncAvailability(); }

void VaultListViewModel::setSearchText(const QString& text)
{
    m_searchText = text;
    Q_EMIT changed();
}

bool VaultListViewModel::isEmpty() const { return totalItemCount() == 0; }

int VaultListViewModel::totalItemCount() const
{
    return static_cast<int>(m_passwords.size() + m_apiKeys.size() + m_certificates.size() + m_notes.size() +
                            m_sshKeys.size());
}

void VaultListViewModel::loadItems()
{
    ++m_loadCount;
    m_isLoading = true;
    const bool sync = syncAvailable();
    m_syncStatus = sync ? SyncStatus::syncing : SyncStatus::offline;
    Q_EMIT changed();
    try {
        m_repository.loadVaultState();
        dropRecordKeys();
        // The repository lists by name; the window by the manual order stored beside them.
        const QMap<VaultItemType, QList<QUuid>> order = m_repository.manualOrder();
        m_passwords = vaultorder::inManualOrder(m_repository.passwords(), order.value(Type::password));
        m_apiKeys = vaultorder::inManualOrder(m_repository.apiKeys(), order.value(Type::apiKey));
        m_certificates = vaultorder::inManualOrder(m_repository.certificates(), order.value(Type::certificate));
        m_notes = vaultorder::inManualOrder(m_repository.notes(), order.value(Type::secureNote));
        m_sshKeys = vaultorder::inManualOrder(m_repository.sshKeys(), order.value(Type::sshKey));
        m_folders = m_repository.folders();
        // A keystroke only matches: every record's search text is folded now, once per load.
        dropKeysOfAnotherLocale();
        for (const FolderItem& item : loadedItems())
            keysOf(item);
        m_syncStatus = sync ? SyncStatus::synced : SyncStatus::offline;
        m_loadError.reset();
    } catch (...) {
        m_syncStatus = sync ? SyncStatus::error : SyncStatus::offline;
        m_loadError = describe(std::current_exception());
    }
    m_isLoading = false;
    Q_EMIT changed();
    noteItemSet();
}

void VaultListViewModel::publishProperties()
{
    // Each value is compared with the one last published, so a binding on one property is not
    // re-evaluated for a change of another.
    const auto publish = [this](auto& last, const auto& now, void (VaultListViewModel::*signal)()) {
        if (last == now)
            return;
        last = now;
        Q_EMIT(this->*signal)();
    };
    publish(m_published.searchText, m_searchText, &VaultListViewModel::searchTextChanged);
    publish(m_published.isLoading, m_isLoading, &VaultListViewModel::isLoadingChanged);
    publish(m_published.syncStatus, syncStatusValue(), &VaultListViewModel::syncStatusChanged);
    publish(m_published.loadError, loadErrorText(), &VaultListViewModel::loadErrorChanged);
    publish(m_published.isEmpty, isEmpty(), &VaultListViewModel::isEmptyChanged);
    publish(m_published.totalItemCount, totalItemCount(), &VaultListViewModel::totalItemCountChanged);
    publish(m_published.locked, m_locked, &VaultListViewModel::lockedChanged);
    publish(m_published.folderExportError, m_folderExportError, &VaultListViewModel::folderExportErrorChanged);
}

void VaultListViewModel::noteItemSet()
{
    QSet<QUuid> ids;
    for (const FolderItem& item : loadedItems())
        ids.insert(item.id());
    if (ids == m_itemIds)
        return;
    m_itemIds = std::move(ids);
    Q_EMIT itemSetChanged();
}

QStringList VaultListViewModel::presentItemIds(const QStringList& ids) const
{
    QStringList present;
    for (const QString& id : ids)
        if (m_itemIds.contains(QUuid(id)))
            present.append(id);
    return present;
}

void VaultListViewModel::handleRepositoryError(std::exception_ptr error)
{
    m_loadError = describe(error);
    m_syncStatus = syncAvailable() ? SyncStatus::error : SyncStatus::offline;
    Q_EMIT changed();
}

void VaultListViewModel::later(std::function<void()> body, bool reloadOnFailure)
{
    QTimer::singleShot(0, this, [this, body = std::move(body), reloadOnFailure] {
        try {
            body();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // The reload first, so that its success does not clear the text of the failure.
            if (reloadOnFailure)
                loadItems();
            handleRepositoryError(error);
        }
    });
}

template <typename Visit>
void VaultListViewModel::forEachList(Visit&& visit)
{
    visit(Type::password, m_passwords);
    visit(Type::apiKey, m_apiKeys);
    visit(Type::certificate, m_certificates);
    visit(Type::secureNote, m_notes);
    visit(Type::sshKey, m_sshKeys);
}

template <typename Visit>
void VaultListViewModel::forEachList(Visit&& visit) const
{
    visit(Type::password, m_passwords);
    visit(Type::apiKey, m_apiKeys);
    visit(Type::certificate, m_certificates);
    visit(Type::secureNote, m_notes);
    visit(Type::sshKey, m_sshKeys);
}

// --- Search and tree -------------------------------------------------------------------------

QList<PasswordMetadata> VaultListViewModel::filteredPasswords() const { return filtered(m_passwords, m_searchText); }
QList<APIKeyMetadata> VaultListViewModel::filteredAPIKeys() const { return filtered(m_apiKeys, m_searchText); }
QList<CertificateMetadata> VaultListViewModel::filteredCertificates() const
{
    return filtered(m_certificates, m_searchText);
}
QList<SecureNoteMetadata> VaultListViewModel::filteredNotes() const { return filtered(m_notes, m_searchText); }
QList<SSHKeyMetadata> VaultListViewModel::filteredSSHKeys() const { return filtered(m_sshKeys, m_searchText); }

QStringList VaultListViewModel::folderPaths(std::optional<VaultItemType> kind) const
{
    if (kind)
        return m_folders.value(*kind);
    QStringList all;
    for (VaultItemType type : kAllVaultItemTypes)
        all += m_folders.value(type);
    return normalizeFolderList(all);
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::filteredFolderItems(std::optional<VaultItemType> kind) const
{
    QList<FolderItem> items;
    if (m_searchText.isEmpty())
        return folderItems(kind);
    if (m_searchText.contains(QChar(0))) {
        forEachList([&](VaultItemType type, const auto& records) {
            if (!kind || *kind == type)
                for (const auto& record : filtered(records, m_searchText))
                    items.append(FolderItem{record});
        });
        return items;
    }
    return matching(loadedItems(), kind);
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::matching(const QList<FolderItem>& from,
                                                                  std::optional<VaultItemType> kind) const
{
    if (m_searchText.isEmpty() && !kind)
        return from;
    QList<FolderItem> items;
    if (m_searchText.isEmpty()) {
        for (const FolderItem& item : from)
            if (!kind || item.itemType() == *kind)
                items.append(item);
        return items;
    }
    dropKeysOfAnotherLocale();
    const QString needle = text::foldCase(m_searchText);
    for (const FolderItem& item : from)
        if ((!kind || item.itemType() == *kind) && keysOf(item).haystack.contains(needle))
            items.append(item);
    return items;
}

const QList<VaultListViewModel::FolderItem>& VaultListViewModel::loadedItemsByName() const
{
    const QList<FolderItem>& items = loadedItems();
    const QString locale = text::sortKeyLocale();
    if (!m_loaded.byName || m_loaded.byNameLocale != locale) {
        m_loaded.byName = sortedByName(items);
        m_loaded.byNameLocale = locale;
    }
    return *m_loaded.byName;
}

QStringList VaultListViewModel::normalizedFolderPaths(std::optional<VaultItemType> kind) const
{
    // Equal maps that share their data compare at once.
    if (!(m_folderLists.from == m_folders))
        m_folderLists = {m_folders, {}, m_folderLists.generation + 1};
    const int key = kind ? static_cast<int>(*kind) : -1;
    auto found = m_folderLists.paths.constFind(key);
    if (found == m_folderLists.paths.constEnd())
        found = m_folderLists.paths.insert(key, normalizeFolderList(folderPaths(kind)));
    return *found;
}

const QList<VaultListViewModel::FolderItem>& VaultListViewModel::loadedItems() const
{
    const auto same = [](const auto& a, const auto& b) { return a.size() == b.size() && a.constData() == b.constData(); };
    if (m_loaded.made && same(m_loaded.passwords, m_passwords) && same(m_loaded.apiKeys, m_apiKeys) &&
        same(m_loaded.certificates, m_certificates) && same(m_loaded.notes, m_notes) && same(m_loaded.sshKeys, m_sshKeys))
        return m_loaded.items;
    m_loaded = {m_passwords, m_apiKeys, m_certificates, m_notes, m_sshKeys, {}, std::nullopt, QString(), true,
                m_loaded.generation + 1};
    m_loaded.items.reserve(totalItemCount());
    forEachList([&](VaultItemType, const auto& records) {
        for (const auto& record : records)
            m_loaded.items.append(FolderItem{record});
    });
    return m_loaded.items;
}

VaultListViewModel::RecordKeys& VaultListViewModel::keysOf(const FolderItem& item) const
{
    const FolderItem::Shared& shared = *item.m_shared;
    if (m_recordKeysStamp == 0)
        m_recordKeysStamp = nextStamp();
    if (shared.keysStamp == m_recordKeysStamp)
        return *shared.keys;
    auto [found, made] = m_recordKeys.try_emplace(item.id());
    RecordKeys& keys = found->second;
    if (made)
        keys.haystack = std::visit([](const auto& record) { return searchHaystack(record); }, item.record());
    shared.keys = &keys;
    shared.keysStamp = m_recordKeysStamp;
    return keys;
}

void VaultListViewModel::dropRecordKeys() const
{
    m_recordKeys.clear();
    m_recordKeysStamp = nextStamp();
}

void VaultListViewModel::dropKeysOfAnotherLocale() const
{
    const QString locale = text::sortKeyLocale();
    if (locale != m_recordKeysLocale) {
        dropRecordKeys();
        m_recordKeysLocale = locale;
    }
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::sortedByName(QList<FolderItem> items) const
{
    dropKeysOfAnotherLocale();
    // The keys live only for the sort: the order by name of the loaded records is kept instead.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keyed;
    keyed.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        keyed.emplace_back(text::localizedCaseInsensitiveSortKey(items[i].name()), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QList<FolderItem> sorted;
    sorted.reserve(items.size());
    for (const auto& [key, at] : keyed)
        sorted.append(std::move(items[at]));
    return sorted;
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::folderItems(std::optional<VaultItemType> kind) const
{
    if (!kind)
        return loadedItems();
    QList<FolderItem> items;
    for (const FolderItem& item : loadedItems())
        if (item.itemType() == *kind)
            items.append(item);
    return items;
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::sortedFolderItems(QList<FolderItem> items,
                                                                           std::optional<BrowseSortOrder> order)
{
    if (!order) {
        std::stable_sort(items.begin(), items.end(),
                         [](const FolderItem& a, const FolderItem& b) { return a.isFavorite() && !b.isFavorite(); });
    } else if (*order == BrowseSortOrder::name) {
        std::stable_sort(items.begin(), items.end(),
                         [](const FolderItem& a, const FolderItem& b) { return less(a.name(), b.name()); });
    } else {
        std::stable_sort(items.begin(), items.end(),
                         [](const FolderItem& a, const FolderItem& b) { return a.modifiedAt() > b.modifiedAt(); });
    }
    return items;
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::treeItems(std::optional<VaultItemType> kind, bool favoritesOnly,
                                                                   std::optional<BrowseSortOrder> order) const
{
    // By name, the items are taken in the order kept for the loaded records: a keystroke sorts
    // nothing.
    const bool byName = order == BrowseSortOrder::name && !m_searchText.contains(QChar(0));
    QList<FolderItem> items = byName ? matching(loadedItemsByName(), kind) : filteredFolderItems(kind);
    if (favoritesOnly)
        items.removeIf([](const FolderItem& item) { return !item.isFavorite(); });
    if (!byName)
        items = order == BrowseSortOrder::name ? sortedByName(std::move(items)) : sortedFolderItems(std::move(items), order);
    return items;
}

const VaultListViewModel::FolderSkeleton& VaultListViewModel::folderSkeleton(std::optional<VaultItemType> kind) const
{
    const QList<FolderItem>& loaded = loadedItems();
    const QStringList listed = normalizedFolderPaths(kind);
    const QString locale = text::sortKeyLocale();
    if (m_skeletons.loadedGeneration != m_loaded.generation || m_skeletons.foldersGeneration != m_folderLists.generation ||
        m_skeletons.locale != locale)
        m_skeletons = {m_loaded.generation, m_folderLists.generation, locale, {}};
    const int key = kind ? static_cast<int>(*kind) : -1;
    if (auto found = m_skeletons.byKind.find(key); found != m_skeletons.byKind.end())
        return found->second;

    // The same tree the builder of folderTreeRows makes, kept as nodes by index.
    FolderBuilderNode root;
    for (const QString& path : listed)
        root.walk(path);
    std::set<const FolderBuilderNode*> listedNodes;
    const std::function<void(const FolderBuilderNode&)> markListed = [&](const FolderBuilderNode& node) {
        listedNodes.insert(&node);
        for (const auto& [name, child] : node.children)
            markListed(*child);
    };
    markListed(root);
    QHash<QString, FolderBuilderNode*> stored;
    for (const FolderItem& item : loaded) {
        if (kind && item.itemType() != *kind)
            continue;
        const std::optional<QString> path = item.folderPath();
        if (path && !stored.contains(*path)) {
            const std::optional<QString> folder = normalizeFolderPath(path);
            stored.insert(*path, folder ? root.walk(*folder) : nullptr);
        }
    }
    FolderSkeleton skeleton;
    std::map<const FolderBuilderNode*, int> indexOf;
    const std::function<int(const FolderBuilderNode&, int)> add = [&](const FolderBuilderNode& node, int parent) {
        const int at = static_cast<int>(skeleton.nodes.size());
        indexOf[&node] = at;
        skeleton.nodes.push_back({node.name, node.fullPath,
                                  QStringLiteral("folder:") + node.fullPath.value_or(QString()), parent, {},
                                  listedNodes.count(&node) > 0});
        for (const FolderBuilderNode* child : sortedChildren(node, parent < 0)) {
            const int childAt = add(*child, at);
            skeleton.nodes[at].children.push_back(childAt);
        }
        return at;
    };
    add(root, -1);
    skeleton.stamp = nextStamp();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        skeleton.byStoredPath.insert(it.key(), it.value() ? indexOf.at(it.value()) : -1);
    return m_skeletons.byKind.emplace(key, std::move(skeleton)).first->second;
}

QString VaultListViewModel::itemRowId(const QUuid& id)
{
    return QStringLiteral("item:") + id.toString(QUuid::WithoutBraces).toUpper();
}

VaultListViewModel::ListedRows VaultListViewModel::listedRows(std::optional<VaultItemType> kind, bool favoritesOnly,
                                                              std::optional<BrowseSortOrder> order, bool flattened,
                                                              const QSet<QString>* expanded) const
{
    const FolderSkeleton& skeleton = folderSkeleton(kind);
    ListedRows listed;
    listed.items = treeItems(kind, favoritesOnly, order);
    const QList<FolderItem>& items = listed.items;
    const int nodeCount = static_cast<int>(skeleton.nodes.size());
    const int unfiledBucket = nodeCount;
    // The items grouped by their node, each group in the items' order: bucket b holds
    // grouped[start[b]] up to grouped[start[b + 1]].
    std::vector<int> bucketOf(static_cast<std::size_t>(items.size()));
    std::vector<int> start(static_cast<std::size_t>(nodeCount) + 2, 0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        RecordKeys& keys = keysOf(items[i]);
        if (keys.skeleton != skeleton.stamp) {
            const std::optional<QString> path = items[i].folderPath();
            keys.node = path ? skeleton.byStoredPath.value(*path, -1) : -1;
            keys.skeleton = skeleton.stamp;
        }
        bucketOf[i] = keys.node < 0 ? unfiledBucket : keys.node;
        ++start[bucketOf[i] + 1];
    }
    for (int b = 0; b <= nodeCount; ++b)
        start[b + 1] += start[b];
    std::vector<int> grouped(items.size());
    std::vector<int> next(start.begin(), start.end() - 1);
    for (qsizetype i = 0; i < items.size(); ++i)
        grouped[next[bucketOf[i]]++] = static_cast<int>(i);
    // What each folder holds, its subfolders included; a child's node always follows its parent's.
    std::vector<int> total(static_cast<std::size_t>(nodeCount));
    for (int n = 0; n < nodeCount; ++n)
        total[n] = start[n + 1] - start[n];
    for (int n = nodeCount - 1; n > 0; --n)
        total[skeleton.nodes[n].parent] += total[n];

    // Folders without a match are left out of a search and of the favourites; otherwise a
    // listed folder shows even when empty.
    const bool prune = flattened || favoritesOnly;
    const auto shown = [&](int n) { return total[n] > 0 || (!prune && skeleton.nodes[n].listed); };
    std::vector<ListedRow>& rows = listed.rows;
    const auto appendItems = [&](int bucket, int depth) {
        for (int at = start[bucket]; at < start[bucket + 1]; ++at)
            rows.push_back({grouped[at], 0, static_cast<quint16>(depth), false, false, false});
    };
    const auto appendFolderRow = [&](ListedFolder folder, int depth, int itemCount, bool hasChildren, bool open) {
        rows.push_back({static_cast<int>(listed.folders.size()), itemCount, static_cast<quint16>(depth), true, hasChildren,
                        open});
        listed.folders.append(std::move(folder));
    };
    const auto isOpen = [&](const QString& rowId) { return flattened || !expanded || expanded->contains(rowId); };
    const std::function<void(int, int)> appendFolder = [&](int n, int depth) {
        const FolderSkeleton::Node& node = skeleton.nodes[n];
        const bool open = isOpen(node.rowId);
        const bool hasChildren = flattened || start[n + 1] > start[n] ||
                                 std::any_of(node.children.begin(), node.children.end(), shown);
        appendFolderRow({node.rowId, node.name, node.fullPath}, depth, total[n], hasChildren, open && !flattened);
        if (!open)
            return;
        for (int child : node.children)
            if (shown(child))
                appendFolder(child, depth + 1);
        appendItems(n, depth + 1);
    };
    for (int child : skeleton.nodes.front().children)
        if (shown(child))
            appendFolder(child, 0);
    // Unfiled items follow the folders: in the tree at the top level with no heading, so no
    // collapsed row can hide them; in a search under an "Unfiled" row, as every match is listed
    // under its folder.
    const int unfiled = start[unfiledBucket + 1] - start[unfiledBucket];
    if (unfiled > 0) {
        if (flattened) {
            appendFolderRow({QString::fromLatin1(kUnfiledRowId), QString::fromLatin1(kUnfiledTitle), std::nullopt}, 0,
                            unfiled, true, false);
            appendItems(unfiledBucket, 1);
        } else {
            appendItems(unfiledBucket, 0);
        }
    }
    // Grown as needed and then cut to size: the rows are kept as long as the window shows them.
    rows.shrink_to_fit();
    return listed;
}

QList<VaultListViewModel::FolderTreeRow> VaultListViewModel::folderTreeRows(std::optional<VaultItemType> kind,
                                                                           bool includeEmptyFolders, bool favoritesOnly,
                                                                           std::optional<BrowseSortOrder> order) const
{
    const QList<FolderItem> items = treeItems(kind, favoritesOnly, order);
    FolderBuilderNode root;
    for (const QString& path : normalizedFolderPaths(kind))
        root.walk(path);
    QList<FolderItem> unfiled;
    // Many items share one stored spelling: each distinct text is normalised and walked once
    // (no node: the item is unfiled).
    QHash<QString, FolderBuilderNode*> nodes;
    for (const FolderItem& item : items) {
        const std::optional<QString> stored = item.folderPath();
        FolderBuilderNode* node = nullptr;
        if (stored) {
            auto found = nodes.constFind(*stored);
            if (found == nodes.constEnd()) {
                const std::optional<QString> folder = normalizeFolderPath(stored);
                found = nodes.insert(*stored, folder ? root.walk(*folder) : nullptr);
            }
            node = *found;
        }
        if (node)
            node->items.append(itemRow(item));
        else
            unfiled.append(item);
    }

    QList<FolderTreeRow> rows = *makeFolderTreeRows(root, true).children;
    // The root's own items are none: every filed item sits in a named folder.
    if (!unfiled.isEmpty()) {
        QList<FolderTreeRow> children;
        for (const FolderItem& item : unfiled)
            children.append(itemRow(item));
        rows.append({QString::fromLatin1(kUnfiledRowId),
                     FolderTreeRow::Folder{QString::fromLatin1(kUnfiledTitle), std::nullopt,
                                           static_cast<int>(unfiled.size())},
                     children});
    }
    if (!favoritesOnly && includeEmptyFolders)
        return rows;
    QList<FolderTreeRow> pruned;
    for (const FolderTreeRow& row : rows)
        if (std::optional<FolderTreeRow> kept = pruneEmptyFolders(row))
            pruned.append(std::move(*kept));
    return pruned;
}

std::optional<VaultListViewModel::FolderTreeRow> VaultListViewModel::pruneEmptyFolders(const FolderTreeRow& row)
{
    const FolderTreeRow::Folder* folder = row.folder();
    if (!folder)
        return row;
    if (folder->itemCount <= 0)
        return std::nullopt;
    FolderTreeRow kept{row.id, row.kind, std::nullopt};
    if (row.children) {
        QList<FolderTreeRow> children;
        for (const FolderTreeRow& child : *row.children)
            if (std::optional<FolderTreeRow> prunedChild = pruneEmptyFolders(child))
                children.append(std::move(*prunedChild));
        kept.children = std::move(children);
    }
    return kept;
}

QList<VaultListViewModel::SearchPresentationRow> VaultListViewModel::flattenRows(const QList<FolderTreeRow>& rows,
                                                                                int depth)
{
    QList<SearchPresentationRow> flat;
    for (const FolderTreeRow& row : rows)
        flat += flattenRow(row, depth);
    return flat;
}

QList<VaultListViewModel::SearchPresentationRow> VaultListViewModel::flattenRow(const FolderTreeRow& row, int depth)
{
    const FolderTreeRow::Folder* folder = row.folder();
    if (!folder)
        return {SearchPresentationRow{row, depth}};
    const QList<SearchPresentationRow> below = row.children ? flattenRows(*row.children, depth + 1) : QList<SearchPresentationRow>{};
    if (!folder->fullPath)
        return below;
    if (folder->itemCount <= 0)
        return {};
    QList<SearchPresentationRow> flat{SearchPresentationRow{row, depth}};
    flat += below;
    return flat;
}

QList<VaultListViewModel::SearchPresentationRow>
VaultListViewModel::searchPresentationRows(std::optional<VaultItemType> kind, bool favoritesOnly,
                                           std::optional<BrowseSortOrder> order) const
{
    return flattenRows(folderTreeRows(kind, true, favoritesOnly, order), 0);
}

QList<VaultListViewModel::FolderItem> VaultListViewModel::itemsInFolder(const QString& path,
                                                                       std::optional<VaultItemType> kind) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return {};
    QList<FolderItem> items = folderItems(kind);
    items.removeIf([&](const FolderItem& item) { return !inside(item.folderPath(), *folder); });
    return items;
}

std::optional<VaultListViewModel::FolderItem> VaultListViewModel::item(const QUuid& id) const
{
    for (const FolderItem& entry : loadedItems())
        if (entry.id() == id)
            return entry;
    return std::nullopt;
}

// --- Folders ---------------------------------------------------------------------------------

void VaultListViewModel::createFolder(const QString& path, VaultItemType kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    const QStringList current = m_folders.value(kind);
    const QStringList updated = normalizeFolderList(current + QStringList{*folder});
    if (updated == current)
        return;
    m_folders.insert(kind, updated);
    Q_EMIT changed();
    later([this, folder = *folder, kind] { m_repository.createFolder(folder, kind); });
}

void VaultListViewModel::deleteFolder(const QString& path, std::optional<VaultItemType> kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    QList<VaultItemType> kinds;
    for (VaultItemType type : kAllVaultItemTypes)
        if (!kind || *kind == type)
            kinds.append(type);
    forEachList([&](VaultItemType type, auto& records) {
        if (kinds.contains(type))
            records.removeIf([&](const auto& record) { return inside(record.folderPath, *folder); });
    });
    for (VaultItemType type : kinds) {
        QStringList kept;
        for (const QString& stored : m_folders.value(type))
            if (!inside(stored, *folder))
                kept.append(stored);
        kept = normalizeFolderList(kept);
        if (kept.isEmpty())
            m_folders.remove(type);
        else
            m_folders.insert(type, kept);
    }
    Q_EMIT changed();
    noteItemSet();
    QTimer::singleShot(0, this, [this, kinds, folder = *folder] { deleteFolderOfKinds(folder, kinds, 0); });
}

void VaultListViewModel::deleteFolderOfKinds(const QString& folder, const QList<VaultItemType>& kinds, qsizetype index)
{
    // One kind after the other, each awaited; the first failure ends the chain.
    if (index >= kinds.size())
        return;
    QPointer<VaultListViewModel> self(this);
    try {
        m_repository.deleteFolder(folder, kinds[index], [self, folder, kinds, index](std::exception_ptr error) {
            if (!self)
                return;
            if (!error) {
                self->deleteFolderOfKinds(folder, kinds, index + 1);
                return;
            }
            self->loadItems();
            self->handleRepositoryError(error);
        });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        loadItems();
        handleRepositoryError(error);
    }
}

void VaultListViewModel::moveFolder(const QString& from, const QString& to, VaultItemType kind)
{
    const std::optional<QString> source = normalizeFolderPath(from);
    const std::optional<QString> target = normalizeFolderPath(to);
    if (!source || !target || *target == *source || target->startsWith(*source + QLatin1Char('/')))
        return;
    const auto rewrite = [&](const QString& path) -> QString {
        const std::optional<QString> normalized = normalizeFolderPath(path);
        if (!normalized)
            return path;
        if (*normalized == *source)
            return *target;
        if (normalized->startsWith(*source + QLatin1Char('/')))
            return *target + normalized->mid(source->size());
        return *normalized;
    };
    QStringList paths;
    for (const QString& path : m_folders.value(kind))
        paths.append(rewrite(path));
    m_folders.insert(kind, normalizeFolderList(paths));
    forEachList([&](VaultItemType type, auto& records) {
        if (type != kind)
            return;
        for (auto& record : records)
            if (inside(record.folderPath, *source))
                record.folderPath = rewrite(*record.folderPath);
    });
    Q_EMIT changed();
    later([this, from = *source, to = *target, kind] { m_repository.moveFolder(from, to, kind); });
}

void VaultListViewModel::moveFolderToParent(const QString& path, const std::optional<QString>& parent,
                                            VaultItemType kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    const QString name = folder->split(QLatin1Char('/')).last();
    const std::optional<QString> newParent = normalizeFolderPath(parent);
    if (!newParent) {
        moveFolder(*folder, name, kind);
        return;
    }
    if (*newParent == *folder || newParent->startsWith(*folder + QLatin1Char('/')))
        return;
    moveFolder(*folder, *newParent + QLatin1Char('/') + name, kind);
}

QStringList VaultListViewModel::folderPathsWithAncestors(VaultItemType kind) const
{
    QSet<QString> paths;
    for (const QString& stored : m_folders.value(kind)) {
        const std::optional<QString> folder = normalizeFolderPath(stored);
        if (!folder)
            continue;
        const QStringList components = folder->split(QLatin1Char('/'));
        for (qsizetype i = 1; i <= components.size(); ++i)
            paths.insert(components.first(i).join(QLatin1Char('/')));
    }
    QStringList result(paths.begin(), paths.end());
    VaultRepository::sortFolderPaths(result);
    return result;
}

std::optional<VaultItemType> VaultListViewModel::itemType(const QUuid& id) const
{
    const std::optional<FolderItem> found = item(id);
    return found ? std::optional<VaultItemType>(found->itemType()) : std::nullopt;
}

QStringList VaultListViewModel::moveFolderOptions(const QUuid& id) const
{
    const std::optional<VaultItemType> kind = itemType(id);
    return kind ? folderPathsWithAncestors(*kind) : QStringList{};
}

QStringList VaultListViewModel::folderDestinations(const QString& path, VaultItemType kind) const
{
    QStringList all = folderPathsWithAncestors(kind);
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return all;
    all.removeIf([&](const QString& candidate) { return inside(candidate, *folder); });
    return all;
}

std::optional<QString> VaultListViewModel::parentFolderPath(const QString& path)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return std::nullopt;
    const qsizetype slash = folder->lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    return folder->left(slash);
}

bool VaultListViewModel::hasSubfolders(const QString& path, std::optional<VaultItemType> kind) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return false;
    const QString prefix = *folder + QLatin1Char('/');
    const QStringList candidates = folderPaths(kind);
    return std::any_of(candidates.begin(), candidates.end(), [&](const QString& candidate) {
        const std::optional<QString> normalized = normalizeFolderPath(candidate);
        return normalized && normalized->startsWith(prefix);
    });
}

bool VaultListViewModel::itemFolderHasSubfolders(const QString& path, const QUuid& id) const
{
    const std::optional<VaultItemType> kind = itemType(id);
    return kind && hasSubfolders(path, *kind);
}

// --- Items -----------------------------------------------------------------------------------

int VaultListViewModel::setCLIAccessForItems(bool enabled, const QSet<QUuid>& ids)
{
    int count = 0;
    forEachList([&](VaultItemType, auto& records) {
        for (auto& record : records) {
            if (ids.contains(record.id) && record.isCliEnabled != enabled) {
                record.isCliEnabled = enabled;
                ++count;
            }
        }
    });
    if (count > 0)
        Q_EMIT changed();
    return count;
}

int VaultListViewModel::setCLIAccessInFolder(bool enabled, const QString& path, std::optional<VaultItemType> kind)
{
    int count = 0;
    forEachList([&](VaultItemType type, auto& records) {
        if (kind && *kind != type)
            return;
        for (auto& record : records) {
            if (record.isCliEnabled != enabled && inside(record.folderPath, path)) {
                record.isCliEnabled = enabled;
                ++count;
            }
        }
    });
    if (count > 0)
        Q_EMIT changed();
    return count;
}

void VaultListViewModel::enableCLIAccessForSelection(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    const auto apply = [this, ids] {
        if (setCLIAccessForItems(true, ids) > 0)
            later([this, ids] { m_repository.enableCLIAccess(ids); });
    };
    // Opening one item to the command-line tool is the switch itself; opening many asks first.
    int affected = 0;
    forEachList([&](VaultItemType, const auto& records) {
        for (const auto& record : records)
            affected += ids.contains(record.id) && !record.isCliEnabled;
    });
    if (affected == 0)
        return;
    if (ids.size() == 1) {
        apply();
        return;
    }
    if (!m_authorizeBulk)
        return;
    QPointer<VaultListViewModel> self(this);
    m_authorizeBulk(affected, [self, apply](bool approved) {
        if (self && approved)
            apply();
    });
}

void VaultListViewModel::disableCLIAccessForSelection(const QSet<QUuid>& ids)
{
    if (ids.isEmpty() || setCLIAccessForItems(false, ids) == 0)
        return;
    later([this, ids] { m_repository.disableCLIAccess(ids); });
}

void VaultListViewModel::enableCLIAccessForFolder(const QString& path, std::optional<VaultItemType> kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    int affected = 0;
    forEachList([&](VaultItemType type, const auto& records) {
        if (kind && *kind != type)
            return;
        for (const auto& record : records)
            affected += !record.isCliEnabled && inside(record.folderPath, *folder);
    });
    if (affected == 0 || !m_authorizeBulk)
        return;
    QPointer<VaultListViewModel> self(this);
    m_authorizeBulk(affected, [self, folder = *folder, kind](bool approved) {
        if (!self || !approved || self->setCLIAccessInFolder(true, folder, kind) == 0)
            return;
        self->later([self, folder, kind] { self->m_repository.enableCLIAccessInFolder(folder, kind); });
    });
}

void VaultListViewModel::disableCLIAccessForFolder(const QString& path, std::optional<VaultItemType> kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder || setCLIAccessInFolder(false, *folder, kind) == 0)
        return;
    later([this, folder = *folder, kind] { m_repository.disableCLIAccessInFolder(folder, kind); });
}

void VaultListViewModel::moveItemToFolder(const QUuid& id, const std::optional<QString>& target)
{
    const std::optional<QString> folder = normalizeFolderPath(target);
    bool moved = false;
    bool found = false;
    forEachList([&](VaultItemType type, auto& records) {
        if (found)
            return;
        for (auto& record : records) {
            if (record.id != id)
                continue;
            found = true;
            if (record.folderPath == folder)
                return;
            if (folder)
                m_folders.insert(type, normalizeFolderList(m_folders.value(type) + QStringList{*folder}));
            record.folderPath = folder;
            moved = true;
            return;
        }
    });
    if (!moved)
        return;
    Q_EMIT changed();
    later([this, id, folder] { m_repository.moveItemToFolder(id, folder); });
}

void VaultListViewModel::copyItemToFolder(const QUuid& id, const std::optional<QString>& target)
{
    const std::optional<QString> folder = normalizeFolderPath(target);
    later([this, id, folder] { m_repository.copyItemToFolder(id, folder); }, false);
}

void VaultListViewModel::toggleFavorite(const QUuid& id)
{
    const std::optional<VaultItemType> kind = itemType(id);
    if (!kind)
        return;
    later([this, id, kind = *kind] {
        switch (kind) {
        case Type::password: m_repository.togglePasswordFavorite(id); break;
        case Type::apiKey: m_repository.toggleAPIKeyFavorite(id); break;
        case Type::certificate: m_repository.toggleCertificateFavorite(id); break;
        case Type::secureNote: m_repository.toggleNoteFavorite(id); break;
        case Type::sshKey: m_repository.toggleSSHKeyFavorite(id); break;
        }
    });
}

void VaultListViewModel::deleteItem(const QUuid& id) { deleteItems({id}); }

void VaultListViewModel::deleteItems(const QSet<QUuid>& ids)
{
    for (const QUuid& id : ids) {
        const std::optional<VaultItemType> kind = itemType(id);
        if (!kind)
            continue;
        later([this, id, kind = *kind] {
            switch (kind) {
            case Type::password: m_repository.deletePassword(id); break;
            case Type::apiKey: m_repository.deleteAPIKey(id); break;
            case Type::certificate: m_repository.deleteCertificate(id); break;
            case Type::secureNote: m_repository.deleteNote(id); break;
            case Type::sshKey: m_repository.deleteSSHKey(id); break;
            }
        });
    }
}

// --- Order -----------------------------------------------------------------------------------

bool VaultListViewModel::canMoveItemUp(const QUuid& id) const
{
    if (!m_searchText.isEmpty())
        return false;
    bool result = false;
    forEachList([&](VaultItemType type, const auto& records) {
        if (itemType(id) == type)
            result = vaultorder::canMoveUpAmongSiblings(id, records);
    });
    return result;
}

bool VaultListViewModel::canMoveItemDown(const QUuid& id) const
{
    if (!m_searchText.isEmpty())
        return false;
    bool result = false;
    forEachList([&](VaultItemType type, const auto& records) {
        if (itemType(id) == type)
            result = vaultorder::canMoveDownAmongSiblings(id, records);
    });
    return result;
}

void VaultListViewModel::moveItem(const QUuid& id, VaultItemMoveDirection direction)
{
    if (!m_searchText.isEmpty())
        return;
    const std::optional<VaultItemType> kind = itemType(id);
    if (!kind)
        return;
    bool moved = false;
    forEachList([&](VaultItemType type, auto& records) {
        if (type == *kind)
            moved = vaultorder::moveAmongSiblings(id, records, direction);
    });
    if (!moved)
        return;
    Q_EMIT changed();
    // Stored at once, over the order stored now rather than this copy of it.
    try {
        m_repository.moveItemAmongSiblings(id, direction);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        loadItems();
        handleRepositoryError(error);
    }
}

} // namespace kestrow

// --- The screen's side -----------------------------------------------------------------------

namespace kestrow {

namespace {

QSet<QUuid> idsOf(const QStringList& ids)
{
    QSet<QUuid> set;
    for (const QString& id : ids)
        if (const QUuid uuid(id); !uuid.isNull())
            set.insert(uuid);
    return set;
}

} // namespace

void VaultListViewModel::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    Q_EMIT changed();
}

void VaultListViewModel::moveItemToFolderOf(const QString& id, const QString& folder)
{
    moveItemToFolder(QUuid(id), folder);
}

void VaultListViewModel::deleteItemsOf(const QStringList& ids) { deleteItems(idsOf(ids)); }

void VaultListViewModel::setCLIAccessOf(const QStringList& ids, bool enabled)
{
    if (enabled)
        enableCLIAccessForSelection(idsOf(ids));
    else
        disableCLIAccessForSelection(idsOf(ids));
}

void VaultListViewModel::setCLIAccessInFolderOf(const QString& path, int kind, bool enabled)
{
    if (enabled)
        enableCLIAccessForFolder(path, vaultItemTypeFromIndex(kind));
    else
        disableCLIAccessForFolder(path, vaultItemTypeFromIndex(kind));
}

void VaultListViewModel::createFolderOf(const QString& path, int kind)
{
    createFolder(path, vaultItemTypeFromIndex(kind).value_or(VaultItemType::password));
}

void VaultListViewModel::deleteFolderOf(const QString& path, int kind) { deleteFolder(path, vaultItemTypeFromIndex(kind)); }

void VaultListViewModel::clearLoadError()
{
    m_loadError.reset();
    Q_EMIT changed();
}

int VaultListViewModel::cliAccessCountInFolder(const QString& path, int kind, bool enabled) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return 0;
    int count = 0;
    forEachList([&](VaultItemType type, const auto& records) {
        if (vaultItemTypeFromIndex(kind) && *vaultItemTypeFromIndex(kind) != type)
            return;
        for (const auto& record : records)
            count += record.isCliEnabled != enabled && inside(record.folderPath, *folder);
    });
    return count;
}

QString VaultListViewModel::deleteItemsTitle(int count)
{
    return count == 1 ? QStringLiteral("Delete Item?") : QStringLiteral("Delete %1 Items?").arg(count);
}

QString VaultListViewModel::enableCLIAccessTitle(int count)
{
    return count == 1 ? QStringLiteral("Enable CLI Access for 1 Item?")
                      : QStringLiteral("Enable CLI Access for %1 Items?").arg(count);
}

QString VaultListViewModel::itemReference(const FolderItem& item)
{
    return makeVaultItemURI(ItemReferenceKinds::of(item.itemType()), item.name(), item.folderPath());
}

bool VaultListViewModel::copyReference(const QString& id)
{
    const std::optional<FolderItem> found = item(QUuid(id));
    return found && design::ClipboardService::shared().copyText(itemReference(*found), QStringLiteral("Reference"));
}

QString VaultListViewModel::secretTitle(int kind) const
{
    return secretCopyTitle(vaultItemTypeFromIndex(kind).value_or(VaultItemType::password));
}

bool VaultListViewModel::copySecret(const QString& id)
{
    auto& clipboard = design::ClipboardService::shared();
    if (m_locked) {
        Q_EMIT clipboard.copyFailed(QStringLiteral("Unlock Kestrow to copy secrets"));
        return false;
    }
    const std::optional<FolderItem> found = item(QUuid(id));
    if (!found)
        return false;
    // The secret lives only as long as this call; each choice loads it afresh.
    try {
        struct Loader {
            VaultRepository& repository;
            bool operator()(const PasswordMetadata& r) const { return copied(repository.loadPassword(r).password, Type::password); }
            bool operator()(const APIKeyMetadata& r) const { return copied(repository.loadAPIKey(r).key, Type::apiKey); }
            bool operator()(const CertificateMetadata& r) const
            {
                CertificateItem full = repository.loadCertificate(r);
                return design::ClipboardService::shared().copySecret(QString::fromLatin1(full.certificateData.toBase64()),
                                                                     secretClipboardLabel(Type::certificate));
            }
            bool operator()(const SecureNoteMetadata& r) const { return copied(repository.loadNote(r).content, Type::secureNote); }
            bool operator()(const SSHKeyMetadata& r) const { return copied(repository.loadSSHKey(r).privateKey, Type::sshKey); }
            static bool copied(QByteArray secret, Type kind)
            {
                const bool done = copyStoredSecret(secret, kind);
                crypto::secureWipe(secret);
                return done;
            }
        };
        return std::visit(Loader{m_repository}, found->record());
    } catch (...) {
        // A secret that cannot be read copies nothing; the error text holds no secret.
        Q_EMIT clipboard.copyFailed(describe(std::current_exception()));
        return false;
    }
}

// --- Item sheets -------------------------------------------------------------------------------

PasswordItemForm::Settings VaultListViewModel::generatorSettings() const
{
    if (m_generatorSettings)
        return m_generatorSettings;
    return [] { return passwordGeneratorSettings(SettingsStore(Paths::fromSystemEnvironment())); };
}

template <typename Sheet>
QObject* VaultListViewModel::handOver(Sheet* sheet)
{
    connect(this, &VaultListViewModel::changed, sheet, [this, sheet] {
        if (m_locked)
            sheet->conceal();
    });
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
    return sheet;
}

QObject* VaultListViewModel::makeAddToVault(int kind, const QString& folderPath)
{
    const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind);
    return handOver(new AddToVaultViewModel(m_repository, type.value_or(VaultItemType::password),
                                            normalizeFolderPath(folderPath), generatorSettings()));
}

QObject* VaultListViewModel::makeEditor(const QString& id)
{
    VaultItemForm* form = makeVaultItemEditor(m_repository, QUuid(id), generatorSettings());
    return form ? handOver(form) : nullptr;
}

} // namespace kestrow
