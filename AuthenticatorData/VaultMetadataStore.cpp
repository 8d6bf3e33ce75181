#include "AuthenticatorData/VaultMetadataStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainMetadataHelpers.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/internal/MetadataListText.h"
#include "AuthenticatorData/internal/MetadataRecordReader.h"
#include "AuthenticatorData/internal/NearerEndEdits.h"
#include "AuthenticatorData/internal/RowsManifest.h"
#include "AuthenticatorData/internal/RecordRowText.h"
#include "AuthenticatorData/internal/RecordText.h"

#include "core/JsonDecoding.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <tuple>

namespace kestrow {

namespace {

QString keyText(const char* key)
{
    return QString::fromLatin1(key);
}

bool anyData(const QList<KeychainDataCandidate>& candidates)
{
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const KeychainDataCandidate& candidate) { return candidate.data.has_value(); });
}

// A copy the current setting writes, that could be read, and that holds nothing.
bool hasEmptyWriteTarget(const QList<KeychainDataCandidate>& candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [](const KeychainDataCandidate& candidate) {
        return candidate.isWriteTarget && candidate.isAvailable && !candidate.data;
    });
}

// Both copies usually hold the same bytes (a save writes them together); merging a list into
// itself changes nothing, so an identical later copy need not be decoded again.
bool isRepeatOfEarlierCopy(const QList<KeychainDataCandidate>& candidates, qsizetype index)
{
    for (qsizetype earlier = 0; earlier < index; ++earlier)
        if (candidates[earlier].data && *candidates[earlier].data == *candidates[index].data)
            return true;
    return false;
}

QByteArray compactTextOf(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

// Adds the elements of `more` not yet in `into`, compared by their JSON text.
void uniteUnreadable(QJsonArray& into, const QJsonArray& more)
{
    if (more.isEmpty())
        return;
    QSet<QByteArray> seen;
    for (const QJsonValue& value : into)
        seen.insert(compactTextOf(value));
    for (const QJsonValue& value : more)
        if (!seen.contains(compactTextOf(value))) {
            seen.insert(compactTextOf(value));
            into.append(value);
        }
}

// The compact text of one list element, as it stands inside the list's own text.
QByteArray elementText(const QJsonValue& value)
{
    const QByteArray text = compactTextOf(value);
    return text.sliced(1, text.size() - 2);
}

// What decoding the list gives for an element with this text; none when it does not decode.
template <typename Record>
std::optional<Record> readBackOf(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return std::nullopt;
    try {
        return Record::fromJson(document.object());
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// A record's text as a list element, and what decoding the list gives for it. A password's text
// is written straight from the record and read back by the one-pass reader, which takes exactly
// what the usual decoding takes; a tombstone's is written straight and decoded the usual way;
// whatever the writer leaves goes through the JSON object as before.
template <typename Record>
std::pair<QByteArray, std::optional<Record>> writtenText(const Record& record)
{
    if constexpr (std::is_same_v<Record, PasswordMetadata>) {
        if (std::optional<QByteArray> text = metadata::plainRecordText(record)) {
            std::optional<Record> back = metadata::RecordTextReader<Record>().read(*text);
            if (!back)
                back = readBackOf<Record>(*text);
            return {*std::move(text), std::move(back)};
        }
    } else if constexpr (requires { metadata::plainRecordText(record); }) {
        if (std::optional<QByteArray> text = metadata::plainRecordText(record)) {
            std::optional<Record> back = readBackOf<Record>(*text);
            return {*std::move(text), std::move(back)};
        }
    }
    QByteArray text = elementText(record.toJson());
    std::optional<Record> back = readBackOf<Record>(text);
    return {std::move(text), std::move(back)};
}

template <typename Record>
QByteArray encodeList(const QList<Record>& records, const QJsonArray& unreadable)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    for (const QJsonValue& value : unreadable)
        array.append(value);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

template <typename Tombstone>
QHash<QUuid, QDateTime> datesOf(const QList<Tombstone>& tombstones)
{
    QList<std::pair<QUuid, QDateTime>> pairs;
    pairs.reserve(tombstones.size());
    for (const Tombstone& tombstone : tombstones)
        pairs.append({tombstone.id, tombstone.deletedAt});
    QHash<QUuid, QDateTime> dates;
    mergeTombstoneDates(pairs, dates);
    return dates;
}

// The folder blob, read leniently: the object form with unknown kinds ignored, or a flat array of
// strings, which carries no kinds and gives no folders.
VaultFolderDictionary parseFolderBlob(const QByteArray& data)
{
    const auto failed = [] {
        return MetadataLoadError::decodeFailed(QStringLiteral("Unable to decode vault folders"));
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw failed();
    if (document.isArray()) {
        for (const QJsonValue& value : document.array())
            if (!value.isString())
                throw failed();
        return {};
    }
    if (!document.isObject())
        throw failed();
    VaultFolderDictionary folders;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto type = vaultItemTypeFromRawValue(it.key());
        if (!type)
            continue;
        if (!it.value().isArray())
            throw failed();
        QStringList paths;
        for (const QJsonValue& value : it.value().toArray()) {
            if (!value.isString())
                throw failed();
            paths.append(value.toString());
        }
        paths = normalizeFolderPaths(paths);
        if (!paths.isEmpty())
            folders.insert(*type, paths);
    }
    return folders;
}

} // namespace

VaultMetadataStore::VaultMetadataStore(std::shared_ptr<VaultMetadataKeychainStoring> keychain,
                                       MetadataProblemReporter reporter)
    : m_keychain(std::move(keychain)),
      m_reporter(std::move(reporter)),
      m_log(std::make_shared<Logger>("vault.metadata", QStringLiteral("VaultMetadata")))
{}

namespace {

// A read of the blob store, its failures reported as a load's.
template <typename Read>
auto readingStore(Read read)
{
    try {
        return read();
    } catch (const MetadataLoadError&) {
        throw;
    } catch (const KeychainError& error) {
        throw MetadataLoadError::keychainUnavailable(
            error.code() == KeychainErrorCode::unknown ? std::optional<OSStatus>(error.status()) : std::nullopt);
    } catch (const Error&) {
        throw MetadataLoadError::keychainUnavailable(std::nullopt);
    }
}

} // namespace

QList<KeychainDataCandidate> VaultMetadataStore::readCandidates(const QString& key) const
{
    return readingStore([&] { return m_keychain->loadCandidates(key); });
}

QList<KeychainRowsCopy> VaultMetadataStore::readManifests(const QString& key) const
{
    return readingStore([&] { return m_keychain->loadRowManifests(key); });
}

void VaultMetadataStore::report(const QList<MetadataRecordProblem>& problems) const
{
    for (const MetadataRecordProblem& problem : problems) {
        if (m_reporter)
            m_reporter(problem);
        else
            m_log->warning(QStringLiteral("Record %1 of %2 could not be read and is kept as stored: %3")
                               .arg(problem.index)
                               .arg(problem.key, problem.reason));
    }
}

void VaultMetadataStore::repair(const QString& key, const std::function<std::optional<QByteArray>()>& compute)
{
    // The first read was made without holding anything; the repair reads again under the
    // transaction, so it never writes back a view older than another process's save.
    try {
        m_keychain->transaction([&] {
            const std::optional<QByteArray> bytes = compute();
            if (!bytes)
                return;
            try {
                m_keychain->save(*bytes, key);
            } catch (const Error&) {
                // A repair that fails never fails the load.
            }
        });
    } catch (const KeychainError&) {
        // No transaction now: the load keeps what it read, and a later load repairs.
    }
}

template <typename Record>
struct VaultMetadataStore::EncodedRecord {
    Record given;
    // Empty in a copy's rows (RowsCopy), which never write a row's text again: a row is written
    // only for a record that changed, from its own text encoded afresh.
    QByteArray text;
    // What a load of the text gives where that is not `given` itself (a record read from its
    // row is both, and kept once); none when the text does not read back as a record. Held
    // apart, so the entry of every record read, most of a large vault's, is half the size.
    std::unique_ptr<const Record> readBackApart;
    bool readsBackAsGiven = false;

    static EncodedRecord read(const Record& record) { return {record, {}, {}, true}; }
    static EncodedRecord written(const Record& record, QByteArray text, std::optional<Record> back)
    {
        return {record, std::move(text), back ? std::make_unique<const Record>(*std::move(back)) : nullptr, false};
    }
    bool readsBack() const { return readsBackAsGiven || readBackApart; }
    // The record a load of the text lists (where it reads back).
    const Record& listed() const { return readBackApart ? *readBackApart : given; }
};

// A remembered row: the stamp of the record its text was written from (or read as), which tells
// whether a record to be saved writes the same text; the name the record sorts by (sharing the
// record's own text), to find it in a list in name order; and, only where the text reads back as
// a record other than the one written, that record, which a load lists in its place. Kept apart
// from EncodedRecord, which the blob lists keep: a copy's rows stand for every record of a large
// vault, and a copy of each record here would be one more copy of the whole vault.
template <typename Record>
struct VaultMetadataStore::RowEntry {
    RecordStamp stamp;
    QString sortName;
    std::shared_ptr<const Record> readBackApart;
    bool readsBack = false;

    static RowEntry read(const Record& record) { return {stampOf(record), sortNameOf(record), nullptr, true}; }
    static RowEntry written(const Record& record, const RecordStamp& stamp, std::optional<Record> back)
    {
        RowEntry entry{stamp, sortNameOf(record), nullptr, back.has_value()};
        if (back && !writesSameText(*back, record)) {
            entry.readBackApart = std::make_shared<const Record>(*std::move(back));
            entry.sortName = sortNameOf(*entry.readBackApart);
        }
        return entry;
    }
};

template <typename Record>
struct VaultMetadataStore::EncodedList {
    QByteArray bytes;
    // The decoding of `bytes`, when every element reads back as a record.
    std::optional<LoadedList<Record>> readBack;
    std::shared_ptr<const QHash<QUuid, std::shared_ptr<const EncodedRecord<Record>>>> texts;
};

template <typename Record>
VaultMetadataStore::EncodedList<Record> VaultMetadataStore::encode(const QList<Record>& records,
                                                                   const QJsonArray& unreadable, const QString& key)
{
    using Texts = QHash<QUuid, std::shared_ptr<const EncodedRecord<Record>>>;
    std::shared_ptr<const Texts> known;
    {
        std::lock_guard lock(m_decodedMutex);
        if (const auto found = m_encoded.find(key);
            found != m_encoded.end() && found->second.type == std::type_index(typeid(Record)))
            known = std::static_pointer_cast<const Texts>(found->second.records);
    }
    auto texts = std::make_shared<Texts>();
    texts->reserve(records.size());
    LoadedList<Record> readBack;
    readBack.records.reserve(records.size());
    bool readsBack = unreadable.isEmpty();
    QByteArray bytes;
    bytes.append('[');
    for (const Record& record : records) {
        std::shared_ptr<const EncodedRecord<Record>> entry;
        if (known)
            if (const auto found = known->constFind(record.id);
                found != known->constEnd() && writesSameText((*found)->given, record))
                entry = *found;
        if (!entry) {
            auto [text, back] = writtenText(record);
            entry = std::make_shared<const EncodedRecord<Record>>(
                EncodedRecord<Record>::written(record, std::move(text), std::move(back)));
        }
        if (bytes.size() > 1)
            bytes.append(',');
        bytes.append(entry->text);
        if (entry->readsBack())
            readBack.records.append(entry->listed());
        else
            readsBack = false;
        texts->insert(record.id, std::move(entry));
    }
    for (const QJsonValue& value : unreadable) {
        if (bytes.size() > 1)
            bytes.append(',');
        bytes.append(elementText(value));
    }
    bytes.append(']');
    EncodedList<Record> list{std::move(bytes), std::nullopt, std::move(texts)};
    if (readsBack)
        list.readBack = std::move(readBack);
    return list;
}

template <typename Record>
void VaultMetadataStore::store(const EncodedList<Record>& list, const QString& key)
{
    try {
        m_keychain->save(list.bytes, key);
    } catch (...) {
        // Which copies now hold what is unknown; the next load decodes whatever is there.
        forget(key);
        throw;
    }
    std::lock_guard lock(m_decodedMutex);
    m_encoded.insert_or_assign(key, EncodedRecords{std::type_index(typeid(Record)), list.texts});
    if (list.readBack)
        rememberDecoded(key, DecodedCopy{list.bytes, std::type_index(typeid(Record)),
                                         std::make_shared<const LoadedList<Record>>(*list.readBack), nullptr});
}

void VaultMetadataStore::forget(const QString& key)
{
    std::lock_guard lock(m_decodedMutex);
    m_decoded.erase(key);
    m_encoded.erase(key);
}

void VaultMetadataStore::rememberDecoded(const QString& key, DecodedCopy entry)
{
    constexpr std::size_t kCopiesKept = 4;
    std::vector<DecodedCopy>& entries = m_decoded[key];
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->type == entry.type && it->bytes == entry.bytes) {
            entries.erase(it);
            break;
        }
    if (entries.size() >= kCopiesKept)
        entries.erase(entries.begin());
    entries.push_back(std::move(entry));
}

template <typename Record>
VaultMetadataStore::LoadedList<Record> VaultMetadataStore::decodedCopy(const QByteArray& data, const QString& key)
{
    const std::type_index type(typeid(Record));
    {
        std::lock_guard lock(m_decodedMutex);
        if (const auto found = m_decoded.find(key); found != m_decoded.end())
            for (const DecodedCopy& entry : found->second)
                if (entry.type == type && entry.bytes == data)
                    return *std::static_pointer_cast<const LoadedList<Record>>(entry.copy);
    }
    auto copy = std::make_shared<const LoadedList<Record>>(metadata::decodeList<Record>(data, key));
    std::lock_guard lock(m_decodedMutex);
    rememberDecoded(key, DecodedCopy{data, type, copy, nullptr});
    return *copy;
}

namespace {

// Merges one decoded copy into what the copies before it gave.
template <typename Record>
void foldMetadataCopy(VaultMetadataStore::LoadedList<Record>& result,
                      const VaultMetadataStore::LoadedList<Record>& copy)
{
    result.records = mergeRecordsByID(copy.records, result.records, modifiedAtOf<Record>, nameOrder<Record>);
    uniteUnreadable(result.unreadable, copy.unreadable);
    result.problems += copy.problems;
}

} // namespace

template <typename Record>
VaultMetadataStore::LoadedList<Record> VaultMetadataStore::foldedCopy(const QByteArray& data, const QString& key)
{
    const std::type_index type(typeid(Record));
    const auto entryOf = [&]() -> DecodedCopy* {
        if (const auto found = m_decoded.find(key); found != m_decoded.end())
            for (DecodedCopy& entry : found->second)
                if (entry.type == type && entry.bytes == data)
                    return &entry;
        return nullptr;
    };
    {
        std::lock_guard lock(m_decodedMutex);
        if (const DecodedCopy* entry = entryOf(); entry != nullptr && entry->folded)
            return *std::static_pointer_cast<const LoadedList<Record>>(entry->folded);
    }
    auto folded = std::make_shared<LoadedList<Record>>();
    foldMetadataCopy(*folded, decodedCopy<Record>(data, key));
    std::lock_guard lock(m_decodedMutex);
    if (DecodedCopy* entry = entryOf())
        entry->folded = folded;
    return *folded;
}

// --- Lists kept a row per record -----------------------------------------------------------------

namespace {

// Never the same twice, in this process or another, so a reader that remembers a copy by its
// manifest sees every later write of it, even one that was undone and written again.
QByteArray newManifest()
{
    return QByteArrayLiteral(R"({"generation":")") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) +
           QByteArrayLiteral(R"("})");
}

// A record's row is named by its id in capitals, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; set down
// digit by digit, as a change names each row it writes or removes.
QString accountOf(const QUuid& id)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&](std::uint32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *out++ = QLatin1Char(kDigits[(value >> shift) & 0xF]);
    };
    put(id.data1, 8);
    *out++ = QLatin1Char('-');
    put(id.data2, 4);
    *out++ = QLatin1Char('-');
    put(id.data3, 4);
    *out++ = QLatin1Char('-');
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *out++ = QLatin1Char('-');
        put(id.data4[i], 2);
    }
    return text;
}

