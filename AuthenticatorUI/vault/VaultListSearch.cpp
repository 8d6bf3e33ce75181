/*
 * Searches, sorts and lays out a vault's records as a tree of folders. loadedItems turns the five
 * record lists into one item list, matching narrows it with case-folded texts kept beside the
 * records, treeItems orders it, and listedRows or folderTreeRows places the items under their
 * folders. The const queries share caches: m_loaded for the items and their texts, m_folderLists
 * for normalised paths, m_skeletons for folder nodes. Each is checked on use and rebuilt when its
 * generation, stamp or locale no longer fits. Positions in the loaded records count passwords, API
 * keys, certificates, notes and SSH keys, in that order.
 */
#include "AuthenticatorUI/vault/VaultListSearch.h"

#include "core/Text.h"

#include <QCollatorSortKey>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace kestrow {

using design::BrowseSortOrder;
using Type = VaultItemType;

namespace {

// Whether every character of the text is one of Latin-1's (below U+0100).
bool fitsLatin1(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

// A record's name: the title for a note.
template <typename Record>
const QString& nameOf(const Record& record)
{
    // The branch is chosen at compile time, so a note needs no name member and the other records
    // need no title.
    if constexpr (std::is_same_v<Record, SecureNoteMetadata>)
        return record.title;
    else
        return record.name;
}

// The fields a search looks in, per kind.
void add(QStringList& fields, const QString& field)
{
    fields.append(field);
}
void add(QStringList& fields, const std::optional<QString>& field)
{
    if (field)
        fields.append(*field);
}
// The comma fold calls add from left to right, so the list keeps the argument order. An optional
// field without a value adds nothing at all, not an empty string.
template <typename... Fields>
QStringList fieldsOf(const Fields&... fields)
{
    QStringList list;
    (add(list, fields), ...);
    return list;
}
QStringList searchFields(const PasswordMetadata& r)
{
    return fieldsOf(r.name, r.username, r.website);
}
QStringList searchFields(const APIKeyMetadata& r)
{
    return fieldsOf(r.name, r.website);
}
QStringList searchFields(const CertificateMetadata& r)
{
    return fieldsOf(r.name, r.issuer, r.subject);
}
QStringList searchFields(const SecureNoteMetadata& r)
{
    return fieldsOf(r.title);
}
QStringList searchFields(const SSHKeyMetadata& r)
{
    return fieldsOf(r.name, r.comment, r.fingerprint);
}

// Tests one field at a time, so a search text is never matched across two fields.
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
        // No separator is written while the text is still empty, so empty leading fields leave no
        // trace. Fields folding to "mail" and "ann" give "mail", U+0000, "ann", and the needle
        // "la" finds nothing across the join.
        if (!haystack.isEmpty())
            haystack.append(QChar(0));
        haystack.append(text::foldCase(field));
    }
    return haystack;
}

template <typename Record>
QList<Record> filtered(const QList<Record>& records, const QString& search)
{
    // An empty search keeps every record, and returning the list itself shares its data instead of
    // copying records.
    if (search.isEmpty())
        return records;
    QList<Record> kept;
    for (const Record& record : records)
        if (matches(record, search))
            kept.append(record);
    return kept;
}

bool less(const QString& a, const QString& b)
{
    return text::localizedCaseInsensitiveLess(a, b);
}

bool inside(const std::optional<QString>& path, const QString& folder)
{
    return VaultRepository::isInFolder(path, folder);
}

// The tree of one build: folder nodes keyed by their name.
struct FolderBuilderNode {
    QString name;
    std::optional<QString> fullPath;
    // Children are owned through pointers, so a node's address survives later insertions. The
    // hashes of stored paths in folderSkeleton and folderTreeRows hold such addresses while the
    // tree is still growing.
    std::map<QString, std::unique_ptr<FolderBuilderNode>> children;
    QList<VaultListSearch::FolderTreeRow> items;

    FolderBuilderNode* child(const QString& component)
    {
        auto& slot = children[component];
        if (!slot) {
            slot = std::make_unique<FolderBuilderNode>();
            slot->name = component;
            // The root has no path, so its child "Work" gets the path "Work", and that node's
            // child "Mail" gets "Work/Mail".
            slot->fullPath = fullPath ? *fullPath + QLatin1Char('/') + component : component;
        }
        return slot.get();
    }

