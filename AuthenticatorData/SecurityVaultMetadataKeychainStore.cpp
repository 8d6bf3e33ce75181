#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/internal/RowsManifest.h"

namespace kestrow {

namespace {
constexpr KeychainReturn kReturnData{true, false};

QString service(const char* name)
{
    return QString::fromLatin1(name);
}

bool isMissingEntitlementStatus(OSStatus status)
{
    return status == errSecMissingEntitlement;
}
} // namespace

SecurityVaultMetadataKeychainStore::SecurityVaultMetadataKeychainStore(std::shared_ptr<Keychain> keychain,
                                                                       KeychainSyncPolicy syncPolicy,
                                                                       KeychainAccessGroupProvider accessGroup)
    : m_keychain(std::move(keychain)), m_syncPolicy(std::move(syncPolicy)), m_accessGroup(std::move(accessGroup))
{}

QList<KeychainQuery> SecurityVaultMetadataKeychainStore::queries(const QString& key, bool synchronizable) const
{
    const std::optional<QString> group = m_accessGroup();
    if (synchronizable)
        return {KeychainQuery{service(kSynchronizableService), key, group, true, KeychainNamespace::file}};
    // The last two find device-only items kept under the synchronizable copy's service.
    return {
        KeychainQuery{service(kDeviceOnlyService), key, group, false, KeychainNamespace::dataProtection},
        KeychainQuery{service(kDeviceOnlyService), key, group, false, KeychainNamespace::file},
        KeychainQuery{service(kSynchronizableService), key, group, false, KeychainNamespace::dataProtection},
        KeychainQuery{service(kSynchronizableService), key, group, false, KeychainNamespace::file},
    };
}

OSStatus SecurityVaultMetadataKeychainStore::writeItem(const QByteArray& data, const QString& key, bool synchronizable,
                                                       bool useDataProtection)
{
    const std::optional<QString> group = m_accessGroup();
    const QString copyService = service(synchronizable ? kSynchronizableService : kDeviceOnlyService);
    const KeychainNamespace keychain =
        !synchronizable && useDataProtection ? KeychainNamespace::dataProtection : KeychainNamespace::file;
    const KeychainQuery base{copyService, key, group, synchronizable, keychain};
    const KeychainItem item{KeychainItemIdentity{copyService, key, group.value_or(QString()), synchronizable, keychain},
                            KeychainAccessibility::whenUnlocked, data};

    OSStatus status = m_keychain->add(item);
    if (status != errSecDuplicateItem)
        return status;
    status = m_keychain->update(base, KeychainUpdate{data, KeychainAccessibility::whenUnlocked});
    if (status != errSecItemNotFound)
        return status;
    // The add saw a duplicate the update cannot find: clear the device-only items that can stand
    // in its way and add again. The clean-up statuses are not looked at.
    if (synchronizable) {
        m_keychain->remove(
            KeychainQuery{service(kSynchronizableService), key, group, false, KeychainNamespace::dataProtection});
        m_keychain->remove(KeychainQuery{service(kSynchronizableService), key, group, false, KeychainNamespace::file});
        return m_keychain->add(item);
    }
    m_keychain->remove(KeychainQuery{service(kDeviceOnlyService), key, group, false, KeychainNamespace::file});
    status = m_keychain->add(item);
    return status == errSecDuplicateItem ? errSecSuccess : status;
}

void SecurityVaultMetadataKeychainStore::save(const QByteArray& data, const QString& key)
{
    forgetCopies(key);
    // Inside this store's transaction nothing but this save writes between the two readings of
    // the counters, so the other blobs kept under the first stand as they were under the second.
    const bool carry = inOwnTransaction();
    const std::optional<std::vector<std::uint64_t>> before[] = {carry ? copyCounters(false) : std::nullopt,
                                                                carry ? copyCounters(true) : std::nullopt};
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    QList<KeychainWriteResult> outcome;
    if (sync)
        outcome.append({true, writeItem(data, key, true, true)});
    OSStatus deviceOnly = writeItem(data, key, false, true);
    if (isMissingEntitlementStatus(deviceOnly))
        deviceOnly = writeItem(data, key, false, false);
    outcome.append({false, deviceOnly});
    const bool required = KeychainSyncSettings::requireSynchronizableWrites() == true;
    if (const auto failure = KeychainSyncSettings::combinedWriteStatus(outcome, required))
        throw KeychainError::unknown(*failure);
    if (carry)
        carryKeptCopies(key, before);
}

void SecurityVaultMetadataKeychainStore::carryKeptCopies(const QString& written,
                                                         const std::optional<std::vector<std::uint64_t>> (&before)[2])
{
    const std::optional<std::vector<std::uint64_t>> after[] = {copyCounters(false), copyCounters(true)};
    for (auto& [at, kept] : m_keptCopies) {
        const std::size_t copy = at.second ? 1 : 0;
        if (at.first != written && before[copy] && after[copy] && kept.counters == *before[copy])
            kept.counters = *after[copy];
    }
}

void SecurityVaultMetadataKeychainStore::forgetCopies(const QString& key)
{
    if (!inOwnTransaction())
        return;
    for (const bool synchronizable : {false, true}) {
        m_readCopies.erase({key, synchronizable});
        m_keptCopies.erase({key, synchronizable});
    }
}

void SecurityVaultMetadataKeychainStore::forgetReads()
{
    m_readCopies.clear();
    m_readManifests.clear();
}

void SecurityVaultMetadataKeychainStore::forgetKept()
{
    m_keptCopies.clear();
    m_keptManifests.clear();
}

std::optional<std::vector<std::uint64_t>> SecurityVaultMetadataKeychainStore::copyCounters(bool synchronizable)
{
    // A device-only copy may also be found under the synchronizable copy's service. The names are
    // made once: every lookup of a copy inside a transaction reads these counters first.
    static const QString services[] = {service(kSynchronizableService), service(kDeviceOnlyService)};
    const std::size_t count = synchronizable ? 1 : 2;
    std::vector<std::uint64_t> counters;
    counters.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::uint64_t> counter = m_keychain->serviceChangeCounter(services[i]);
        if (!counter)
            return std::nullopt;
        counters.push_back(*counter);
    }
    return counters;
}