template <typename Record>
QStringView nameOf(const Record& record)
{
    if constexpr (requires { record.title; })
        return record.title;
    else
        return record.name;
}

// What mergeRecordsByID gives for the list merged into nothing: one record per id, in name
// order (rows come back in the order they were added). `knownOrderedRun`, from a reader that
// checked as it went: no id repeats, and that many records at the front are in name order.
template <typename Record>
QList<Record> inNameOrder(QList<Record> records, std::optional<qsizetype> knownOrderedRun = std::nullopt)
{
    // Ids repeat only in lists some writer merged badly; the usual list is kept as it is, uncopied.
    bool repeated = false;
    if (!knownOrderedRun) {
        QSet<QUuid> ids;
        ids.reserve(records.size());
        for (const Record& entry : std::as_const(records)) {
            if (ids.contains(entry.id)) {
                repeated = true;
                break;
            }
            ids.insert(entry.id);
        }
    }
    QList<Record> entries;
    if (!repeated) {
        entries = std::move(records);
    } else {
        entries.reserve(records.size());
        QHash<QUuid, qsizetype> index;
        index.reserve(records.size());
        for (const Record& entry : std::as_const(records)) {
            const auto found = index.constFind(entry.id);
            if (found == index.constEnd()) {
                index.insert(entry.id, entries.size());
                entries.append(entry);
            } else if (!(entries[*found].modifiedAt > entry.modifiedAt)) {
                entries[*found] = entry;
            }
        }
    }
    // Rows come back in the order they were added, which for a list written whole is name order:
    // the ordered run is left alone and only what follows it is sorted and merged in, which
    // orders exactly as a stable sort of the whole list would.
    const qsizetype run = knownOrderedRun ? *knownOrderedRun
                                          : std::is_sorted_until(std::as_const(entries).begin(),
                                                                 std::as_const(entries).end(), nameOrder<Record>) -
                                                std::as_const(entries).begin();
    if (run != entries.size()) {
        std::stable_sort(entries.begin() + run, entries.end(), nameOrder<Record>);
        std::inplace_merge(entries.begin(), entries.begin() + run, entries.end(), nameOrder<Record>);
    }
    return entries;
}