    // Creates whatever is missing on the way down, so walking "A/B" also makes "A". Empty
    // components are skipped, and a path with no components returns this node itself.
    FolderBuilderNode* walk(const QString& normalizedPath)
    {
        FolderBuilderNode* node = this;
        for (const QString& component : normalizedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            node = node->child(component);
        return node;
    }
};

// Counts the items of the node and of all its subfolders by recursion.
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
    // The first value handed out is 1, which leaves 0 free to mean "no keys yet". The counter is
    // shared by all models, so a stamp from one cannot equal a stamp from another.
    static std::atomic<quint64> last{0};
    return ++last;
}

VaultListSearch::FolderTreeRow itemRow(const VaultListSearch::FolderItem& item)
{
    return {VaultListSearch::itemRowId(item.id()), item, std::nullopt};
}

// A folder's subfolders in the order the tree shows them: "Workspaces" first at the top level,
// then by name.
std::vector<const FolderBuilderNode*> sortedChildren(const FolderBuilderNode& node, bool topLevel)
{
    std::vector<const FolderBuilderNode*> children;
    for (const auto& [name, child] : node.children)
        children.push_back(child.get());
    static const QString workspaces = QStringLiteral("Workspaces");
    // Comparing the two "is Workspaces" answers first keeps the order consistent: the names are
    // compared only when both or neither are that folder. At the top level "Archive",
    // "Workspaces", "bank" becomes "Workspaces", "Archive", "bank". Names that compare equal stay
    // in the map's order.
    std::stable_sort(children.begin(), children.end(), [&](const FolderBuilderNode* a, const FolderBuilderNode* b) {
        if (topLevel && (a->name == workspaces) != (b->name == workspaces))
            return a->name == workspaces;
        return less(a->name, b->name);
    });
    return children;
}

// Builds the rows from the bottom up, subfolders ahead of the node's own items. topLevel is true
// just for the root's call, so a nested "Workspaces" sorts like any other name.
VaultListSearch::FolderTreeRow makeFolderTreeRows(const FolderBuilderNode& node, bool topLevel)
{
    QList<VaultListSearch::FolderTreeRow> rows;
    for (const FolderBuilderNode* child : sortedChildren(node, topLevel))
        rows.append(makeFolderTreeRows(*child, false));
    rows.append(node.items);
    // The root has no path, so its id is rebuilt from kRootRowId. mid(7) drops seven characters,
    // the length of "folder:", which relies on that constant beginning with the same prefix.
    const QString id = QStringLiteral("folder:") +
                       (node.fullPath ? *node.fullPath : QString::fromLatin1(VaultListSearch::kRootRowId).mid(7));
    return {id, VaultListSearch::FolderTreeRow::Folder{node.name, node.fullPath, itemCount(node)}, rows};
}

} // namespace

// --- FolderItem ------------------------------------------------------------------------------

VaultListSearch::FolderItem VaultListSearch::FolderItem::alone() const
{
    // The new item is made from the record itself, not from a position in a shared set of loaded
    // records.
    return visitRecord([](const auto& record) { return FolderItem(record); });
}

// This and the getters below run one generic lambda on whichever record the item stands for. A new
// kind of record therefore needs id, folderPath, isFavorite, modifiedAt and isCliEnabled under
// these names; only the name goes through nameOf.
QUuid VaultListSearch::FolderItem::id() const
{
    return visitRecord([](const auto& r) { return r.id; });
}

QString VaultListSearch::FolderItem::name() const
{
    return visitRecord([](const auto& r) { return nameOf(r); });
}

std::optional<QString> VaultListSearch::FolderItem::folderPath() const
{
    return visitRecord([](const auto& r) { return r.folderPath; });
}

bool VaultListSearch::FolderItem::isFavorite() const
{
    return visitRecord([](const auto& r) { return r.isFavorite; });
}

QDateTime VaultListSearch::FolderItem::modifiedAt() const
{
    return visitRecord([](const auto& r) { return r.modifiedAt; });
}