std::optional<std::vector<std::uint64_t>> SecurityVaultMetadataKeychainStore::manifestCounters(const QString& key,
                                                                                               bool synchronizable)
{
    const std::optional<std::uint64_t> counter = m_keychain->serviceChangeCounter(rowsService(key, synchronizable));
    if (!counter)
        return std::nullopt;
    return std::vector<std::uint64_t>{*counter};
}

std::optional<QByteArray> SecurityVaultMetadataKeychainStore::readCopy(const QString& key, bool synchronizable)
{
    if (!inOwnTransaction())
        return lookUpCopy(key, synchronizable);
    const std::pair<QString, bool> at{key, synchronizable};
    if (const auto found = m_readCopies.find(at); found != m_readCopies.end())
        return found->second;
    // Read before the lookup: a write landing after it moves them, and the copy is looked up again.
    const std::optional<std::vector<std::uint64_t>> counters = copyCounters(synchronizable);
    std::optional<QString> group = m_accessGroup();
    std::optional<QByteArray> copy;
    if (const auto kept = m_keptCopies.find(at);
        counters && kept != m_keptCopies.end() && kept->second.counters == *counters && kept->second.group == group) {
        copy = kept->second.value;
    } else {
        copy = lookUpCopy(key, synchronizable);
        if (counters)
            m_keptCopies.insert_or_assign(at, KeptRead<std::optional<QByteArray>>{*counters, std::move(group), copy});
        else
            m_keptCopies.erase(at);
    }
    m_readCopies.insert_or_assign(at, copy);
    return copy;
}