// Merges one record into a list in name order exactly as mergeRecordsByID would, with a few
// comparisons instead of one per record: the record takes its id's place unless that entry is
// strictly later, and goes where a stable sort of the list with it in that place puts it.
// Answers whether the list changed, and where the record then stands in `placedAt`. With `listed`
// false the id is known to be in no record of the list, and the list is not searched for it.
template <typename Record>
bool mergeOne(QList<Record>& records, const Record& record, bool listed = true, const QString* stored = nullptr,
              qsizetype* placedAt = nullptr)
{
    const qsizetype at = listed ? indexOfId(std::as_const(records), record.id, stored) : -1;
    if (at >= 0) {
        if (records[at].modifiedAt > record.modifiedAt || writesSameText(records[at], record))
            return false;
        // A record whose name still sorts between its neighbours stays where it is: replaced in
        // place, with nothing after it moved.
        if ((at == 0 || !nameOrder(record, std::as_const(records)[at - 1])) &&
            (at + 1 == records.size() || !nameOrder(std::as_const(records)[at + 1], record))) {
            nearerend::own(records);
            records[at] = record;
            if (placedAt)
                *placedAt = at;
            return true;
        }
        nearerend::removeAt(records, at);
    }
    const auto lower = std::lower_bound(records.cbegin(), records.cend(), record, nameOrder<Record>);
    // Mostly no other record bears the name: the one found first already sorts after it, and a
    // second search over the rest is not needed.
    const auto upper = lower == records.cend() || nameOrder(record, *lower)
                           ? lower
                           : std::upper_bound(lower + 1, records.cend(), record, nameOrder<Record>);
    const qsizetype low = lower - records.cbegin();
    const qsizetype high = upper - records.cbegin();
    const qsizetype place = at < 0 ? high : std::clamp(at, low, high);
    nearerend::makeRoomAtBothEnds(records);
    nearerend::insert(records, place, record);
    if (placedAt)
        *placedAt = place;
    return true;
}

} // namespace

template <typename Record>
struct VaultMetadataStore::RowsCopy {
    QByteArray manifest;
    // Per readable row, what is known of its record, without the text.
    QHash<QUuid, RowEntry<Record>> records;
    // The texts of rows that hold no record this version reads: never rewritten or removed.
    QSet<QByteArray> foreignTexts;
    QByteArray unreadableRow;  // as stored; empty when there is none
    LoadedList<Record> loaded; // everything the copy holds, in name order
    // The mark of `loaded`; the mark from which every change is noted in `changes`, each under
    // the mark it made, oldest first.
    std::uint64_t mark = 0;
    std::uint64_t knownFrom = 0;
    std::vector<std::pair<std::uint64_t, QList<QUuid>>> changes;
};

namespace {

// A copy changed in place: the ids it changed are noted under the new mark, and only the last
// kChangesKept changes are kept. Called with the store's lock held.
template <typename Copy>
void noteChangedInPlace(Copy& copy, std::uint64_t mark, QList<QUuid> ids)
{
    copy.mark = mark;
    copy.changes.emplace_back(mark, std::move(ids));
    if (copy.changes.size() > VaultMetadataStore::kChangesKept) {
        copy.knownFrom = copy.changes.front().first;
        copy.changes.erase(copy.changes.begin());
    }
}

} // namespace

// A remembered copy's list, lent for a change made in place: a list nothing else holds is then
// changed without being copied whole. While lent, the copy names no manifest, so a reader on
// another thread reads the stored rows instead; the save that follows remembers the changed
// list, and a change that did nothing gives the list back.
template <typename Copy, typename List>
class LentList {
public:
    LentList(std::shared_ptr<Copy> remembered, const List& list, std::mutex& mutex) : m_mutex(mutex)
    {
        if (!remembered)
            return;
        std::lock_guard lock(m_mutex);
        if (remembered->loaded.records.constData() != list.constData())
            return; // not the same list: nothing to lend
        m_manifest = std::exchange(remembered->manifest, {});
        remembered->loaded.records = {};
        m_copy = std::move(remembered);
    }
    void giveBack(const List& list)
    {
        if (!m_copy)
            return;
        std::lock_guard lock(m_mutex);
        m_copy->loaded.records = list;
        m_copy->manifest = m_manifest;
    }

private:
    std::mutex& m_mutex;
    std::shared_ptr<Copy> m_copy;
    QByteArray m_manifest;
};

template <typename Record>
struct VaultMetadataStore::RowsDelta {
    bool from = false;     // the copy the list was merged from
    QList<Record> changed; // the records that differ from it
    QList<QUuid> removed;  // the ids that leave it
    // Per changed record, where the merge put it in the list written, when known: the list then
    // need not be searched for it.
    QList<qsizetype> changedAt;
};

std::vector<VaultMetadataStore::RememberedRows>::iterator VaultMetadataStore::rowsAt(const QString& key,
                                                                                     bool synchronizable)
{
    return std::find_if(m_rows.begin(), m_rows.end(), [&](const RememberedRows& rows) {
        return rows.synchronizable == synchronizable && rows.key == key;
    });
}

void VaultMetadataStore::putRows(const QString& key, bool synchronizable, std::type_index type,
                                 std::shared_ptr<void> copy)
{
    if (const auto at = rowsAt(key, synchronizable); at != m_rows.end()) {
        at->type = type;
        at->copy = std::move(copy);
        return;
    }
    m_rows.push_back(RememberedRows{key, synchronizable, type, std::move(copy)});
}

void VaultMetadataStore::forgetRows(const QString& key, std::optional<bool> synchronizable)
{
    std::lock_guard lock(m_decodedMutex);
    std::erase_if(m_rows, [&](const RememberedRows& rows) {
        return (!synchronizable || *synchronizable == rows.synchronizable) && rows.key == key;
    });
}

template <typename Record>
std::shared_ptr<VaultMetadataStore::RowsCopy<Record>> VaultMetadataStore::rememberedRows(const QString& key,
                                                                                         bool synchronizable)
{
    std::lock_guard lock(m_decodedMutex);
    const auto found = rowsAt(key, synchronizable);
    if (found == m_rows.end() || found->type != std::type_index(typeid(Record)))
        return nullptr;
    return std::static_pointer_cast<RowsCopy<Record>>(found->copy);
}

template <typename Record>
std::optional<VaultMetadataStore::RowEntry<Record>> VaultMetadataStore::writtenEntry(
    const std::shared_ptr<RowsCopy<Record>>& copy, const QUuid& id)
{
    if (!copy)
        return std::nullopt;
    std::lock_guard lock(m_decodedMutex);
    if (const auto found = copy->records.constFind(id); found != copy->records.constEnd())
        return *found;
    return std::nullopt;
}

namespace {

// A copy's record rows joined into one list text and decoded at once, the way every copy was read
// before its rows were read one by one: a row that holds no record this version reads is kept
// as stored (`foreignTexts`) and reported, and `keep` takes each record that reads.
template <typename Record, typename Copy, typename Keep>
void decodeRowsJoined(Copy* copy, const QList<QByteArray>& rows, const QString& key, const Keep& keep)
{
    qsizetype length = 2;
    for (const QByteArray& row : rows)
        length += row.size() + 1;
    QByteArray text;
    text.reserve(length);
    text.append('[');
    for (const QByteArray& row : rows) {
        if (text.size() > 1)
            text.append(',');
        text.append(row);
    }
    text.append(']');

    VaultMetadataStore::LoadedList<Record>& loaded = copy->loaded;
    try {
        const VaultMetadataStore::LoadedList<Record> decoded = metadata::decodeList<Record>(text, key);
        QSet<qsizetype> unreadable;
        for (const MetadataRecordProblem& problem : decoded.problems)
            unreadable.insert(problem.index);
        qsizetype record = 0;
        qsizetype foreign = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (unreadable.contains(i))
                copy->foreignTexts.insert(elementText(decoded.unreadable.at(foreign++)));
            else
                keep(decoded.records.at(record++), rows[i]);
        }
        loaded.unreadable = decoded.unreadable;
        loaded.problems = decoded.problems;
    } catch (const MetadataLoadError&) {
        // Some row is not JSON at all: each is read alone, and the one that is not stays as stored.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            try {
                const VaultMetadataStore::LoadedList<Record> one =
                    metadata::decodeList<Record>('[' + rows[i] + ']', key);
                if (one.records.size() == 1) {
                    keep(one.records.front(), rows[i]);
                    continue;
                }
                for (const QJsonValue& value : one.unreadable) {
                    copy->foreignTexts.insert(elementText(value));
                    loaded.unreadable.append(value);
                }
                for (MetadataRecordProblem problem : one.problems)
                    loaded.problems.append({problem.key, i, problem.reason});
            } catch (const MetadataLoadError&) {
                loaded.problems.append({key, i, QStringLiteral("the record is not JSON")});
            }
        }
    }
}

} // namespace