bool VaultListSearch::FolderItem::isCliEnabled() const
{
    return visitRecord([](const auto& r) { return r.isCliEnabled; });
}

int VaultListSearch::LoadedRecords::count() const
{
    return static_cast<int>(passwords.size() + apiKeys.size() + certificates.size() + notes.size() + sshKeys.size());
}

// Turns an index within one kind's list into an index over all five lists. With 3 passwords and 2
// API keys, certificate 1 is at 0 + 3 + 2 + 1 = 6. The enum's values must run from 0 in the order
// of this array, which is also the order loadedItems appends in.
qsizetype VaultListSearch::LoadedRecords::position(VaultItemType type, int at) const
{
    const qsizetype before[] = {0, passwords.size(), apiKeys.size(), certificates.size(), notes.size()};
    qsizetype position = at;
    for (int k = 0; k <= static_cast<int>(type); ++k)
        position += before[k];
    return position;
}

// --- Search and tree -------------------------------------------------------------------------

QList<PasswordMetadata> VaultListSearch::filteredPasswords() const
{
    return filtered(m_records.passwords, m_searchText);
}
QList<APIKeyMetadata> VaultListSearch::filteredAPIKeys() const
{
    return filtered(m_records.apiKeys, m_searchText);
}
QList<CertificateMetadata> VaultListSearch::filteredCertificates() const
{
    return filtered(m_records.certificates, m_searchText);
}
QList<SecureNoteMetadata> VaultListSearch::filteredNotes() const
{
    return filtered(m_records.notes, m_searchText);
}
QList<SSHKeyMetadata> VaultListSearch::filteredSSHKeys() const
{
    return filtered(m_records.sshKeys, m_searchText);
}

// An empty search returns the loaded items as they are. A search text holding U+0000 is tested
// field by field, because the joined haystacks use that character as their separator and could
// match across two fields. Other texts go through the folded haystacks.
QList<VaultListSearch::FolderItem> VaultListSearch::filteredFolderItems(std::optional<VaultItemType> kind) const
{
    QList<FolderItem> items;
    if (m_searchText.isEmpty())
        return folderItems(kind);
    if (m_searchText.contains(QChar(0))) {
        m_records.forEachList([&](VaultItemType type, const auto& records) {
            if (!kind || *kind == type)
                for (const auto& record : filtered(records, m_searchText))
                    items.append(FolderItem{record});
        });
        return items;
    }
    return matching(loadedItems(), kind);
}

// Keeps the order of the given list, which lets treeItems pass in items already sorted by name and
// get a sorted result.
QList<VaultListSearch::FolderItem> VaultListSearch::matching(const QList<FolderItem>& from,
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
    // The locale check has to come before the folding, since it may discard the keys that
    // foldLoadedKeys would otherwise accept as current. The needle is folded afterwards, once for
    // the whole pass.
    dropKeysOfAnotherLocale();
    foldLoadedKeys();
    const Needle needle(text::foldCase(m_searchText));
    for (const FolderItem& item : from)
        if ((!kind || item.itemType() == *kind) && matchesFolded(item, needle))
            items.append(item);
    return items;
}

VaultListSearch::Needle::Needle(QString folded) : text(std::move(folded))
{
    // The qualified name is needed because the member fitsLatin1 hides the function here. The
    // one-byte copy is made only when every character fits, as toLatin1 cannot represent the
    // others.
    fitsLatin1 = kestrow::fitsLatin1(text);
    if (fitsLatin1)
        latin1 = text.toLatin1();
}

bool VaultListSearch::matchesFolded(const FolderItem& item, const Needle& needle) const
{
    // The kept text is used only if the item belongs to the current load and its keys carry the
    // current stamp. For any other item the haystack is built on the spot, which is slower but
    // follows the same folding.
    if (isLoaded(item) && item.m_records->keys == m_recordKeysStamp)
        return item.m_records->haystackContains(item.m_records->position(item.m_type, item.m_at), needle);
    return item.visitRecord([](const auto& record) { return searchHaystack(record); }).contains(needle.text);
}

