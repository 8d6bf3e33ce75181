/*
 * Keeps the account list, the deletion tombstones and the folder list as three JSON blobs in the
 * keychain. Loading accounts or tombstones merges the copies that hold data, and accounts covered
 * by a tombstone are dropped on the way. If a copy is lacking, the load writes the merged result
 * back inside a transaction. Saving accounts, their order or tombstones reads, merges and writes
 * within one transaction, which the nested loads join, so another writer's change is not lost.
 * Folders are simpler: one copy is read and the whole list is replaced.
 */
#include "AuthenticatorData/AccountMetadataStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainMetadataHelpers.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/internal/AccountBlobJson.h"

#include "core/JsonDecoding.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

QString keyText(const char* key)
{
    return QString::fromLatin1(key);
}

// Every failure of a load, in the words a user gets: a keychain status where one is known.
template <typename Load>
auto mappedLoad(Load&& load) -> decltype(load())
{
    // Handlers are tried in order. A MetadataLoadError passes first and unchanged, so a decoding
    // failure is not reworded as an unavailable keychain. Only the code unknown passes on a
    // status.
    try {
        return load();
    } catch (const MetadataLoadError&) {
        throw;
    } catch (const KeychainError& error) {
        if (error.code() == KeychainErrorCode::unknown)
            throw MetadataLoadError::keychainUnavailable(error.status());
        throw MetadataLoadError::keychainUnavailable(std::nullopt);
    } catch (const Error&) {
        throw MetadataLoadError::keychainUnavailable(std::nullopt);
    }
}

template <typename Record>
QList<Record> decodeCopy(const QByteArray& data)
{
    // One copy that cannot be decoded fails the whole read, even when another copy is good.
    // Skipping it would let a repair or save write over data that was not understood.
    try {
        return Record::decodeList(data);
    } catch (const JsonDecodingError& error) {
        throw MetadataLoadError::decodeFailed(accountblob::describe(error));
    }
}

QStringList decodeFolderList(const QByteArray& data)
{
    try {
        QStringList folders;
        // A single element that is not a string rejects the whole list. The error thrown here is
        // caught just below and leaves the function as decodeFailed.
        for (const QJsonValue& value : accountblob::parseArray(data)) {
            if (!value.isString())
                throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QString());
            folders.append(value.toString());
        }
        return folders;
    } catch (const JsonDecodingError& error) {
        if (error.code() == JsonDecodingErrorCode::typeMismatch)
            throw MetadataLoadError::decodeFailed(QStringLiteral("An element of the array is not a string"));
        throw MetadataLoadError::decodeFailed(accountblob::describe(error));
    }
}

QHash<QUuid, QDateTime> datesOf(const QList<AccountDeletionTombstone>& tombstones)
{
    QList<std::pair<QUuid, QDateTime>> pairs;
    pairs.reserve(tombstones.size());
    for (const AccountDeletionTombstone& tombstone : tombstones)
        pairs.append({tombstone.id, tombstone.deletedAt});
    // The map has one date per id and compares without regard to order, which lets readTombstones
    // tell whether two copies say the same.
    QHash<QUuid, QDateTime> dates;
    mergeTombstoneDates(pairs, dates);
    return dates;
}

bool isDeletedBy(const AccountMetadata& record, const QHash<QUuid, QDateTime>& deletions)
{
    const auto found = deletions.constFind(record.id);
    // The negated comparison makes a tie count as deleted: with a deletion at 100, a record last
    // used at 100 goes and one used at 101 stays.
    return found != deletions.constEnd() && !(record.lastUsed > *found);
}

bool lacksCopy(const QList<KeychainDataCandidate>& candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [](const KeychainDataCandidate& candidate) {
        // A copy that could not be looked at is not counted as lacking, and neither is one that a
        // save would not write, such as the synchronizable copy while sync is off.
        return candidate.isWriteTarget && candidate.isAvailable && !candidate.data;
    });
}