template <typename Record>
bool VaultMetadataStore::catchUp(const QString& key, bool synchronizable, const QByteArray& manifest,
                                 RowsCopy<Record>& copy, QList<Record>* held)
{
    QByteArray since;
    {
        std::lock_guard lock(m_decodedMutex);
        // A copy with rows this version cannot read is read whole, where they are sorted out.
        if (copy.manifest.isEmpty() || !copy.foreignTexts.isEmpty() || !copy.unreadableRow.isEmpty() ||
            !copy.loaded.unreadable.isEmpty() || !copy.loaded.problems.isEmpty())
            return false;
        since = copy.manifest;
    }
    const std::optional<QStringList> accounts =
        metadata::rowsChangedSince(manifest, metadata::manifestGeneration(since));
    if (!accounts || accounts->isEmpty())
        return false;
    QList<QUuid> ids;
    ids.reserve(accounts->size());
    for (const QString& account : *accounts) {
        const QUuid id = QUuid::fromString(account);
        if (id.isNull() || accountOf(id) != account)
            return false; // the list's own rows changed
        ids.append(id);
    }

    bool caughtUp = false;
    // Inside a transaction, as every change of a remembered copy is: no write of this store
    // compares with the copy meanwhile.
    readingStore([&] {
        m_keychain->transaction([&] {
            const std::optional<KeychainNamedRows> read = m_keychain->loadNamedRows(key, synchronizable, *accounts);
            if (!read || !metadata::sameGeneration(read->manifest, manifest) || read->rows.size() != ids.size())
                return;
            QList<QByteArray> texts;
            QList<qsizetype> rowOf;
            for (qsizetype i = 0; i < ids.size(); ++i)
                if (read->rows[i]) {
                    texts.append(*read->rows[i]);
                    rowOf.append(i);
                }
            const std::optional<QList<Record>> records =
                metadata::readRecordRows<Record>(texts, [](const QList<Record>&, qsizetype) {});
            if (!records || records->size() != texts.size())
                return;
            for (qsizetype k = 0; k < records->size(); ++k)
                if ((*records)[k].id != ids[rowOf[k]])
                    return;

            std::lock_guard lock(m_decodedMutex);
            if (!metadata::sameGeneration(copy.manifest, since))
                return;
            QList<Record>& list = copy.loaded.records;
            // The caller's copy lets go of the list while it changes, so it changes in place, and
            // holds it again once changed: whatever fails after, the caller holds the copy's list.
            const bool lent = held && held->constData() == list.constData();
            if (lent)
                *held = {};
            for (const QUuid& id : std::as_const(ids))
                if (const auto found = copy.records.constFind(id); found != copy.records.constEnd()) {
                    if (const qsizetype at = indexOfId(std::as_const(list), id, &found->sortName); at >= 0)
                        nearerend::removeAt(list, at);
                    copy.records.erase(found);
                }
            for (const Record& record : *records) {
                // Where a read of every row puts it: after the records its name sorts equal to.
                mergeOne(list, record, false);
                copy.records.insert(record.id, RowEntry<Record>::read(record));
            }
            if (lent)
                *held = list;
            copy.manifest = read->manifest;
            noteChangedInPlace(copy, ++m_marks, ids);
            caughtUp = true;
        });
    });
    return caughtUp;
}

template <typename Record>
std::shared_ptr<VaultMetadataStore::RowsCopy<Record>> VaultMetadataStore::rowsCopy(const QString& key,
                                                                                   const KeychainRowsCopy& manifest,
                                                                                   QList<Record>* held)
{
    if (auto remembered = rememberedRows<Record>(key, manifest.synchronizable); remembered && manifest.manifest) {
        {
            std::lock_guard lock(m_decodedMutex);
            if (metadata::sameGeneration(remembered->manifest, *manifest.manifest))
                return remembered;
        }
        if (catchUp<Record>(key, manifest.synchronizable, *manifest.manifest, *remembered, held))
            return remembered;
    }
    const std::optional<KeychainRowsCopy> stored =
        readingStore([&] { return m_keychain->loadRows(key, manifest.synchronizable); });
    if (!stored || !stored->manifest) {
        forgetRows(key, manifest.synchronizable);
        return nullptr;
    }
    auto copy = std::make_shared<RowsCopy<Record>>();
    copy->manifest = *stored->manifest;

    copy->unreadableRow = stored->unreadableRow.value_or(QByteArray());
    const QList<QByteArray>& rows = stored->rows;

    LoadedList<Record>& loaded = copy->loaded;
    copy->records.reserve(rows.size());
    const auto remember = [&](const Record& record) {
        copy->records.insert(record.id, RowEntry<Record>::read(record));
    };
    const auto keep = [&](const Record& record, const QByteArray&) {
        remember(record);
        loaded.records.append(record);
    };
    // Each row read straight into its record, remembered and its order checked as it is read; a
    // copy with a row that reader leaves is decoded the usual way, whole, so its problems are
    // found and reported as always.
    std::optional<qsizetype> knownOrderedRun;
    qsizetype orderedRun = 0;
    const auto rememberAsRead = [&](const QList<Record>& records, qsizetype i) {
        remember(records[i]);
        if (orderedRun == i && (i == 0 || !nameOrder<Record>(records[i], records[i - 1])))
            orderedRun = i + 1;
    };
    if (std::optional<QList<Record>> read = metadata::readRecordRows<Record>(rows, rememberAsRead)) {
        loaded.records = *std::move(read);
        // One entry per record remembered means no id came twice.
        if (copy->records.size() == loaded.records.size())
            knownOrderedRun = orderedRun;
    } else {
        copy->records.clear();
        loaded.records.reserve(rows.size());
        decodeRowsJoined<Record>(copy.get(), rows, key, keep);
    }
    if (!copy->unreadableRow.isEmpty()) {
        // Records an earlier version could not read; this one may. They may repeat an id or
        // break the order, so the list is checked whole.
        knownOrderedRun.reset();
        const LoadedList<Record> kept = metadata::decodeList<Record>(copy->unreadableRow, key);
        loaded.records += kept.records;
        for (const QJsonValue& value : kept.unreadable)
            loaded.unreadable.append(value);
        for (const MetadataRecordProblem& problem : kept.problems)
            loaded.problems.append({problem.key, rows.size() + problem.index, problem.reason});
    }
    loaded.records = inNameOrder(std::move(loaded.records), knownOrderedRun);

    std::lock_guard lock(m_decodedMutex);
    copy->mark = copy->knownFrom = ++m_marks;
    putRows(key, manifest.synchronizable, std::type_index(typeid(Record)), copy);
    return copy;
}

template <typename Record>
VaultMetadataStore::LoadedList<Record> VaultMetadataStore::loadRowsList(const QString& key, ListOrigin* origin,
                                                                        QList<Record>* held)
{
    struct Read {
        LoadedList<Record> result;
        ListOrigin origin;
        bool anyData = false;
        QList<bool> emptyTargets; // copies the setting writes that hold nothing and could be read
    };
    const auto read = [&] {
        Read r;
        const QList<KeychainRowsCopy> manifests = readManifests(key);
        const QList<KeychainDataCandidate> candidates = readCandidates(key);
        int sources = 0;
        std::optional<bool> rowsSource;
        const auto fold = [&](const LoadedList<Record>& copy) {
            if (sources++ == 0)
                r.result = copy;
            else
                foldMetadataCopy(r.result, copy);
        };
        for (const KeychainRowsCopy& manifest : manifests) {
            qsizetype blob = -1;
            for (qsizetype i = 0; i < candidates.size(); ++i)
                if (candidates[i].synchronizable == manifest.synchronizable)
                    blob = i;
            const bool hasBlob = blob >= 0 && candidates[blob].data;
            if (hasBlob) {
                r.origin.blobCopies.append(manifest.synchronizable);
                if (!isRepeatOfEarlierCopy(candidates, blob))
                    fold(sources == 0 ? foldedCopy<Record>(*candidates[blob].data, key)
                                      : decodedCopy<Record>(*candidates[blob].data, key));
            }
            std::shared_ptr<RowsCopy<Record>> rows;
            if (manifest.manifest)
                rows = rowsCopy<Record>(key, manifest, held);
            else
                forgetRows(key, manifest.synchronizable);
            if (rows) {
                LoadedList<Record> loaded;
                {
                    std::lock_guard lock(m_decodedMutex);
                    loaded = rows->loaded;
                }
                fold(loaded);
                rowsSource = manifest.synchronizable;
            }
            r.anyData = r.anyData || hasBlob || rows;
            const bool available = manifest.isAvailable && (blob < 0 || candidates[blob].isAvailable);
            if (manifest.isWriteTarget && available && !hasBlob && !rows)
                r.emptyTargets.append(manifest.synchronizable);
        }
        if (sources == 1 && rowsSource)
            r.origin.rowsCopy = rowsSource;
        return r;
    };

    Read loaded = read();
    if (loaded.anyData && !loaded.emptyTargets.isEmpty()) {
        // Read again under the transaction, so the repair never writes a view older than
        // another process's save; it fills only the copies that hold nothing.
        try {
            m_keychain->transaction([&] {
                loaded = read();
                if (!loaded.anyData || loaded.emptyTargets.isEmpty())
                    return;
                try {
                    storeRows<Record>(
                        key, loaded.result.records, loaded.result.unreadable, nullptr, loaded.origin.blobCopies,
                        [&](bool synchronizable) { return loaded.emptyTargets.contains(synchronizable); });
                } catch (const Error&) {
                    // A repair that fails never fails the load.
                }
            });
        } catch (const KeychainError&) {
            // No transaction now: the load keeps what it read, and a later load repairs.
        }
    }
    if (!loaded.anyData) {
        if (origin)
            *origin = {};
        return {};
    }
    report(loaded.result.problems);
    if (origin)
        *origin = loaded.origin;
    return loaded.result;
}