const QList<VaultListSearch::FolderItem>& VaultListSearch::loadedItemsByName() const
{
    // loadedItems must run first: when the records have changed it replaces m_loaded and with it
    // clears byName. The order is also redone when the locale differs, since the sort depends on
    // it.
    const QList<FolderItem>& items = loadedItems();
    const QString locale = text::sortKeyLocale();
    if (!m_loaded.byName || m_loaded.byNameLocale != locale) {
        m_loaded.byName = sortedByName(items);
        m_loaded.byNameLocale = locale;
    }
    return *m_loaded.byName;
}

QStringList VaultListSearch::normalizedFolderPaths(std::optional<VaultItemType> kind) const
{
    // Equal maps that share their data compare at once.
    if (!(m_folderLists.from == m_records.folders))
        m_folderLists = {m_records.folders, {}, m_folderLists.generation + 1};
    // The key -1 stands for all kinds together and cannot collide with a kind's own value. An
    // emptied cache comes with a higher generation, which is how folderSkeleton notices that the
    // folders changed.
    const int key = kind ? static_cast<int>(*kind) : -1;
    auto found = m_folderLists.paths.constFind(key);
    if (found == m_folderLists.paths.constEnd())
        found = m_folderLists.paths.insert(key, VaultRepository::normalizeFolderList(m_records.folderPaths(kind)));
    return *found;
}

const QList<VaultListSearch::FolderItem>& VaultListSearch::loadedItems() const
{
    // Compares addresses, not records. m_loaded keeps its own share of each list, so a change made
    // through m_records has to detach to another buffer, and an equal address and size mean equal
    // contents.
    const auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && a.constData() == b.constData();
    };
    // This copy of the pointer keeps the last records alive after m_loaded is overwritten below,
    // so that their folded texts can still be read.
    const std::shared_ptr<const LoadedRecords> previous = m_loaded.records;
    if (previous && same(previous->passwords, m_records.passwords) && same(previous->apiKeys, m_records.apiKeys) &&
        same(previous->certificates, m_records.certificates) && same(previous->notes, m_records.notes) &&
        same(previous->sshKeys, m_records.sshKeys))
        return m_loaded.items;
    auto records = std::make_shared<LoadedRecords>();
    records->passwords = m_records.passwords;
    records->apiKeys = m_records.apiKeys;
    records->certificates = m_records.certificates;
    records->notes = m_records.notes;
    records->sshKeys = m_records.sshKeys;
    // Replacing the whole cache also drops the order by name. The generation goes up by one, which
    // makes folderSkeleton rebuild its nodes.
    m_loaded = {records, {}, std::nullopt, QString(), m_loaded.generation + 1};
    m_loaded.items.reserve(records->count());
    const auto add = [&](VaultItemType type, qsizetype count) {
        for (qsizetype at = 0; at < count; ++at)
            m_loaded.items.append(FolderItem(records, type, static_cast<int>(at)));
    };
    add(Type::password, records->passwords.size());
    add(Type::apiKey, records->apiKeys.size());
    add(Type::certificate, records->certificates.size());
    add(Type::secureNote, records->notes.size());
    add(Type::sshKey, records->sshKeys.size());
    // Texts are taken over only if the last records were keyed under the current stamp. After
    // dropRecordKeys that is not so, and with no keys made yet nothing is folded here; matching
    // does it at the first search.
    if (previous && previous->keys == m_recordKeysStamp && m_recordKeysStamp != 0)
        foldLoadedKeys(previous.get());
    return m_loaded.items;
}