std::optional<QByteArray> SecurityVaultMetadataKeychainStore::lookUpCopy(const QString& key, bool synchronizable)
{
    const QList<KeychainQuery> list = queries(key, synchronizable);
    std::optional<OSStatus> remembered;
    for (const KeychainQuery& query : list) {
        const KeychainCopyResult result = m_keychain->copyMatching(query, kReturnData, KeychainMatchLimit::one);
        if (result.status == errSecItemNotFound)
            continue;
        if (result.status == errSecSuccess) {
            if (result.matches.empty() || !result.matches.front().data)
                throw KeychainError::unexpectedData();
            return result.matches.front().data;
        }
        // Passed over where another keychain can still answer; the lone synchronizable lookup
        // reports it.
        if (isMissingEntitlementStatus(result.status) && list.size() > 1)
            continue;
        if (!remembered)
            remembered = result.status;
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    return std::nullopt;
}

QList<KeychainDataCandidate> SecurityVaultMetadataKeychainStore::loadCandidates(const QString& key)
{
    // The setting is read once, so both copies are taken under the same answer.
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    const bool syncWritesBoth = sync;
    const QList<bool> order = sync ? QList<bool>{true, false} : QList<bool>{false, true};

    QList<KeychainDataCandidate> candidates;
    std::optional<OSStatus> refused;
    bool anyData = false;
    for (const bool synchronizable : order) {
        const bool isWriteTarget = syncWritesBoth || !synchronizable;
        try {
            std::optional<QByteArray> data = readCopy(key, synchronizable);
            anyData = anyData || data.has_value();
            candidates.append(KeychainDataCandidate{synchronizable, std::move(data), true, isWriteTarget});
        } catch (const KeychainError& error) {
            if (error.code() != KeychainErrorCode::unknown || !isMissingEntitlementStatus(error.status()))
                throw;
            if (!refused)
                refused = error.status();
            candidates.append(KeychainDataCandidate{synchronizable, std::nullopt, false, isWriteTarget});
        }
    }
    // A copy that could not be looked at is never reported as empty.
    if (!anyData && refused)
        throw KeychainError::unknown(*refused);
    return candidates;
}

std::optional<QByteArray> SecurityVaultMetadataKeychainStore::load(const QString& key)
{
    for (const KeychainDataCandidate& candidate : loadCandidates(key))
        if (candidate.data)
            return candidate.data;
    return std::nullopt;
}

// --- Lists kept a row per record ----------------------------------------------------------------

namespace {

// A write of a copy's rows that failed: the copy's nested transaction undoes what it wrote.
struct RowWriteFailed {
    OSStatus status;
};

} // namespace

QString SecurityVaultMetadataKeychainStore::rowsService(const QString& key, bool synchronizable)
{
    // Built for every lookup and counter of a copy's rows: in one allocation.
    const QLatin1String name(synchronizable ? kSynchronizableService : kDeviceOnlyService);
    QString text;
    text.reserve(name.size() + 1 + key.size());
    text.append(name).append(QLatin1Char('/')).append(key);
    return text;
}

KeychainQuery SecurityVaultMetadataKeychainStore::rowQuery(const QString& key, bool synchronizable,
                                                           KeychainNamespace keychain,
                                                           std::optional<QString> account) const
{
    return KeychainQuery{rowsService(key, synchronizable), std::move(account), m_accessGroup(), synchronizable,
                         keychain};
}

namespace {

// The keychains a copy's rows may be in, in the order they are looked at.
QList<KeychainNamespace> rowKeychains(bool synchronizable)
{
    if (synchronizable)
        return {KeychainNamespace::file};
    return {KeychainNamespace::dataProtection, KeychainNamespace::file};
}

} // namespace

SecurityVaultMetadataKeychainStore::ManifestRead SecurityVaultMetadataKeychainStore::readManifest(const QString& key,
                                                                                                  bool synchronizable)
{
    if (!inOwnTransaction())
        return lookUpManifest(key, synchronizable);
    const std::pair<QString, bool> at{key, synchronizable};
    if (const auto found = m_readManifests.find(at); found != m_readManifests.end())
        return found->second;
    const std::optional<std::vector<std::uint64_t>> counters = manifestCounters(key, synchronizable);
    std::optional<QString> group = m_accessGroup();
    ManifestRead manifest;
    if (const auto kept = m_keptManifests.find(at); counters && kept != m_keptManifests.end() &&
                                                    kept->second.counters == *counters && kept->second.group == group) {
        manifest = kept->second.value;
    } else {
        manifest = lookUpManifest(key, synchronizable);
        if (counters)
            m_keptManifests.insert_or_assign(at, KeptRead<ManifestRead>{*counters, std::move(group), manifest});
        else
            m_keptManifests.erase(at);
    }
    m_readManifests.insert_or_assign(at, manifest);
    return manifest;
}

SecurityVaultMetadataKeychainStore::ManifestRead SecurityVaultMetadataKeychainStore::lookUpManifest(const QString& key,
                                                                                                    bool synchronizable)
{
    std::optional<OSStatus> remembered;
    for (const KeychainNamespace keychain : rowKeychains(synchronizable)) {
        const KeychainCopyResult result =
            m_keychain->copyMatching(rowQuery(key, synchronizable, keychain, QString::fromLatin1(kManifestAccount)),
                                     kReturnData, KeychainMatchLimit::one);
        if (result.status == errSecSuccess) {
            if (result.matches.empty() || !result.matches.front().data)
                throw KeychainError::unexpectedData();
            return std::pair{*result.matches.front().data, keychain};
        }
        if (result.status == errSecItemNotFound)
            continue;
        if (isMissingEntitlementStatus(result.status) && !synchronizable)
            continue;
        if (!remembered)
            remembered = result.status;
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    return std::nullopt;
}

QList<KeychainRowsCopy> SecurityVaultMetadataKeychainStore::loadRowManifests(const QString& key)
{
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    const QList<bool> order = sync ? QList<bool>{true, false} : QList<bool>{false, true};
    QList<KeychainRowsCopy> copies;
    for (const bool synchronizable : order) {
        KeychainRowsCopy copy{synchronizable, true, sync || !synchronizable, std::nullopt, {}, std::nullopt};
        try {
            if (auto found = readManifest(key, synchronizable))
                copy.manifest = std::move(found->first);
        } catch (const KeychainError& error) {
            if (error.code() != KeychainErrorCode::unknown || !isMissingEntitlementStatus(error.status()))
                throw;
            copy.isAvailable = false;
        }
        copies.append(std::move(copy));
    }
    return copies;
}

std::optional<KeychainRowsCopy> SecurityVaultMetadataKeychainStore::loadRows(const QString& key, bool synchronizable)
{
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    std::optional<OSStatus> remembered;
    for (const KeychainNamespace keychain : rowKeychains(synchronizable)) {
        // One lookup, so the manifest and the rows come from the same moment. Only the list's
        // own rows are told by their account; a record's row needs no text of its name.
        KeychainRowsCopy copy{synchronizable, true, sync || !synchronizable, std::nullopt, {}, std::nullopt};
        bool unexpected = false;
        const OSStatus status = m_keychain->forEachValue(rowQuery(key, synchronizable, keychain, std::nullopt),
                                                         [&](QByteArrayView account, std::optional<QByteArray>& data) {
                                                             if (!data || account.isNull())
                                                                 unexpected = true;
                                                             else if (account == kManifestAccount)
                                                                 copy.manifest = std::move(*data);
                                                             else if (account == kUnreadableAccount)
                                                                 copy.unreadableRow = std::move(*data);
                                                             else
                                                                 copy.rows.append(std::move(*data));
                                                         });
        if (status == errSecItemNotFound || (isMissingEntitlementStatus(status) && !synchronizable))
            continue;
        if (status != errSecSuccess) {
            if (!remembered)
                remembered = status;
            continue;
        }
        if (unexpected)
            throw KeychainError::unexpectedData();
        // Rows without their manifest are not a list (a write always stores both).
        if (copy.manifest)
            return copy;
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    return std::nullopt;
}

std::optional<KeychainNamedRows> SecurityVaultMetadataKeychainStore::loadNamedRows(const QString& key,
                                                                                   bool synchronizable,
                                                                                   const QStringList& accounts)
{
    std::optional<KeychainNamedRows> read;
    std::optional<OSStatus> failed;
    // Under one transaction, so no write lands between the manifest and the rows.
    const OSStatus status = m_keychain->transaction([&] {
        const ManifestRead manifest = lookUpManifest(key, synchronizable);
        if (!manifest)
            return;
        KeychainNamedRows rows{manifest->first, {}};
        rows.rows.reserve(accounts.size());
        for (const QString& account : accounts) {
            const KeychainCopyResult result = m_keychain->copyMatching(
                rowQuery(key, synchronizable, manifest->second, account), kReturnData, KeychainMatchLimit::one);
            if (result.status == errSecItemNotFound) {
                rows.rows.append(std::nullopt);
                continue;
            }
            if (result.status != errSecSuccess) {
                failed = result.status;
                return;
            }
            if (result.matches.empty() || !result.matches.front().data)
                throw KeychainError::unexpectedData();
            rows.rows.append(result.matches.front().data);
        }
        read = std::move(rows);
    });
    if (status != errSecSuccess)
        throw KeychainError::unknown(status);
    if (failed)
        throw KeychainError::unknown(*failed);
    return read;
}

OSStatus SecurityVaultMetadataKeychainStore::writeRows(const QString& key, bool synchronizable,
                                                       KeychainNamespace keychain, const KeychainRowChanges& changes)
{
    const QString copyService = rowsService(key, synchronizable);
    const std::optional<QString> group = m_accessGroup();
    // A row is added, or updated when it stands already; one that almost always stands (the
    // manifest) is updated first, so its write costs no lookup of whether it exists.
    const auto put = [&](const QString& account, const QByteArray& data, bool likelyStanding = false) {
        const KeychainItem item{
            KeychainItemIdentity{copyService, account, group.value_or(QString()), synchronizable, keychain},
            KeychainAccessibility::whenUnlocked, data};
        const auto add = [&] { return m_keychain->add(item); };
        const auto update = [&] {
            return m_keychain->update(KeychainQuery{copyService, account, group, synchronizable, keychain},
                                      KeychainUpdate{data, KeychainAccessibility::whenUnlocked});
        };
        OSStatus status = likelyStanding ? update() : add();
        if (status == (likelyStanding ? errSecItemNotFound : errSecDuplicateItem))
            status = likelyStanding ? add() : update();
        if (status != errSecSuccess)
            throw RowWriteFailed{status};
    };
    // The manifest names the rows this write changes after the one it replaces, read where the
    // write goes and at the same moment: inside this store's transaction, from what it read
    // already; outside it, in the write's own transaction below. A copy that still holds a blob,
    // or a manifest from elsewhere, starts the chain afresh.
    QStringList changed;
    changed.reserve(changes.written.size() + changes.removed.size());
    for (const KeychainRow& row : changes.written)
        changed.append(row.account);
    changed += changes.removed;
    const auto manifestBefore = [&](const ManifestRead& read) -> QByteArray {
        return read && read->second == keychain && !changes.replacesBlob ? read->first : QByteArray();
    };
    QByteArray manifest;
    // Whatever the write leaves, the copy's manifest is read afresh; only a write into the
    // keychain a lookup tries first is known to be what the next lookup finds.
    const bool remember = inOwnTransaction();
    if (remember) {
        manifest =
            metadata::chainedManifest(manifestBefore(readManifest(key, synchronizable)), changes.manifest, changed);
        m_readManifests.erase({key, synchronizable});
        m_keptManifests.erase({key, synchronizable});
    }
    try {
        const OSStatus status = m_keychain->transaction([&] {
            if (!remember)
                manifest = metadata::chainedManifest(manifestBefore(lookUpManifest(key, synchronizable)),
                                                     changes.manifest, changed);
            for (const KeychainRow& row : changes.written)
                put(row.account, row.data, row.standing);
            for (const QString& account : changes.removed) {
                const OSStatus removed =
                    m_keychain->remove(KeychainQuery{copyService, account, group, synchronizable, keychain});
                if (removed != errSecSuccess && removed != errSecItemNotFound)
                    throw RowWriteFailed{removed};
            }
            put(QString::fromLatin1(kManifestAccount), manifest, true);
            // The blob's records are all in the rows now; a blob that cannot be removed is still
            // read and merged, so its removal is not looked at.
            if (changes.replacesBlob) {
                forgetCopies(key);
                for (const KeychainQuery& query : queries(key, synchronizable))
                    m_keychain->remove(query);
            }
        });
        if (remember && status == errSecSuccess && keychain == rowKeychains(synchronizable).front()) {
            const ManifestRead written = std::pair{manifest, keychain};
            m_readManifests.insert_or_assign({key, synchronizable}, written);
            // Read after the write, which moved the counter: the next change that finds it there
            // finds this manifest.
            if (const auto counters = manifestCounters(key, synchronizable))
                m_keptManifests.insert_or_assign({key, synchronizable},
                                                 KeptRead<ManifestRead>{*counters, m_accessGroup(), written});
        }
        return status;
    } catch (const RowWriteFailed& failure) {
        return failure.status;
    }
}

QList<bool> SecurityVaultMetadataKeychainStore::saveRows(
    const QString& key, const std::function<std::optional<KeychainRowChanges>(bool synchronizable)>& changesFor)
{
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    QList<KeychainWriteResult> outcome;
    QList<bool> written;
    const auto note = [&](bool synchronizable, OSStatus status) {
        outcome.append({synchronizable, status});
        if (status == errSecSuccess)
            written.append(synchronizable);
    };
    if (sync)
        if (const std::optional<KeychainRowChanges> changes = changesFor(true))
            note(true, writeRows(key, true, KeychainNamespace::file, *changes));
    if (const std::optional<KeychainRowChanges> changes = changesFor(false)) {
        OSStatus deviceOnly = writeRows(key, false, KeychainNamespace::dataProtection, *changes);
        if (isMissingEntitlementStatus(deviceOnly))
            deviceOnly = writeRows(key, false, KeychainNamespace::file, *changes);
        note(false, deviceOnly);
    }
    if (outcome.isEmpty())
        return written;
    const bool required = KeychainSyncSettings::requireSynchronizableWrites() == true;
    if (const auto failure = KeychainSyncSettings::combinedWriteStatus(outcome, required))
        throw KeychainError::unknown(*failure);
    return written;
}

void SecurityVaultMetadataKeychainStore::transaction(const std::function<void()>& body)
{
    const OSStatus status = m_keychain->transaction([&] {
        // The keychain is held from here to the end: no other thread reads or writes it meanwhile.
        const bool outermost = m_transactionDepth++ == 0;
        if (outermost)
            m_transactionThread = std::this_thread::get_id();
        const auto leave = [&] {
            --m_transactionDepth;
            if (outermost) {
                forgetReads();
                m_transactionThread = std::thread::id();
            }
        };
        try {
            body();
        } catch (...) {
            // Undone to where it began: what was read or kept inside may no longer stand.
            forgetReads();
            forgetKept();
            leave();
            throw;
        }
        leave();
    });
    if (status != errSecSuccess) {
        // A commit that failed undid the body's writes. Kept reads are touched only inside a
        // transaction: an outermost one that failed has moved the counters they are kept under.
        if (inOwnTransaction()) {
            forgetReads();
            forgetKept();
        }
        throw KeychainError::unknown(status);
    }
}

} // namespace kestrow