template <typename Record>
void VaultMetadataStore::storeRows(const QString& key, QList<Record> records, const QJsonArray& unreadable,
                                   const RowsDelta<Record>* delta, const QList<bool>& blobCopies,
                                   const std::function<bool(bool)>& writesCopy)
{
    using Entry = RowEntry<Record>;
    struct Pending {
        std::shared_ptr<RowsCopy<Record>> state;
        bool whole = false; // every record was compared, not only the delta's
        QList<std::pair<QUuid, Entry>> put;
        // Per record put, the name it sorts by as given, under which the list holds it.
        QList<QString> putNames;
        QList<QUuid> removed;
        QByteArray unreadableRow;
        QByteArray manifest;
    };
    std::map<bool, Pending> pending;
    QList<bool> written;
    try {
        written = m_keychain->saveRows(key, [&](bool synchronizable) -> std::optional<KeychainRowChanges> {
            if (writesCopy && !writesCopy(synchronizable))
                return std::nullopt;
            Pending p;
            p.state = rememberedRows<Record>(key, synchronizable);
            KeychainRowChanges changes;
            changes.replacesBlob = blobCopies.contains(synchronizable);
            const auto consider = [&](const Record& record) {
                const RecordStamp stamp = stampOf(record);
                bool standing = false;
                if (p.state)
                    if (const auto found = p.state->records.constFind(record.id);
                        found != p.state->records.constEnd()) {
                        if (found->stamp == stamp)
                            return;
                        standing = true;
                    }
                auto [text, back] = writtenText(record);
                changes.written.append(KeychainRow{accountOf(record.id), std::move(text), standing});
                p.put.append({record.id, RowEntry<Record>::written(record, stamp, std::move(back))});
                p.putNames.append(sortNameOf(record));
            };
            const auto remove = [&](const QUuid& id) {
                p.removed.append(id);
                changes.removed.append(accountOf(id));
            };
            if (p.state && delta && delta->from == synchronizable) {
                for (const Record& record : delta->changed)
                    consider(record);
                for (const QUuid& id : delta->removed)
                    if (p.state->records.contains(id))
                        remove(id);
            } else {
                p.whole = true;
                QSet<QUuid> listed;
                listed.reserve(records.size());
                for (const Record& record : records) {
                    listed.insert(record.id);
                    consider(record);
                }
                if (p.state)
                    for (auto it = p.state->records.cbegin(); it != p.state->records.cend(); ++it)
                        if (!listed.contains(it.key()))
                            remove(it.key());
            }
            // Unreadable records kept in rows of their own stay there; the rest share one row.
            QJsonArray shared;
            for (const QJsonValue& value : unreadable)
                if (!p.state || !p.state->foreignTexts.contains(elementText(value)))
                    shared.append(value);
            p.unreadableRow = shared.isEmpty() ? QByteArray() : QJsonDocument(shared).toJson(QJsonDocument::Compact);
            if (p.unreadableRow != (p.state ? p.state->unreadableRow : QByteArray())) {
                const QString account = QString::fromLatin1(SecurityVaultMetadataKeychainStore::kUnreadableAccount);
                if (p.unreadableRow.isEmpty())
                    changes.removed.append(account);
                else
                    changes.written.append(
                        KeychainRow{account, p.unreadableRow, p.state && !p.state->unreadableRow.isEmpty()});
            }
            if (p.state && changes.written.isEmpty() && changes.removed.isEmpty() && !changes.replacesBlob)
                return std::nullopt;
            p.manifest = changes.manifest = newManifest();
            pending.insert_or_assign(synchronizable, std::move(p));
            return changes;
        });
    } catch (...) {
        // Which rows now stand is unknown; the next load reads them afresh.
        forgetRows(key);
        throw;
    }

    // Each copy written is remembered as it now stands, so the next load of it reads one row.
    std::size_t left = pending.size();
    for (auto& [synchronizable, p] : pending) {
        const bool last = --left == 0;
        if (!written.contains(synchronizable)) {
            forgetRows(key, synchronizable);
            continue;
        }
        std::lock_guard lock(m_decodedMutex);
        std::shared_ptr<RowsCopy<Record>> state = p.state;
        if (!state || p.whole) {
            auto fresh = std::make_shared<RowsCopy<Record>>();
            if (state) {
                fresh->records = state->records;
                fresh->foreignTexts = state->foreignTexts;
                fresh->loaded.problems = state->loaded.problems;
            }
            state = fresh;
            state->mark = state->knownFrom = ++m_marks;
        } else {
            // Changed in place from the list it remembered: what changed is noted under a new mark.
            QList<QUuid> changed;
            changed.reserve(p.put.size() + p.removed.size());
            for (const auto& [id, entry] : p.put)
                changed.append(id);
            changed += p.removed;
            noteChangedInPlace(*state, ++m_marks, std::move(changed));
        }
        for (const QUuid& id : p.removed)
            state->records.remove(id);
        for (const auto& [id, entry] : p.put)
            state->records.insert(id, entry);
        state->manifest = p.manifest;
        state->unreadableRow = p.unreadableRow;
        // What a load of the copy now gives: the records as their texts read back.
        // The last copy takes the list itself, so a read-back record changes it in place.
        QList<Record> loaded = last ? std::move(records) : records;
        bool readsBack = true;
        // A row's record stands in the list as given (its stamp is the given record's), unless
        // its text reads back as another.
        const auto readBack = [&](qsizetype index, const RowEntry<Record>& entry) {
            if (!entry.readsBack)
                readsBack = false;
            else if (entry.readBackApart && !writesSameText(*entry.readBackApart, std::as_const(loaded)[index]))
                loaded[index] = *entry.readBackApart;
        };
        if (p.whole) {
            for (qsizetype i = 0; i < loaded.size() && readsBack; ++i)
                if (const auto found = state->records.constFind(loaded[i].id); found != state->records.constEnd())
                    readBack(i, *found);
        } else {
            for (qsizetype k = 0; k < p.put.size(); ++k) {
                const auto& [id, entry] = p.put[k];
                // The list holds the record as given: one that reads back the same is not looked for.
                if (entry.readsBack && !entry.readBackApart)
                    continue;
                // Where the merge put it, or found among the records of its given name, not by a
                // walk over the list.
                qsizetype at = -1;
                for (qsizetype j = 0; delta && j < delta->changed.size() && j < delta->changedAt.size(); ++j) {
                    const qsizetype placed = delta->changedAt[j];
                    if (delta->changed[j].id == id && placed >= 0 && placed < loaded.size() &&
                        std::as_const(loaded)[placed].id == id)
                        at = placed;
                }
                if (at < 0)
                    at = indexOfId(std::as_const(loaded), id, &p.putNames[k]);
                if (at >= 0 && readsBack)
                    readBack(at, entry);
            }
        }
        if (!readsBack) {
            if (const auto at = rowsAt(key, synchronizable); at != m_rows.end())
                m_rows.erase(at);
            continue;
        }
        state->loaded.records = std::move(loaded);
        state->loaded.unreadable = unreadable;
        putRows(key, synchronizable, std::type_index(typeid(Record)), state);
    }
}

template <typename Record>
VaultMetadataStore::LoadedList<Record> VaultMetadataStore::loadMergedMetadataArray(const QString& key)
{
    const auto merge = [&](const QList<KeychainDataCandidate>& candidates) {
        LoadedList<Record> result;
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const KeychainDataCandidate& candidate = candidates[i];
            if (!candidate.data || isRepeatOfEarlierCopy(candidates, i))
                continue;
            if (result.records.isEmpty() && result.unreadable.isEmpty() && result.problems.isEmpty())
                result = foldedCopy<Record>(*candidate.data, key);
            else
                foldMetadataCopy(result, decodedCopy<Record>(*candidate.data, key));
        }
        return result;
    };

    QList<KeychainDataCandidate> candidates = readCandidates(key);
    if (!anyData(candidates))
        return {};
    LoadedList<Record> result = merge(candidates);
    if (hasEmptyWriteTarget(candidates)) {
        repair(key, [&]() -> std::optional<QByteArray> {
            candidates = readCandidates(key);
            if (!anyData(candidates)) {
                result = {};
                return std::nullopt;
            }
            result = merge(candidates);
            if (!hasEmptyWriteTarget(candidates))
                return std::nullopt;
            return encodeList(result.records, result.unreadable);
        });
    }
    report(result.problems);
    return result;
}

