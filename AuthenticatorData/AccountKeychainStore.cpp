/*
 * Saves, loads and removes keychain items that can exist in several copies under one key.
 * baseQuery decides which copy a call addresses, readItem looks up one kind of copy, and find
 * walks the copies in read order and notes in Found which other copy should be rewritten. load
 * then repeats the find inside a transaction before it writes that repair. A refusal for a missing
 * entitlement is kept apart from other failures throughout, because it says that a copy could not
 * be seen, not that it is absent or broken.
 */
#include "AuthenticatorData/AccountKeychainStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"

#include "core/JsonDecoding.h"
#include "platform/Crypto.h"

namespace kestrow {

namespace {
constexpr KeychainReturn kReturnData{true, false};

QString service()
{
    return QString::fromLatin1(AccountKeychainStore::kService);
}

bool isMissingEntitlement(const KeychainError& error)
{
    // Raw keychain statuses travel under the code unknown, so the code has to be checked before
    // the status means anything.
    return error.code() == KeychainErrorCode::unknown &&
           AccountKeychainStore::isMissingEntitlementStatus(error.status());
}
} // namespace

AccountKeychainStore::AccountKeychainStore(std::shared_ptr<Keychain> keychain, KeychainSyncPolicy syncPolicy)
    : m_keychain(std::move(keychain)), m_syncPolicy(std::move(syncPolicy))
{}

QString AccountKeychainStore::secretKey(const QUuid& id)
{
    return json::uuidText(id);
}

bool AccountKeychainStore::isMissingEntitlementStatus(OSStatus status)
{
    return status == errSecMissingEntitlement;
}

KeychainQuery AccountKeychainStore::baseQuery(const QString& key, bool synchronizable, bool useDataProtection)
{
    // A synchronizable query goes to the file namespace whatever useDataProtection says: (true,
    // true) and (false, false) both give file, and only (false, true) gives dataProtection.
    const KeychainNamespace keychain =
        useDataProtection && !synchronizable ? KeychainNamespace::dataProtection : KeychainNamespace::file;
    return KeychainQuery{service(), key, std::nullopt, synchronizable, keychain};
}

QList<bool> AccountKeychainStore::readOrder() const
{
    // With sync off the synchronizable copy is still asked, but last, so an item that exists only
    // there can still be loaded.
    return m_syncPolicy.isICloudKeychainSyncEnabled() ? QList<bool>{true, false} : QList<bool>{false, true};
}

OSStatus AccountKeychainStore::writeItem(const QByteArray& data, const QString& key, bool synchronizable,
                                         bool useDataProtection)
{
    const KeychainQuery query = baseQuery(key, synchronizable, useDataProtection);
    // The item takes its namespace from the query, so that the add and a following update address
    // the same keychain.
    const KeychainItem item{KeychainItemIdentity{service(), key, QString(), synchronizable, query.keychain},
                            KeychainAccessibility::whenUnlocked, data};

    // Adding comes first and updating is the answer to a duplicate. Any other status, success
    // included, ends the write here.
    OSStatus status = m_keychain->add(item);
    if (status != errSecDuplicateItem)
        return status;
    status = m_keychain->update(query, KeychainUpdate{data, KeychainAccessibility::whenUnlocked});
    if (status != errSecItemNotFound)
        return status;
    // The add saw a duplicate that the same query cannot find: clear the legacy device-only item
    // and add again.
    m_keychain->remove(baseQuery(key, false, false));
    status = m_keychain->add(item);
    if (!synchronizable && status == errSecDuplicateItem)
        return errSecSuccess;
    return status;
}

OSStatus AccountKeychainStore::writeDeviceOnly(const QByteArray& data, const QString& key)
{
    const OSStatus status = writeItem(data, key, false, true);
    if (isMissingEntitlementStatus(status))
        return writeItem(data, key, false, false);
    return status;
}

void AccountKeychainStore::save(const QByteArray& data, const QString& key)
{
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    QList<KeychainWriteResult> outcome;
    // Both copies are always attempted: a failed synchronizable write does not stop the other.
    if (sync)
        outcome.append({true, writeItem(data, key, true, true)});
    outcome.append({false, writeDeviceOnly(data, key)});
    const bool required = KeychainSyncSettings::requireSynchronizableWrites() == true;
    if (const auto failure = KeychainSyncSettings::combinedWriteStatus(outcome, required))
        throw KeychainError::unknown(*failure);
}

std::optional<QByteArray> AccountKeychainStore::readItem(const QString& key, bool synchronizable)
{
    const QList<KeychainQuery> queries =
        synchronizable ? QList<KeychainQuery>{baseQuery(key, true, true)}
                       : QList<KeychainQuery>{baseQuery(key, false, true), baseQuery(key, false, false)};
    // The first hard failure is kept while the loop goes on, so a failing data-protection lookup
    // does not hide data in the file-based keychain. It is thrown only if no query returns data.
    std::optional<OSStatus> remembered;
    for (const KeychainQuery& query : queries) {
        const KeychainCopyResult result = m_keychain->copyMatching(query, kReturnData, KeychainMatchLimit::one);
        if (result.status == errSecItemNotFound)
            continue;
        if (result.status == errSecSuccess) {
            // Success without bytes throws at once. Reading it as absence would let find move on
            // and answer from another copy.
            if (result.matches.empty() || !result.matches.front().data)
                throw KeychainError::unexpectedData();
            return result.matches.front().data;
        }
        // A device-only lookup refused by the data-protection keychain still has the file-based
        // keychain to ask; the refusal then counts as absence.
        if (isMissingEntitlementStatus(result.status) && queries.size() > 1)
            continue;
        // A synchronizable lookup has a single query, so its entitlement refusal ends up here and
        // is thrown. find and loadCandidates catch it and count that copy as unavailable.
        if (!remembered)
            remembered = result.status;
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    return std::nullopt;
}

AccountKeychainStore::Found AccountKeychainStore::find(const QString& key)
{
    std::optional<OSStatus> unavailable;
    for (const bool synchronizable : readOrder()) {
        std::optional<QByteArray> data;
        try {
            data = readItem(key, synchronizable);
        } catch (const KeychainError& error) {
            if (!isMissingEntitlement(error))
                throw;
            if (!unavailable)
                unavailable = error.status();
            continue;
        }
        if (!data)
            continue;
        // The device-only copy is rewritten without checking whether it already matches. With sync
        // on, a load that finds the synchronizable copy therefore takes the transaction path in
        // load.
        if (synchronizable)
            return Found{std::move(*data), Repair::deviceOnly};
        // A copy that could not be looked at may hold something newer; never overwrite it.
        const bool pushUp = m_syncPolicy.isICloudKeychainSyncEnabled() && !unavailable;
        return Found{std::move(*data), pushUp ? Repair::synchronizable : Repair::none};
    }
    // The refusal takes precedence over itemNotFound, which callers read as proof that the secret
    // does not exist.
    if (unavailable)
        throw KeychainError::unknown(*unavailable);
    throw KeychainError::itemNotFound();
}

void AccountKeychainStore::applyRepair(const Found& found, const QString& key)
{
    // Repair outcomes are not looked at: a failed repair never fails the load.
    if (found.repair == Repair::deviceOnly)
        writeDeviceOnly(found.data, key);
    else if (found.repair == Repair::synchronizable)
        writeItem(found.data, key, true, true);
}

QByteArray AccountKeychainStore::load(const QString& key)
{
    Found found = find(key);
    if (found.repair == Repair::none)
        return std::move(found.data);
    // The repair is made from a read taken inside the transaction: one made from the read above
    // could put back an older value that another process wrote over in between.
    std::optional<QByteArray> repaired;
    const OSStatus status = m_keychain->transaction([&] {
        Found again = find(key);
        applyRepair(again, key);
        // The data is moved out only after applyRepair, which still needs it for the write.
        repaired = std::move(again.data);
    });
    // If the transaction could not be had, the first read is still a valid answer and is returned
    // without a repair.
    if (status != errSecSuccess || !repaired)
        return std::move(found.data);
    // The first read may hold a secret, so its bytes are wiped before the later read is returned
    // in its place.
    crypto::secureWipe(found.data);
    return std::move(*repaired);
}

QList<KeychainDataCandidate> AccountKeychainStore::loadCandidates(const QString& key)
{
    const bool syncOn = m_syncPolicy.isICloudKeychainSyncEnabled();
    QList<KeychainDataCandidate> candidates;
    std::optional<OSStatus> unavailable;
    bool anyData = false;
    for (const bool synchronizable : readOrder()) {
        // With sync off the synchronizable copy is listed but is no write target, so callers can
        // tell that a save would not fill it.
        const bool isWriteTarget = syncOn || !synchronizable;
        try {
            std::optional<QByteArray> data = readItem(key, synchronizable);
            anyData = anyData || data.has_value();
            candidates.append(KeychainDataCandidate{synchronizable, std::move(data), true, isWriteTarget});
        } catch (const KeychainError& error) {
            if (!isMissingEntitlement(error))
                throw;
            if (!unavailable)
                unavailable = error.status();
            candidates.append(KeychainDataCandidate{synchronizable, std::nullopt, false, isWriteTarget});
        }
    }
    // A copy that could not be looked at is never reported as an empty item.
    if (!anyData && unavailable)
        throw KeychainError::unknown(*unavailable);
    return candidates;
}

void AccountKeychainStore::remove(const QString& key)
{
    std::optional<OSStatus> remembered;
    // All three places are cleared whatever the sync switch says. Reads fall back from one copy to
    // the next, so a copy left behind would make the deleted key loadable again.
    for (const KeychainQuery& query :
         {baseQuery(key, true, true), baseQuery(key, false, true), baseQuery(key, false, false)}) {
        const OSStatus status = m_keychain->remove(query);
        if (status == errSecSuccess || status == errSecItemNotFound || isMissingEntitlementStatus(status))
            continue;
        if (!remembered)
            remembered = status;
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
}

void AccountKeychainStore::transaction(const std::function<void()>& body)
{
    // load calls the keychain's transaction directly because it can carry on after a failed
    // status; callers of this method get an exception instead.
    if (const OSStatus status = m_keychain->transaction(body); status != errSecSuccess)
        throw KeychainError::unknown(status);
}

std::optional<QByteArray> AccountKeychainStore::loadDeviceOnlySecret(const QUuid& id)
{
    return readItem(secretKey(id), false);
}

} // namespace kestrow