bool holdsData(const QList<KeychainDataCandidate>& candidates)
{
    // Guards the repair: on an empty keychain each write target lacks its copy, and without this
    // test a plain load would store an empty list.
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const KeychainDataCandidate& candidate) { return candidate.data.has_value(); });
}

} // namespace

AccountMetadataStore::AccountMetadataStore(std::shared_ptr<AccountMetadataKeychainStoring> keychain, CoreLogger* logger)
    : m_keychain(std::move(keychain)), m_logger(logger ? logger : &CoreLogger::shared())
{}

void AccountMetadataStore::transaction(const std::function<void()>& body)
{
    m_keychain->transaction(body);
}

void AccountMetadataStore::repairQuietly(const std::function<void()>& repair)
{
    try {
        m_keychain->transaction(repair);
    } catch (const Error&) {
        // A repair is a courtesy to the other copy; the load already has its answer.
    }
}

// --- Tombstones ------------------------------------------------------------------------------

QList<AccountDeletionTombstone> AccountMetadataStore::mergeAccountTombstones(
    const QList<AccountDeletionTombstone>& incoming, const QList<AccountDeletionTombstone>& existing)
{
    QList<AccountDeletionTombstone> merged = existing;
    QHash<QUuid, qsizetype> index;
    for (qsizetype i = 0; i < merged.size(); ++i)
        index.insert(merged[i].id, i);
    // For an id on both sides the later deletion wins, and the incoming one on a tie. With 100
    // stored, an incoming 90 is ignored and an incoming 120 replaces it.
    for (const AccountDeletionTombstone& tombstone : incoming) {
        const auto found = index.constFind(tombstone.id);
        if (found == index.constEnd()) {
            index.insert(tombstone.id, merged.size());
            merged.append(tombstone);
        } else if (!(merged[*found].deletedAt > tombstone.deletedAt)) {
            merged[*found] = tombstone;
        }
    }
    // Sorting has to come last, because it invalidates the positions held in index. Being stable,
    // it leaves tombstones with equal dates in the order they were met.
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const AccountDeletionTombstone& a, const AccountDeletionTombstone& b) { return a.deletedAt < b.deletedAt; });
    return merged;
}

AccountMetadataStore::TombstoneState AccountMetadataStore::readTombstones()
{
    const QList<KeychainDataCandidate> candidates = m_keychain->loadCandidates(keyText(kTombstonesKey));
    TombstoneState state;
    QList<QHash<QUuid, QDateTime>> writeTargetDates;
    for (const KeychainDataCandidate& candidate : candidates) {
        if (!candidate.data)
            continue;
        const QList<AccountDeletionTombstone> decoded = decodeCopy<AccountDeletionTombstone>(*candidate.data);
        // Only copies that a save would write are compared later. Otherwise an outdated copy
        // outside its reach would ask for a repair on each load without ever being brought up to
        // date.
        if (candidate.isWriteTarget)
            writeTargetDates.append(datesOf(decoded));
        state.tombstones = mergeAccountTombstones(decoded, state.tombstones);
    }
    const QHash<QUuid, QDateTime> merged = datesOf(state.tombstones);
    // If one copy knows a deletion of account a and the other deletions of a and b, the merged map
    // has both, so the first copy is behind and gets rewritten.
    const bool behind = std::any_of(writeTargetDates.begin(), writeTargetDates.end(),
                                    [&](const QHash<QUuid, QDateTime>& dates) { return dates != merged; });
    state.needsRepair = (lacksCopy(candidates) || behind) && holdsData(candidates);
    return state;
}

QList<AccountDeletionTombstone> AccountMetadataStore::loadTombstonesUnmapped()
{
    TombstoneState state = readTombstones();
    if (state.needsRepair) {
        repairQuietly([&] {
            // The copies are read again inside the transaction, since another writer may have
            // changed or repaired them after the first read; saving the earlier result could undo
            // that.
            TombstoneState current = readTombstones();
            if (current.needsRepair)
                m_keychain->save(AccountDeletionTombstone::encodeList(current.tombstones, QJsonDocument::Compact),
                                 keyText(kTombstonesKey));
            // Assigned last, so that when the save throws, the result of the first read is still
            // there to return.
            state = std::move(current);
        });
    }
    return state.tombstones;
}