template <typename Tombstone>
VaultMetadataStore::LoadedList<Tombstone> VaultMetadataStore::loadMergedTombstones(const QString& key)
{
    // The merged list, and whether some copy the setting writes holds a different set of dates.
    const auto mergeAfresh = [&](const QList<KeychainDataCandidate>& candidates) {
        LoadedList<Tombstone> result;
        QList<QHash<QUuid, QDateTime>> writeTargetDates;
        for (const KeychainDataCandidate& candidate : candidates) {
            if (!candidate.data)
                continue;
            LoadedList<Tombstone> copy = decodedCopy<Tombstone>(*candidate.data, key);
            if (candidate.isWriteTarget)
                writeTargetDates.append(datesOf(copy.records));
            result.records =
                mergeRecordsByID(copy.records, result.records, deletedAtOf<Tombstone>, deletionOrder<Tombstone>);
            uniteUnreadable(result.unreadable, copy.unreadable);
            result.problems += copy.problems;
        }
        const QHash<QUuid, QDateTime> merged = datesOf(result.records);
        const bool differs = std::any_of(writeTargetDates.begin(), writeTargetDates.end(),
                                         [&](const QHash<QUuid, QDateTime>& dates) { return dates != merged; });
        return std::pair{result, differs || hasEmptyWriteTarget(candidates)};
    };
    // The merge is a function of the copies alone: copies read byte for byte as last time, with
    // the same write targets, give what they gave then.
    const auto merge = [&](const QList<KeychainDataCandidate>& candidates) {
        {
            std::lock_guard lock(m_decodedMutex);
            if (const auto found = m_mergedTombstones.find(key);
                found != m_mergedTombstones.end() && found->second.type == std::type_index(typeid(Tombstone)) &&
                found->second.candidates == candidates)
                return std::pair{*std::static_pointer_cast<const LoadedList<Tombstone>>(found->second.merged),
                                 found->second.repairs};
        }
        auto merged = mergeAfresh(candidates);
        std::lock_guard lock(m_decodedMutex);
        m_mergedTombstones.insert_or_assign(
            key, MergedTombstones{candidates, std::type_index(typeid(Tombstone)),
                                  std::make_shared<const LoadedList<Tombstone>>(merged.first), merged.second});
        return merged;
    };

    QList<KeychainDataCandidate> candidates = readCandidates(key);
    if (!anyData(candidates))
        return {};
    auto first = merge(candidates);
    LoadedList<Tombstone> result = std::move(first.first);
    if (first.second) {
        repair(key, [&]() -> std::optional<QByteArray> {
            candidates = readCandidates(key);
            if (!anyData(candidates)) {
                result = {};
                return std::nullopt;
            }
            auto again = merge(candidates);
            result = std::move(again.first);
            if (!again.second)
                return std::nullopt;
            return encodeList(result.records, result.unreadable);
        });
    }
    report(result.problems);
    return result;
}

template <typename Record, typename Tombstone>
VaultMetadataStore::LoadedList<Record> VaultMetadataStore::loadKind(const QString& listKey, const QString& tombstoneKey,
                                                                    ListOrigin* origin, QList<Record>* held)
{
    ListOrigin read;
    LoadedList<Record> list =
        m_keychain->keepsRows() ? loadRowsList<Record>(listKey, &read, held) : loadMergedMetadataArray<Record>(listKey);
    if (origin)
        *origin = read;
    const LoadedList<Tombstone> tombstones = loadMergedTombstones<Tombstone>(tombstoneKey);
    if (tombstones.records.isEmpty())
        return list;
    // A list that is one copy's rows, each id once, holds a record of an id exactly when the
    // copy has a row of it: when no tombstone names such an id, nothing is hidden, and the
    // records need not be looked at one by one.
    if (read.rowsCopy) {
        if (const auto rows = rememberedRows<Record>(listKey, *read.rowsCopy)) {
            std::lock_guard lock(m_decodedMutex);
            if (rows->loaded.records.constData() == list.records.constData() &&
                rows->records.size() == list.records.size() &&
                std::none_of(tombstones.records.cbegin(), tombstones.records.cend(),
                             [&](const Tombstone& tombstone) { return rows->records.contains(tombstone.id); }))
                return list;
        }
    }
    QHash<QUuid, QDateTime> deletedAt;
    for (const Tombstone& tombstone : tombstones.records)
        deletedAt.insert(tombstone.id, tombstone.deletedAt);
    // An entry survives its tombstone only when modified strictly after the deletion.
    const auto hidden = [&](const Record& record) {
        const auto found = deletedAt.constFind(record.id);
        return found != deletedAt.constEnd() && !(record.modifiedAt > *found);
    };
    QList<QUuid> hiddenIds;
    for (const Record& record : std::as_const(list.records))
        if (hidden(record))
            hiddenIds.append(record.id);
    if (!hiddenIds.isEmpty())
        list.records.removeIf(hidden);
    if (origin)
        origin->hidden = std::move(hiddenIds);
    return list;
}

template <typename Record, typename Tombstone>
void VaultMetadataStore::mergeSaveKind(const QList<Record>& records, const QString& listKey,
                                       const QString& tombstoneKey)
{
    m_keychain->transaction([&] {
        ListOrigin origin;
        LoadedList<Record> stored = loadKind<Record, Tombstone>(listKey, tombstoneKey, &origin);
        if (!m_keychain->keepsRows()) {
            const QList<Record> merged =
                mergeRecordsByID(records, stored.records, modifiedAtOf<Record>, nameOrder<Record>);
            store(encode(merged, stored.unreadable, listKey), listKey);
            return;
        }
        // One record into a list read from one copy's rows: merged in place, and only the
        // record and the rows the tombstones hide are written.
        if (origin.rowsCopy && records.size() <= 1) {
            RowsDelta<Record> delta{*origin.rowsCopy, {}, origin.hidden, {}};
            QList<Record> merged = std::move(stored.records);
            const auto remembered = rememberedRows<Record>(listKey, *origin.rowsCopy);
            const bool fromRowsAlone = remembered && [&] {
                std::lock_guard lock(m_decodedMutex);
                return remembered->unreadableRow.isEmpty();
            }();
            LentList lent(remembered, merged, m_decodedMutex);
            for (const Record& record : records) {
                // Every record of a list read from rows alone has a row of its id: an id with none
                // (a new item) is in no record, so the list need not be searched for it.
                const auto entry = writtenEntry(remembered, record.id);
                const bool mayBeListed = !fromRowsAlone || entry;
                qsizetype placedAt = -1;
                if (mergeOne(merged, record, mayBeListed, entry ? &entry->sortName : nullptr, &placedAt)) {
                    delta.changed.append(record);
                    // Only the last merge's place is sure to stand: an earlier one may move.
                    delta.changedAt.fill(-1);
                    delta.changedAt.append(placedAt);
                }
            }
            if (delta.changed.isEmpty())
                lent.giveBack(merged);
            storeRows(listKey, std::move(merged), stored.unreadable, &delta, origin.blobCopies);
            return;
        }
        storeRows<Record>(listKey, mergeRecordsByID(records, stored.records, modifiedAtOf<Record>, nameOrder<Record>),
                          stored.unreadable, nullptr, origin.blobCopies);
    });
}

template <typename Record, typename Tombstone>
QHash<QUuid, QDateTime> VaultMetadataStore::removeFromKind(const QSet<QUuid>& ids, const QString& listKey,
                                                           const QString& tombstoneKey)
{
    QHash<QUuid, QDateTime> removed;
    m_keychain->transaction([&] {
        ListOrigin origin;
        LoadedList<Record> stored = loadKind<Record, Tombstone>(listKey, tombstoneKey, &origin);
        QList<Record> kept = std::move(stored.records);
        const auto named = [&](const QUuid& id) { return ids.contains(id); };
        const auto listed = [&](const Record& record) { return named(record.id); };
        if (!m_keychain->keepsRows() || !origin.rowsCopy) {
            removed = latestModifications(kept, named);
            kept.removeIf(listed);
            overwriteKind(kept, listKey);
            return;
        }
        const auto remembered = rememberedRows<Record>(listKey, *origin.rowsCopy);
        LentList lent(remembered, kept, m_decodedMutex);
        // Rows hold one record per id: the one id of a single delete is taken out where it stands.
        qsizetype at = -1;
        if (ids.size() == 1) {
            const auto entry = writtenEntry(remembered, *ids.cbegin());
            at = indexOfId(std::as_const(kept), *ids.cbegin(), entry ? &entry->sortName : nullptr);
        }
        if (at >= 0) {
            removed = {{*ids.cbegin(), std::as_const(kept)[at].modifiedAt}};
            nearerend::removeAt(kept, at);
        } else {
            removed = latestModifications(kept, named);
            if (kept.removeIf(listed) == 0)
                lent.giveBack(kept);
        }
        RowsDelta<Record> delta{*origin.rowsCopy, {}, origin.hidden, {}};
        for (const QUuid& id : ids)
            delta.removed.append(id);
        storeRows(listKey, std::move(kept), stored.unreadable, &delta, origin.blobCopies);
    });
    return removed;
}