// Gives the loaded records one long string of haystacks plus the end of each. Texts of records
// found by id in the previous load are copied from there, and the rest are folded now. It returns
// early when the keys already carry the current stamp.
void VaultListSearch::foldLoadedKeys(const LoadedRecords* previous) const
{
    // When loadedItems itself is the caller, this call ends at its comparison, because m_loaded
    // already shares the new lists.
    const QList<FolderItem>& items = loadedItems();
    const LoadedRecords& records = *m_loaded.records;
    if (m_recordKeysStamp == 0)
        m_recordKeysStamp = nextStamp();
    if (records.keys == m_recordKeysStamp)
        return;
    // Where each record the last loaded records held had its keys.
    QHash<QUuid, qsizetype> earlier;
    if (previous) {
        earlier.reserve(previous->count());
        // The running index goes through the lists in the order used by position, so each value is
        // also the record's index in the previous haystacks.
        qsizetype at = 0;
        const auto note = [&](const auto& list) {
            for (const auto& record : list)
                earlier.insert(record.id, at++);
        };
        note(previous->passwords);
        note(previous->apiKeys);
        note(previous->certificates);
        note(previous->notes);
        note(previous->sshKeys);
    }
    QString haystacks;
    std::vector<qsizetype> ends;
    ends.reserve(static_cast<std::size_t>(items.size()));
    for (const FolderItem& item : items) {
        const auto found = previous ? earlier.constFind(item.id()) : earlier.constEnd();
        if (found != earlier.constEnd())
            previous->appendHaystack(*found, haystacks);
        else
            haystacks.append(item.visitRecord([](const auto& record) { return searchHaystack(record); }));
        // Each end is also the next text's start, and an empty text repeats the end before it:
        // lengths 5, 0 and 3 give 5, 5 and 8.
        ends.push_back(haystacks.size());
    }
    // When everything fits, the texts are kept at one byte per character instead of two. Each
    // UTF-16 unit becomes exactly one byte, so the ends recorded above hold for either form. Only
    // one of the two stores is filled.
    const bool narrow = fitsLatin1(haystacks);
    if (narrow && !haystacks.isEmpty()) {
        records.narrowHaystacks = haystacks.toLatin1();
        records.haystacks = QString();
    } else {
        haystacks.squeeze();
        records.narrowHaystacks = QByteArray();
        records.haystacks = std::move(haystacks);
    }
    records.haystackEnds = std::move(ends);
    // Set last, once texts and ends are both in place, because this stamp is what makes
    // matchesFolded read them.
    records.keys = m_recordKeysStamp;
}

// Returns the item's node index in the skeleton, or -1 when it has no path or the path leads to no
// node. For a loaded item the answer is remembered beside its record under the skeleton's stamp,
// so repeated calls with one skeleton skip the hash lookup. There is one slot per record, so
// another kind's skeleton overwrites it.
int VaultListSearch::nodeOf(const FolderItem& item, const FolderSkeleton& skeleton) const
{
    const auto look = [&] {
        const std::optional<QString> path = item.folderPath();
        return path ? skeleton.byStoredPath.value(*path, -1) : -1;
    };
    if (!isLoaded(item))
        return look();
    const LoadedRecords& records = *item.m_records;
    if (records.placements.size() != static_cast<std::size_t>(records.count()))
        records.placements.assign(static_cast<std::size_t>(records.count()), {});
    LoadedRecords::Placement& placement =
        records.placements[static_cast<std::size_t>(records.position(item.m_type, item.m_at))];
    if (placement.skeleton != skeleton.stamp) {
        placement.node = look();
        placement.skeleton = skeleton.stamp;
    }
    return placement.node;
}

// Taking a new stamp outdates the keys of every earlier load at once, including records that older
// items still refer to. The current records also release their texts and return to 0, the value
// for no keys.
void VaultListSearch::dropRecordKeys() const
{
    m_recordKeysStamp = nextStamp();
    if (m_loaded.records) {
        m_loaded.records->haystacks = QString();
        m_loaded.records->narrowHaystacks = QByteArray();
        m_loaded.records->haystackEnds = {};
        m_loaded.records->keys = 0;
    }
}

void VaultListSearch::dropKeysOfAnotherLocale() const
{
    const QString locale = text::sortKeyLocale();
    if (locale != m_recordKeysLocale) {
        dropRecordKeys();
        m_recordKeysLocale = locale;
    }
}