QList<AccountDeletionTombstone> AccountMetadataStore::loadTombstones()
{
    return mappedLoad([&] { return loadTombstonesUnmapped(); });
}

void AccountMetadataStore::saveTombstones(const QList<AccountDeletionTombstone>& tombstones)
{
    m_keychain->transaction([&] {
        // The given tombstones are added to the stored ones, so leaving one out of the list does
        // not withdraw that deletion.
        const QList<AccountDeletionTombstone> merged = mergeAccountTombstones(tombstones, loadTombstones());
        m_keychain->save(AccountDeletionTombstone::encodeList(merged, QJsonDocument::Indented),
                         keyText(kTombstonesKey));
    });
}

QList<AccountMetadata> AccountMetadataStore::removeTombstoned(const QList<AccountMetadata>& records)
{
    const QHash<QUuid, QDateTime> deletions = datesOf(loadTombstones());
    QList<AccountMetadata> kept;
    kept.reserve(records.size());
    for (const AccountMetadata& record : records)
        if (!isDeletedBy(record, deletions))
            kept.append(record);
    return kept;
}

// --- Account list ----------------------------------------------------------------------------

AccountMetadataStore::MetadataState AccountMetadataStore::readMetadata()
{
    const QList<KeychainDataCandidate> candidates = m_keychain->loadCandidates(keyText(kMetadataKey));
    // This can itself repair the tombstone blob, so reading the accounts may write to the
    // keychain.
    const QHash<QUuid, QDateTime> deletions = datesOf(loadTombstonesUnmapped());
    MetadataState state;
    // Where the copies disagree the record used last wins (the first copy's on a tie), as in the
    // vault's merge: keeping the first copy read would let an older synchronisable record hide a
    // newer device-only edit and overwrite it at the next save. Records keep the order in which
    // their ids were first met.
    QHash<QUuid, qsizetype> taken;
    for (const KeychainDataCandidate& candidate : candidates) {
        if (!candidate.data)
            continue;
        for (const AccountMetadata& record : decodeCopy<AccountMetadata>(*candidate.data)) {
            // Each copy's record is judged before merging: with a deletion at 100, a copy last
            // used at 90 is dropped while another copy of the same account used at 110 survives.
            if (isDeletedBy(record, deletions))
                continue;
            const auto found = taken.constFind(record.id);
            if (found == taken.constEnd()) {
                taken.insert(record.id, state.records.size());
                state.records.append(record);
            } else if (record.lastUsed > state.records[*found].lastUsed) {
                // The record is replaced whole, not field by field, and keeps its place. With
                // lastUsed 5 in the first copy and 8 in the second, the second copy's record
                // stands where the first one was.
                state.records[*found] = record;
            }
        }
    }
    // Copies that both hold data are never rewritten here, even when they differ.
    state.needsRepair = lacksCopy(candidates) && holdsData(candidates);
    return state;
}

QList<AccountMetadata> AccountMetadataStore::loadMetadataUnmapped()
{
    MetadataState state = readMetadata();
    if (state.needsRepair) {
        repairQuietly([&] {
            // The second read also loads the tombstones anew, so an account deleted in the
            // meantime is not written back by the repair.
            MetadataState current = readMetadata();
            if (current.needsRepair)
                m_keychain->save(AccountMetadata::encodeList(current.records, QJsonDocument::Compact),
                                 keyText(kMetadataKey));
            state = std::move(current);
        });
    }
    return state.records;
}

QList<AccountMetadata> AccountMetadataStore::loadMetadata()
{
    QList<AccountMetadata> records = mappedLoad([&] { return loadMetadataUnmapped(); });
    m_logger->info(QStringLiteral("Loaded metadata from Keychain"));
    return records;
}