template <typename Record>
void VaultMetadataStore::overwriteKind(const QList<Record>& records, const QString& listKey)
{
    m_keychain->transaction([&] {
        // Records this version cannot read are not the caller's to drop: they stay as stored.
        QJsonArray unreadable;
        QList<bool> blobCopies;
        for (const KeychainDataCandidate& candidate : readCandidates(listKey)) {
            if (!candidate.data)
                continue;
            blobCopies.append(candidate.synchronizable);
            try {
                uniteUnreadable(unreadable, decodedCopy<Record>(*candidate.data, listKey).unreadable);
            } catch (const MetadataLoadError&) {
                // A copy that is not a list at all holds no record to keep.
            }
        }
        if (!m_keychain->keepsRows()) {
            store(encode(records, unreadable, listKey), listKey);
            return;
        }
        for (const KeychainRowsCopy& manifest : readManifests(listKey)) {
            if (!manifest.manifest) {
                forgetRows(listKey, manifest.synchronizable);
                continue;
            }
            if (const auto rows = rowsCopy<Record>(listKey, manifest)) {
                std::lock_guard lock(m_decodedMutex);
                uniteUnreadable(unreadable, rows->loaded.unreadable);
            }
        }
        // Rows hold one record per id, so the list is stored as a load would give it back.
        storeRows<Record>(listKey, inNameOrder(records), unreadable, nullptr, blobCopies);
    });
}

template <typename Tombstone>
void VaultMetadataStore::mergeSaveTombstones(const QList<Tombstone>& tombstones, const QString& key)
{
    m_keychain->transaction([&] {
        const LoadedList<Tombstone> stored = loadMergedTombstones<Tombstone>(key);
        const QList<Tombstone> merged =
            mergeRecordsByID(tombstones, stored.records, deletedAtOf<Tombstone>, deletionOrder<Tombstone>);
        store(encode(merged, stored.unreadable, key), key);
    });
}

template <typename Record>
std::optional<std::uint64_t> VaultMetadataStore::markOf(const QString& key, const QList<Record>& records)
{
    for (const bool synchronizable : {true, false}) {
        const auto copy = rememberedRows<Record>(key, synchronizable);
        if (!copy)
            continue;
        std::lock_guard lock(m_decodedMutex);
        // The very list, not an equal one: a list is changed in place only while no one else holds it.
        if (!copy->manifest.isEmpty() && copy->loaded.records.size() == records.size() &&
            copy->loaded.records.constData() == records.constData())
            return copy->mark;
    }
    return std::nullopt;
}

// In the very list a copy's rows last gave, a record stands among those of the name its row was
// last written with: a few comparisons find it. Any other list, or an id without a row, is walked.
template <typename Record>
qsizetype VaultMetadataStore::positionIn(const QString& key, const QList<Record>& records, const QUuid& id)
{
    for (const bool synchronizable : {true, false}) {
        const auto copy = rememberedRows<Record>(key, synchronizable);
        if (!copy)
            continue;
        std::optional<QString> named;
        {
            std::lock_guard lock(m_decodedMutex);
            if (copy->loaded.records.size() != records.size() ||
                copy->loaded.records.constData() != records.constData())
                continue;
            if (const auto entry = copy->records.constFind(id); entry != copy->records.constEnd())
                named = entry->sortName;
        }
        if (named)
            return indexOfId(records, id, &*named);
        break;
    }
    return indexOfId(records, id);
}

qsizetype VaultMetadataStore::positionOf(const QList<PasswordMetadata>& records, const QUuid& id)
{
    return positionIn(keyText(kPasswordsKey), records, id);
}
qsizetype VaultMetadataStore::positionOf(const QList<APIKeyMetadata>& records, const QUuid& id)
{
    return positionIn(keyText(kAPIKeysKey), records, id);
}
qsizetype VaultMetadataStore::positionOf(const QList<CertificateMetadata>& records, const QUuid& id)
{
    return positionIn(keyText(kCertificatesKey), records, id);
}
qsizetype VaultMetadataStore::positionOf(const QList<SecureNoteMetadata>& records, const QUuid& id)
{
    return positionIn(keyText(kNotesKey), records, id);
}
qsizetype VaultMetadataStore::positionOf(const QList<SSHKeyMetadata>& records, const QUuid& id)
{
    return positionIn(keyText(kSSHKeysKey), records, id);
}

