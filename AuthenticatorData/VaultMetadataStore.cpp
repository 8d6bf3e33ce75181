#include "AuthenticatorData/VaultMetadataStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainMetadataHelpers.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/internal/MetadataListText.h"

#include "core/JsonDecoding.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <tuple>

namespace kestrow {

namespace {

QString keyText(const char* key) { return QString::fromLatin1(key); }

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

// Every member of a record, for an exact comparison: two records equal in all of them write the
// same JSON text (dates compare as instants, and the text holds the instant in UTC). Unlike the
// records' own equality, texts compare code unit by code unit, so a name changed to another
// Unicode form of itself is written anew. The bindings stop compiling when a member is added, so
// none can be left out.
auto membersOf(const PasswordMetadata& r)
{
    const auto& [id, name, username, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled,
                 isScraped, scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments] = r;
    return std::tie(id, name, username, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled,
                    isScraped, scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments);
}

auto membersOf(const APIKeyMetadata& r)
{
    const auto& [id, name, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped,
                 scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments] = r;
    return std::tie(id, name, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped,
                    scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments);
}

auto membersOf(const CertificateMetadata& r)
{
    const auto& [id, name, expirationDate, issuer, subject, notes, folderPath, createdAt, modifiedAt, isFavorite,
                 isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, environments] = r;
    return std::tie(id, name, expirationDate, issuer, subject, notes, folderPath, createdAt, modifiedAt, isFavorite,
                    isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, environments);
}

auto membersOf(const SecureNoteMetadata& r)
{
    const auto& [id, title, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped, scrapeMachineName,
                 scrapeMachineId, environments] = r;
    return std::tie(id, title, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped,
                    scrapeMachineName, scrapeMachineId, environments);
}

auto membersOf(const SSHKeyMetadata& r)
{
    const auto& [id, name, publicKey, comment, fingerprint, folderPath, createdAt, modifiedAt, isFavorite,
                 isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, keyType, approvalPolicy, boundHosts,
                 environments] = r;
    return std::tie(id, name, publicKey, comment, fingerprint, folderPath, createdAt, modifiedAt, isFavorite,
                    isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, keyType, approvalPolicy, boundHosts,
                    environments);
}

template <VaultItemType Kind>
auto membersOf(const VaultDeletionTombstone<Kind>& r)
{
    const auto& [id, deletedAt] = r;
    return std::tie(id, deletedAt);
}

template <typename Record>
bool writesSameText(const Record& a, const Record& b)
{
    return membersOf(a) == membersOf(b);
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
    const auto failed = [] { return MetadataLoadError::decodeFailed(QStringLiteral("Unable to decode vault folders")); };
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
    : m_keychain(std::move(keychain)), m_reporter(std::move(reporter)),
      m_log(std::make_shared<Logger>("vault.metadata", QStringLiteral("VaultMetadata")))
{
}

QList<KeychainDataCandidate> VaultMetadataStore::readCandidates(const QString& key) const
{
    try {
        return m_keychain->loadCandidates(key);
    } catch (const MetadataLoadError&) {
        throw;
    } catch (const KeychainError& error) {
        throw MetadataLoadError::keychainUnavailable(
            error.code() == KeychainErrorCode::unknown ? std::optional<OSStatus>(error.status()) : std::nullopt);
    } catch (const Error&) {
        throw MetadataLoadError::keychainUnavailable(std::nullopt);
    }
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
    QByteArray text;
    std::optional<Record> readBack;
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
            QByteArray text = elementText(record.toJson());
            std::optional<Record> back = readBackOf<Record>(text);
            entry = std::make_shared<const EncodedRecord<Record>>(EncodedRecord<Record>{record, std::move(text), std::move(back)});
        }
        if (bytes.size() > 1)
            bytes.append(',');
        bytes.append(entry->text);
        if (entry->readBack)
            readBack.records.append(*entry->readBack);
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
void foldMetadataCopy(VaultMetadataStore::LoadedList<Record>& result, const VaultMetadataStore::LoadedList<Record>& copy)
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
    const auto merge = [&](const QList<KeychainDataCandidate>& candidates) {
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
VaultMetadataStore::LoadedList<Record> VaultMetadataStore::loadKind(const QString& listKey,
                                                                     const QString& tombstoneKey)
{
    LoadedList<Record> list = loadMergedMetadataArray<Record>(listKey);
    const LoadedList<Tombstone> tombstones = loadMergedTombstones<Tombstone>(tombstoneKey);
    if (tombstones.records.isEmpty())
        return list;
    QHash<QUuid, QDateTime> deletedAt;
    for (const Tombstone& tombstone : tombstones.records)
        deletedAt.insert(tombstone.id, tombstone.deletedAt);
    // An entry survives its tombstone only when modified strictly after the deletion.
    list.records.removeIf([&](const Record& record) {
        const auto found = deletedAt.constFind(record.id);
        return found != deletedAt.constEnd() && !(record.modifiedAt > *found);
    });
    return list;
}

template <typename Record, typename Tombstone>
void VaultMetadataStore::mergeSaveKind(const QList<Record>& records, const QString& listKey,
                                       const QString& tombstoneKey)
{
    m_keychain->transaction([&] {
        const LoadedList<Record> stored = loadKind<Record, Tombstone>(listKey, tombstoneKey);
        const QList<Record> merged = mergeRecordsByID(records, stored.records, modifiedAtOf<Record>, nameOrder<Record>);
        store(encode(merged, stored.unreadable, listKey), listKey);
    });
}

template <typename Record>
void VaultMetadataStore::overwriteKind(const QList<Record>& records, const QString& listKey)
{
    m_keychain->transaction([&] {
        // Records this version cannot read are not the caller's to drop: they stay as stored.
        QJsonArray unreadable;
        for (const KeychainDataCandidate& candidate : readCandidates(listKey)) {
            if (!candidate.data)
                continue;
            try {
                uniteUnreadable(unreadable, decodedCopy<Record>(*candidate.data, listKey).unreadable);
            } catch (const MetadataLoadError&) {
                // A copy that is not a list at all holds no record to keep.
            }
        }
        store(encode(records, unreadable, listKey), listKey);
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

// --- Per kind --------------------------------------------------------------------------------

QList<PasswordMetadata> VaultMetadataStore::loadPasswords()
{
    return loadKind<PasswordMetadata, PasswordDeletionTombstone>(keyText(kPasswordsKey), keyText(kPasswordTombstonesKey)).records;
}
void VaultMetadataStore::savePasswords(const QList<PasswordMetadata>& records)
{
    mergeSaveKind<PasswordMetadata, PasswordDeletionTombstone>(records, keyText(kPasswordsKey), keyText(kPasswordTombstonesKey));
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

QList<APIKeyMetadata> VaultMetadataStore::loadAPIKeys()
{
    return loadKind<APIKeyMetadata, APIKeyDeletionTombstone>(keyText(kAPIKeysKey), keyText(kAPIKeyTombstonesKey)).records;
}
void VaultMetadataStore::saveAPIKeys(const QList<APIKeyMetadata>& records)
{
    mergeSaveKind<APIKeyMetadata, APIKeyDeletionTombstone>(records, keyText(kAPIKeysKey), keyText(kAPIKeyTombstonesKey));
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

QList<CertificateMetadata> VaultMetadataStore::loadCertificates()
{
    return loadKind<CertificateMetadata, CertificateDeletionTombstone>(keyText(kCertificatesKey),
                                                                       keyText(kCertificateTombstonesKey))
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

QList<SecureNoteMetadata> VaultMetadataStore::loadNotes()
{
    return loadKind<SecureNoteMetadata, NoteDeletionTombstone>(keyText(kNotesKey), keyText(kNoteTombstonesKey)).records;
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

QList<SSHKeyMetadata> VaultMetadataStore::loadSSHKeys()
{
    return loadKind<SSHKeyMetadata, SSHKeyDeletionTombstone>(keyText(kSSHKeysKey), keyText(kSSHKeyTombstonesKey)).records;
}
void VaultMetadataStore::saveSSHKeys(const QList<SSHKeyMetadata>& records)
{
    mergeSaveKind<SSHKeyMetadata, SSHKeyDeletionTombstone>(records, keyText(kSSHKeysKey), keyText(kSSHKeyTombstonesKey));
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

QList<VaultFolderState> VaultMetadataStore::loadFolderStates() { return loadStates().records; }

void VaultMetadataStore::saveFolderStates(const QList<VaultFolderState>& states)
{
    m_keychain->transaction([&] {
        const LoadedList<VaultFolderState> stored = loadStates();
        m_keychain->save(encodeList(mergeFolderStates(stored.records, states), stored.unreadable),
                         keyText(kFolderStatesKey));
    });
}

} // namespace kestrow