void AccountMetadataStore::saveMetadata(const QList<AccountMetadata>& records)
{
    m_keychain->transaction([&] {
        // The merge starts from what is stored, so an account missing from the caller's list
        // stays. Removing one takes a tombstone.
        QList<AccountMetadata> merged = loadMetadata();
        QHash<QUuid, qsizetype> index;
        for (qsizetype i = 0; i < merged.size(); ++i)
            index.insert(merged[i].id, i);
        for (const AccountMetadata& record : records) {
            const auto found = index.constFind(record.id);
            if (found != index.constEnd()) {
                // The caller's record wins here whatever its lastUsed, unlike in readMetadata,
                // where the later one does.
                merged[*found] = record;
            } else {
                // The size before the append is the new record's position. Entering it in the
                // index makes a repeated id in the input overwrite its first entry instead of
                // adding a second.
                index.insert(record.id, merged.size());
                merged.append(record);
            }
        }
        // Tombstones are applied after the merge, so a caller still holding an outdated list
        // cannot bring back a deleted account.
        m_keychain->save(AccountMetadata::encodeList(removeTombstoned(merged), QJsonDocument::Indented),
                         keyText(kMetadataKey));
    });
    m_logger->info(QStringLiteral("Saved metadata to Keychain"));
}

void AccountMetadataStore::saveMetadataOrder(const QList<QUuid>& order)
{
    m_keychain->transaction([&] {
        const QList<AccountMetadata> stored = loadMetadata();
        QHash<QUuid, qsizetype> index;
        for (qsizetype i = 0; i < stored.size(); ++i)
            index.insert(stored[i].id, i);
        QList<AccountMetadata> ordered;
        ordered.reserve(stored.size());
        // Marks stored records already taken. With a, b, c stored and the order c, x, a, c, the
        // unknown x and the second c are skipped, and the result is c, a, b.
        QList<bool> placed(stored.size(), false);
        for (const QUuid& id : order) {
            const auto found = index.constFind(id);
            if (found == index.constEnd() || placed[*found])
                continue;
            placed[*found] = true;
            ordered.append(stored[*found]);
        }
        // Records the order does not mention follow in their stored sequence, so a partial or
        // outdated order loses no account.
        for (qsizetype i = 0; i < stored.size(); ++i)
            if (!placed[i])
                ordered.append(stored[i]);
        m_keychain->save(AccountMetadata::encodeList(ordered, QJsonDocument::Indented), keyText(kMetadataKey));
    });
    m_logger->info(QStringLiteral("Saved metadata to Keychain"));
}

// --- Folders ---------------------------------------------------------------------------------

QStringList AccountMetadataStore::loadFolders()
{
    const std::optional<QByteArray> data = mappedLoad([&]() -> std::optional<QByteArray> {
        // An absent blob has to be caught inside the lambda; further out, mappedLoad would report
        // it as an unavailable keychain.
        try {
            return m_keychain->load(keyText(kFoldersKey));
        } catch (const KeychainError& error) {
            if (error.code() == KeychainErrorCode::itemNotFound)
                return std::nullopt;
            throw;
        }
    });
    if (!data)
        return {};
    // Decoding can stay outside mappedLoad because decodeFolderList already reports bad data as a
    // MetadataLoadError. Paths are normalized on loading as well as on saving, so a list stored in
    // another form is still returned normalized.
    QStringList folders = normalizeFolderPaths(decodeFolderList(*data));
    m_logger->info(QStringLiteral("Loaded account folders from Keychain"));
    return folders;
}

void AccountMetadataStore::saveFolders(const QStringList& folders)
{
    // The given list replaces the stored one without a merge, so a folder left out is gone. Unlike
    // in loadFolders, a keychain failure reaches the caller as it was thrown.
    const QJsonArray array = json::toJsonArray(normalizeFolderPaths(folders));
    m_keychain->save(QJsonDocument(array).toJson(QJsonDocument::Indented), keyText(kFoldersKey));
    m_logger->info(QStringLiteral("Saved account folders to Keychain"));
}

} // namespace kestrow