template <typename Record>
std::optional<QList<QUuid>> VaultMetadataStore::changesOf(const QString& key, std::uint64_t from, std::uint64_t to)
{
    for (const bool synchronizable : {true, false}) {
        const auto copy = rememberedRows<Record>(key, synchronizable);
        if (!copy)
            continue;
        std::lock_guard lock(m_decodedMutex);
        if (copy->mark != to)
            continue;
        if (from < copy->knownFrom || from > to)
            return std::nullopt;
        QList<QUuid> ids;
        for (const auto& [mark, changed] : copy->changes)
            if (mark > from)
                ids += changed;
        return ids;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> VaultMetadataStore::listMark(const QList<PasswordMetadata>& records)
{
    return markOf(keyText(kPasswordsKey), records);
}

std::optional<std::uint64_t> VaultMetadataStore::listMark(const QList<APIKeyMetadata>& records)
{
    return markOf(keyText(kAPIKeysKey), records);
}

std::optional<std::uint64_t> VaultMetadataStore::listMark(const QList<CertificateMetadata>& records)
{
    return markOf(keyText(kCertificatesKey), records);
}

std::optional<std::uint64_t> VaultMetadataStore::listMark(const QList<SecureNoteMetadata>& records)
{
    return markOf(keyText(kNotesKey), records);
}

std::optional<std::uint64_t> VaultMetadataStore::listMark(const QList<SSHKeyMetadata>& records)
{
    return markOf(keyText(kSSHKeysKey), records);
}

std::optional<QList<QUuid>> VaultMetadataStore::changedBetween(VaultItemType kind, std::uint64_t from, std::uint64_t to)
{
    switch (kind) {
    case VaultItemType::password:
        return changesOf<PasswordMetadata>(keyText(kPasswordsKey), from, to);
    case VaultItemType::apiKey:
        return changesOf<APIKeyMetadata>(keyText(kAPIKeysKey), from, to);
    case VaultItemType::certificate:
        return changesOf<CertificateMetadata>(keyText(kCertificatesKey), from, to);
    case VaultItemType::secureNote:
        return changesOf<SecureNoteMetadata>(keyText(kNotesKey), from, to);
    case VaultItemType::sshKey:
        return changesOf<SSHKeyMetadata>(keyText(kSSHKeysKey), from, to);
    }
    return std::nullopt;
}

// --- Per kind --------------------------------------------------------------------------------

QList<PasswordMetadata> VaultMetadataStore::loadPasswords(QList<PasswordMetadata>* held)
{
    return loadKind<PasswordMetadata, PasswordDeletionTombstone>(keyText(kPasswordsKey),
                                                                 keyText(kPasswordTombstonesKey), nullptr, held)
        .records;
}
void VaultMetadataStore::savePasswords(const QList<PasswordMetadata>& records)
{
    mergeSaveKind<PasswordMetadata, PasswordDeletionTombstone>(records, keyText(kPasswordsKey),
                                                               keyText(kPasswordTombstonesKey));
}
void VaultMetadataStore::writePasswords(const QList<PasswordMetadata>& records)
{
    overwriteKind(records, keyText(kPasswordsKey));
}
QList<PasswordDeletionTombstone> VaultMetadataStore::loadPasswordTombstones()
{
    return loadMergedTombstones<PasswordDeletionTombstone>(keyText(kPasswordTombstonesKey)).records;
}
void VaultMetadataStore::savePasswordTombstones(const QList<PasswordDeletionTombstone>& tombstones)
{
    mergeSaveTombstones(tombstones, keyText(kPasswordTombstonesKey));
}

QList<APIKeyMetadata> VaultMetadataStore::loadAPIKeys(QList<APIKeyMetadata>* held)
{
    return loadKind<APIKeyMetadata, APIKeyDeletionTombstone>(keyText(kAPIKeysKey), keyText(kAPIKeyTombstonesKey),
                                                             nullptr, held)
        .records;
}
void VaultMetadataStore::saveAPIKeys(const QList<APIKeyMetadata>& records)
{
    mergeSaveKind<APIKeyMetadata, APIKeyDeletionTombstone>(records, keyText(kAPIKeysKey),
                                                           keyText(kAPIKeyTombstonesKey));
}
void VaultMetadataStore::writeAPIKeys(const QList<APIKeyMetadata>& records)
{
    overwriteKind(records, keyText(kAPIKeysKey));
}
QList<APIKeyDeletionTombstone> VaultMetadataStore::loadAPIKeyTombstones()
{
    return loadMergedTombstones<APIKeyDeletionTombstone>(keyText(kAPIKeyTombstonesKey)).records;
}
void VaultMetadataStore::saveAPIKeyTombstones(const QList<APIKeyDeletionTombstone>& tombstones)
{
    mergeSaveTombstones(tombstones, keyText(kAPIKeyTombstonesKey));
}

QList<CertificateMetadata> VaultMetadataStore::loadCertificates(QList<CertificateMetadata>* held)
{
    return loadKind<CertificateMetadata, CertificateDeletionTombstone>(
               keyText(kCertificatesKey), keyText(kCertificateTombstonesKey), nullptr, held)
        .records;
}
void VaultMetadataStore::saveCertificates(const QList<CertificateMetadata>& records)
{
    mergeSaveKind<CertificateMetadata, CertificateDeletionTombstone>(records, keyText(kCertificatesKey),
                                                                     keyText(kCertificateTombstonesKey));
}
void VaultMetadataStore::writeCertificates(const QList<CertificateMetadata>& records)
{
    overwriteKind(records, keyText(kCertificatesKey));
}
QList<CertificateDeletionTombstone> VaultMetadataStore::loadCertificateTombstones()
{
    return loadMergedTombstones<CertificateDeletionTombstone>(keyText(kCertificateTombstonesKey)).records;
}
void VaultMetadataStore::saveCertificateTombstones(const QList<CertificateDeletionTombstone>& tombstones)
{
    mergeSaveTombstones(tombstones, keyText(kCertificateTombstonesKey));
}

QList<SecureNoteMetadata> VaultMetadataStore::loadNotes(QList<SecureNoteMetadata>* held)
{
    return loadKind<SecureNoteMetadata, NoteDeletionTombstone>(keyText(kNotesKey), keyText(kNoteTombstonesKey), nullptr,
                                                               held)
        .records;
}
void VaultMetadataStore::saveNotes(const QList<SecureNoteMetadata>& records)
{
    mergeSaveKind<SecureNoteMetadata, NoteDeletionTombstone>(records, keyText(kNotesKey), keyText(kNoteTombstonesKey));
}
void VaultMetadataStore::writeNotes(const QList<SecureNoteMetadata>& records)
{
    overwriteKind(records, keyText(kNotesKey));
}
QList<NoteDeletionTombstone> VaultMetadataStore::loadNoteTombstones()
{
    return loadMergedTombstones<NoteDeletionTombstone>(keyText(kNoteTombstonesKey)).records;
}
void VaultMetadataStore::saveNoteTombstones(const QList<NoteDeletionTombstone>& tombstones)
{
    mergeSaveTombstones(tombstones, keyText(kNoteTombstonesKey));
}

QList<SSHKeyMetadata> VaultMetadataStore::loadSSHKeys(QList<SSHKeyMetadata>* held)
{
    return loadKind<SSHKeyMetadata, SSHKeyDeletionTombstone>(keyText(kSSHKeysKey), keyText(kSSHKeyTombstonesKey),
                                                             nullptr, held)
        .records;
}
void VaultMetadataStore::saveSSHKeys(const QList<SSHKeyMetadata>& records)
{
    mergeSaveKind<SSHKeyMetadata, SSHKeyDeletionTombstone>(records, keyText(kSSHKeysKey),
                                                           keyText(kSSHKeyTombstonesKey));
}
void VaultMetadataStore::writeSSHKeys(const QList<SSHKeyMetadata>& records)
{
    overwriteKind(records, keyText(kSSHKeysKey));
}
QList<SSHKeyDeletionTombstone> VaultMetadataStore::loadSSHKeyTombstones()
{
    return loadMergedTombstones<SSHKeyDeletionTombstone>(keyText(kSSHKeyTombstonesKey)).records;
}
void VaultMetadataStore::saveSSHKeyTombstones(const QList<SSHKeyDeletionTombstone>& tombstones)
{
    mergeSaveTombstones(tombstones, keyText(kSSHKeyTombstonesKey));
}

QHash<QUuid, QDateTime> VaultMetadataStore::removeRecords(VaultItemType kind, const QSet<QUuid>& ids)
{
    switch (kind) {
    case VaultItemType::password:
        return removeFromKind<PasswordMetadata, PasswordDeletionTombstone>(ids, keyText(kPasswordsKey),
                                                                           keyText(kPasswordTombstonesKey));
    case VaultItemType::apiKey:
        return removeFromKind<APIKeyMetadata, APIKeyDeletionTombstone>(ids, keyText(kAPIKeysKey),
                                                                       keyText(kAPIKeyTombstonesKey));
    case VaultItemType::certificate:
        return removeFromKind<CertificateMetadata, CertificateDeletionTombstone>(ids, keyText(kCertificatesKey),
                                                                                 keyText(kCertificateTombstonesKey));
    case VaultItemType::secureNote:
        return removeFromKind<SecureNoteMetadata, NoteDeletionTombstone>(ids, keyText(kNotesKey),
                                                                         keyText(kNoteTombstonesKey));
    case VaultItemType::sshKey:
        return removeFromKind<SSHKeyMetadata, SSHKeyDeletionTombstone>(ids, keyText(kSSHKeysKey),
                                                                       keyText(kSSHKeyTombstonesKey));
    }
    return {};
}

// --- Folders ---------------------------------------------------------------------------------

VaultFolderDictionary VaultMetadataStore::loadFolders()
{
    const QList<KeychainDataCandidate> candidates = readCandidates(keyText(kFoldersKey));
    if (!anyData(candidates))
        return {};
    VaultFolderDictionary folders;
    for (const KeychainDataCandidate& candidate : candidates)
        if (candidate.data)
            folders = mergeFolderDictionaries(parseFolderBlob(*candidate.data), folders);
    return applyFolderStates(folders, loadFolderStates());
}

void VaultMetadataStore::saveFolders(const VaultFolderDictionary& folders)
{
    QJsonObject object;
    const VaultFolderDictionary canonical = normalizeFolderDictionary(folders);
    for (auto it = canonical.constBegin(); it != canonical.constEnd(); ++it)
        object.insert(rawValue(it.key()), json::toJsonArray(it.value()));
    m_keychain->save(QJsonDocument(object).toJson(QJsonDocument::Compact), keyText(kFoldersKey));
}

void VaultMetadataStore::mergeAndSaveFolders(const VaultFolderDictionary& folders)
{
    m_keychain->transaction([&] { saveFolders(mergeFolderDictionaries(folders, loadFolders())); });
}

VaultMetadataStore::LoadedList<VaultFolderState> VaultMetadataStore::loadStates()
{
    const QString key = keyText(kFolderStatesKey);
    LoadedList<VaultFolderState> result;
    for (const KeychainDataCandidate& candidate : readCandidates(key)) {
        if (!candidate.data)
            continue;
        LoadedList<VaultFolderState> copy = metadata::decodeListWithQt<VaultFolderState>(*candidate.data, key);
        result.records = mergeFolderStates(result.records, copy.records);
        uniteUnreadable(result.unreadable, copy.unreadable);
        result.problems += copy.problems;
    }
    report(result.problems);
    return result;
}

QList<VaultFolderState> VaultMetadataStore::loadFolderStates()
{
    return loadStates().records;
}

QMap<VaultItemType, QList<QUuid>> VaultMetadataStore::loadItemOrder()
{
    QMap<VaultItemType, QList<QUuid>> order;
    for (const KeychainDataCandidate& candidate : readCandidates(keyText(kItemOrderKey))) {
        if (!candidate.data)
            continue;
        const QJsonObject object = QJsonDocument::fromJson(*candidate.data).object();
        for (const VaultItemType kind : kAllVaultItemTypes) {
            const QJsonArray ids = object.value(rawValue(kind)).toArray();
            QList<QUuid> list;
            list.reserve(ids.size());
            for (const QJsonValue& id : ids)
                if (const std::optional<QUuid> uuid = json::parseUuid(id.toString()))
                    list.append(*uuid);
            if (!list.isEmpty())
                order.insert(kind, list);
        }
        return order;
    }
    return order;
}

void VaultMetadataStore::saveItemOrder(const QMap<VaultItemType, QList<QUuid>>& order)
{
    QJsonObject object;
    for (auto it = order.constBegin(); it != order.constEnd(); ++it) {
        QJsonArray ids;
        for (const QUuid& id : it.value())
            ids.append(json::uuidText(id));
        object.insert(rawValue(it.key()), ids);
    }
    m_keychain->save(QJsonDocument(object).toJson(QJsonDocument::Compact), keyText(kItemOrderKey));
}

void VaultMetadataStore::saveFolderStates(const QList<VaultFolderState>& states)
{
    m_keychain->transaction([&] {
        const LoadedList<VaultFolderState> stored = loadStates();
        m_keychain->save(encodeList(mergeFolderStates(stored.records, states), stored.unreadable),
                         keyText(kFolderStatesKey));
    });
}

} // namespace kestrow