// Builds one collation key per name up front, so the sort compares finished keys instead of
// collating two names at every step. Names that compare equal keep their incoming order.
QList<VaultListSearch::FolderItem> VaultListSearch::sortedByName(QList<FolderItem> items) const
{
    dropKeysOfAnotherLocale();
    // The keys live only for the sort: the order by name of the loaded records is kept instead.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keyed;
    keyed.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        keyed.emplace_back(text::localizedCaseInsensitiveSortKey(items[i].name()), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QList<FolderItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in keyed, so no item is moved from twice.
    for (const auto& [key, at] : keyed)
        sorted.append(std::move(items[at]));
    return sorted;
}

QList<VaultListSearch::FolderItem> VaultListSearch::folderItems(std::optional<VaultItemType> kind) const
{
    if (!kind)
        return loadedItems();
    QList<FolderItem> items;
    for (const FolderItem& item : loadedItems())
        if (item.itemType() == *kind)
            items.append(item);
    return items;
}

// With no order given, favourites come first and both groups keep their incoming order. By name,
// the comparison ignores case; any other order puts the latest modification first.
QList<VaultListSearch::FolderItem> VaultListSearch::sortedFolderItems(QList<FolderItem> items,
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

// The list kept by name is already sorted, and filtering it preserves that order. A search with
// U+0000 cannot use it, since matching relies on the joined haystacks, so those items are filtered
// field by field and then sorted.
QList<VaultListSearch::FolderItem> VaultListSearch::treeItems(std::optional<VaultItemType> kind, bool favoritesOnly,
                                                              std::optional<BrowseSortOrder> order) const
{
    // By name, the items are taken in the order kept for the loaded records: a keystroke sorts
    // nothing.
    const bool byName = order == BrowseSortOrder::name && !m_searchText.contains(QChar(0));
    QList<FolderItem> items = byName ? matching(loadedItemsByName(), kind) : filteredFolderItems(kind);
    if (favoritesOnly)
        items.removeIf([](const FolderItem& item) { return !item.isFavorite(); });
    if (!byName)
        items = order == BrowseSortOrder::name ? sortedByName(std::move(items))
                                               : sortedFolderItems(std::move(items), order);
    return items;
}

const VaultListSearch::FolderSkeleton& VaultListSearch::folderSkeleton(std::optional<VaultItemType> kind) const
{
    // The items and folder lists are fetched before the comparison below, because fetching them is
    // what raises their generations. Compared first, a stale skeleton would pass as current.
    const QList<FolderItem>& loaded = loadedItems();
    const QStringList listed = normalizedFolderPaths(kind);
    const QString locale = text::sortKeyLocale();
    if (m_skeletons.loadedGeneration != m_loaded.generation ||
        m_skeletons.foldersGeneration != m_folderLists.generation || m_skeletons.locale != locale)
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
    // Marking happens before any item's path is walked, so it covers just the listed folders,
    // their parents and the root. With "A/B" listed, "A" and "A/B" are marked; "A/C", added later
    // by an item, is not and shows only while it holds something.
    markListed(root);
    QHash<QString, FolderBuilderNode*> stored;
    for (const FolderItem& item : loaded) {
        if (kind && item.itemType() != *kind)
            continue;
        const std::optional<QString> path = item.folderPath();
        // Each stored spelling is normalised once. A path that normalises to nothing is kept as a
        // null node, which becomes -1 in byStoredPath and leaves its items unfiled.
        if (path && !stored.contains(*path)) {
            const std::optional<QString> folder = VaultRepository::normalizeFolderPath(path);
            stored.insert(*path, folder ? root.walk(*folder) : nullptr);
        }
    }
    FolderSkeleton skeleton;
    std::map<const FolderBuilderNode*, int> indexOf;
    const std::function<int(const FolderBuilderNode&, int)> add = [&](const FolderBuilderNode& node, int parent) {
        // A node takes its index before its children do, so parents have lower indexes than their
        // children. listedRows depends on this when it adds up totals from the back.
        const int at = static_cast<int>(skeleton.nodes.size());
        indexOf[&node] = at;
        skeleton.nodes.push_back({node.name,
                                  node.fullPath,
                                  QStringLiteral("folder:") + node.fullPath.value_or(QString()),
                                  parent,
                                  {},
                                  listedNodes.count(&node) > 0});
        for (const FolderBuilderNode* child : sortedChildren(node, parent < 0)) {
            // The child is added before nodes[at] is looked up again, because the recursion
            // appends to nodes and could leave an earlier reference dangling.
            const int childAt = add(*child, at);
            skeleton.nodes[at].children.push_back(childAt);
        }
        return at;
    };
    add(root, -1);
    // A fresh stamp for each build makes nodeOf ignore placements remembered for an earlier
    // skeleton, whose indexes may mean other folders.
    skeleton.stamp = nextStamp();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        skeleton.byStoredPath.insert(it.key(), it.value() ? indexOf.at(it.value()) : -1);
    return m_skeletons.byKind.emplace(key, std::move(skeleton)).first->second;
}

QString VaultListSearch::itemRowId(const QUuid& id)
{
    // QUuid writes its hex digits in lower case, so toUpper fixes the one spelling that row ids
    // are compared in.
    return QStringLiteral("item:") + id.toString(QUuid::WithoutBraces).toUpper();
}

// Produces the visible rows as flat indexes into listed.items and listed.folders, without building
// nested rows. flattened gives the search form, where every folder with a match is listed through;
// otherwise expanded decides which folders show their contents, and a null set opens them all.
VaultListSearch::ListedRows VaultListSearch::listedRows(std::optional<VaultItemType> kind, bool favoritesOnly,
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
    // There are nodeCount + 1 buckets, the last for unfiled items, and one more entry for the
    // final end. Counts go one place to the right, so that the running sum below turns them into
    // starts.
    std::vector<int> start(static_cast<std::size_t>(nodeCount) + 2, 0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const int node = nodeOf(items[i], skeleton);
        bucketOf[i] = node < 0 ? unfiledBucket : node;
        ++start[bucketOf[i] + 1];
    }
    // With 3 nodes and items in nodes 2, -1, 1, 2, the counts 0, 0, 1, 2, 1 become the starts 0,
    // 0, 1, 3, 4. Filling in item order then gives grouped = 2, 0, 3, 1.
    for (int b = 0; b <= nodeCount; ++b)
        start[b + 1] += start[b];
    std::vector<int> grouped(items.size());
    // A separate write position per bucket leaves start unchanged, as the row building below still
    // needs it.
    std::vector<int> next(start.begin(), start.end() - 1);
    for (qsizetype i = 0; i < items.size(); ++i)
        grouped[next[bucketOf[i]]++] = static_cast<int>(i);
    // What each folder holds, its subfolders included; a child's node always follows its parent's.
    std::vector<int> total(static_cast<std::size_t>(nodeCount));
    for (int n = 0; n < nodeCount; ++n)
        total[n] = start[n + 1] - start[n];
    // Going backwards, a node's total is complete before it is added to its parent. The loop stops
    // short of node 0, the root, whose parent is -1.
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
        // The row takes the size of folders as its index, so it has to be pushed before the folder
        // is appended.
        rows.push_back(
            {static_cast<int>(listed.folders.size()), itemCount, static_cast<quint16>(depth), true, hasChildren, open});
        listed.folders.append(std::move(folder));
    };
    const auto isOpen = [&](const QString& rowId) { return flattened || !expanded || expanded->contains(rowId); };
    const std::function<void(int, int)> appendFolder = [&](int n, int depth) {
        const FolderSkeleton::Node& node = skeleton.nodes[n];
        const bool open = isOpen(node.rowId);
        // In the tree, a folder counts as having children when it holds items itself or has a
        // subfolder that would be shown; subfolders hidden by pruning do not count.
        const bool hasChildren =
            flattened || start[n + 1] > start[n] || std::any_of(node.children.begin(), node.children.end(), shown);
        // In a search the row is marked as not open even though its contents follow it.
        appendFolderRow({node.rowId, node.name, node.fullPath}, depth, total[n], hasChildren, open && !flattened);
        if (!open)
            return;
        for (int child : node.children)
            if (shown(child))
                appendFolder(child, depth + 1);
        appendItems(n, depth + 1);
    };
    // The root is always the first node, even with no folders at all, and gets no row of its own;
    // its children start at depth 0.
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

// Builds the nested form of the tree. Listed folders are walked first so that they exist without
// items, then the items are attached in sorted order, and unfiled ones are gathered under one last
// row. Empty folders remain only if they are asked for and the view is not limited to favourites.
QList<VaultListSearch::FolderTreeRow> VaultListSearch::folderTreeRows(std::optional<VaultItemType> kind,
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
                const std::optional<QString> folder = VaultRepository::normalizeFolderPath(stored);
                found = nodes.insert(*stored, folder ? root.walk(*folder) : nullptr);
            }
            node = *found;
        }
        if (node)
            node->items.append(itemRow(item));
        else
            unfiled.append(item);
    }

    // Only the root's children are used, so the root itself never appears as a row.
    QList<FolderTreeRow> rows = *makeFolderTreeRows(root, true).children;
    // The root's own items are none: every filed item sits in a named folder.
    if (!unfiled.isEmpty()) {
        QList<FolderTreeRow> children;
        for (const FolderItem& item : unfiled)
            children.append(itemRow(item));
        rows.append(
            {QString::fromLatin1(kUnfiledRowId),
             FolderTreeRow::Folder{QString::fromLatin1(kUnfiledTitle), std::nullopt, static_cast<int>(unfiled.size())},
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

// Item rows pass unchanged. A folder's count includes its subfolders, so a count of 0 drops the
// whole branch without looking further down.
std::optional<VaultListSearch::FolderTreeRow> VaultListSearch::pruneEmptyFolders(const FolderTreeRow& row)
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

QList<VaultListSearch::SearchPresentationRow> VaultListSearch::flattenRows(const QList<FolderTreeRow>& rows, int depth)
{
    QList<SearchPresentationRow> flat;
    for (const FolderTreeRow& row : rows)
        flat += flattenRow(row, depth);
    return flat;
}

// A folder row is followed by its contents one level deeper, and a folder with no items yields
// nothing. A group without a path, such as the unfiled one, gives up its heading, but its rows
// keep the deeper level: at depth 0 its items come out at depth 1.
QList<VaultListSearch::SearchPresentationRow> VaultListSearch::flattenRow(const FolderTreeRow& row, int depth)
{
    const FolderTreeRow::Folder* folder = row.folder();
    if (!folder)
        return {SearchPresentationRow{row, depth}};
    const QList<SearchPresentationRow> below =
        row.children ? flattenRows(*row.children, depth + 1) : QList<SearchPresentationRow>{};
    if (!folder->fullPath)
        return below;
    if (folder->itemCount <= 0)
        return {};
    QList<SearchPresentationRow> flat{SearchPresentationRow{row, depth}};
    flat += below;
    return flat;
}

QList<VaultListSearch::SearchPresentationRow> VaultListSearch::searchPresentationRows(
    std::optional<VaultItemType> kind, bool favoritesOnly, std::optional<BrowseSortOrder> order) const
{
    // Empty folders can be requested here because flattenRow leaves them out itself.
    return flattenRows(folderTreeRows(kind, true, favoritesOnly, order), 0);
}

// Looks through all loaded items whatever the search text is. A path that normalises to nothing
// gives an empty list, not the unfiled items.
QList<VaultListSearch::FolderItem> VaultListSearch::itemsInFolder(const QString& path,
                                                                  std::optional<VaultItemType> kind) const
{
    const std::optional<QString> folder = VaultRepository::normalizeFolderPath(path);
    if (!folder)
        return {};
    QList<FolderItem> items = folderItems(kind);
    items.removeIf([&](const FolderItem& item) { return !inside(item.folderPath(), *folder); });
    return items;
}

// Scans the loaded items in order and ignores the search text; an unknown id gives no value.
std::optional<VaultListSearch::FolderItem> VaultListSearch::item(const QUuid& id) const
{
    for (const FolderItem& entry : loadedItems())
        if (entry.id() == id)
            return entry;
    return std::nullopt;
}

// Folds every record's text anew at once instead of at the next search. The keys are dropped first
// so that nothing is carried over from the earlier ones, and the locale is recorded before
// folding; otherwise the next search could find it changed and discard the new keys.
void VaultListSearch::reindex()
{
    dropRecordKeys();
    dropKeysOfAnotherLocale();
    foldLoadedKeys();
}

} // namespace kestrow
