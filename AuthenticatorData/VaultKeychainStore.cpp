#include "AuthenticatorData/VaultKeychainStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"

#include <cstdint>
#include <cstring>

namespace kestrow {

namespace {
constexpr KeychainReturn kReturnData{true, false};
constexpr KeychainReturn kReturnNothing{false, false};

QString service(const char* name)
{
    return QString::fromLatin1(name);
}
} // namespace

QString VaultKeychainStore::account(const char* prefix, const QUuid& id)
{
    // Written digit by digit into the one text it ends as, rather than as a lower-case text
    // upper-cased after it: a batch names an account for every secret it stores.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto prefixLength = qsizetype(std::strlen(prefix));
    QString text(prefixLength + 36, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < prefixLength; ++i)
        *out++ = QLatin1Char(prefix[i]);
    const auto hex = [&out](std::uint64_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = QLatin1Char(kDigits[(value >> shift) & 0xf]);
    };
    const auto bytes = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            hex(id.data4[i], 2);
    };
    hex(id.data1, 8);
    *out++ = QLatin1Char('-');
    hex(id.data2, 4);
    *out++ = QLatin1Char('-');
    hex(id.data3, 4);
    *out++ = QLatin1Char('-');
    bytes(0, 2);
    *out++ = QLatin1Char('-');
    bytes(2, 8);
    return text;
}

bool VaultKeychainStore::isMissingEntitlementStatus(OSStatus status)
{
    return status == errSecMissingEntitlement;
}

VaultKeychainStore::VaultKeychainStore(std::shared_ptr<Keychain> keychain, KeychainSyncPolicy syncPolicy,
                                       KeychainAccessGroupProvider accessGroup)
    : m_keychain(std::move(keychain)), m_syncPolicy(std::move(syncPolicy)), m_accessGroup(std::move(accessGroup))
{}

QList<KeychainQuery> VaultKeychainStore::queries(const QString& account, bool synchronizable) const
{
    const std::optional<QString> group = m_accessGroup();
    const KeychainNamespace preferred = synchronizable ? KeychainNamespace::file : KeychainNamespace::dataProtection;
    QList<KeychainQuery> list;
    for (const char* name : {kService, kLegacyService})
        list.append(KeychainQuery{service(name), account, group, synchronizable, preferred});
    // Device-only items of a process without the data-protection entitlement live in the
    // file-based keychain.
    if (!synchronizable)
        for (const char* name : {kService, kLegacyService})
            list.append(KeychainQuery{service(name), account, group, false, KeychainNamespace::file});
    return list;
}

QList<bool> VaultKeychainStore::readOrder()
{
    return m_syncPolicy.isICloudKeychainSyncEnabled() ? QList<bool>{true, false} : QList<bool>{false, true};
}

OSStatus VaultKeychainStore::writeItem(const QByteArray& data, const QString& account, bool synchronizable,
                                       bool useDataProtection)
{
    const std::optional<QString> group = m_accessGroup();
    const KeychainNamespace keychain =
        !synchronizable && useDataProtection ? KeychainNamespace::dataProtection : KeychainNamespace::file;
    const KeychainQuery base{service(kService), account, group, synchronizable, keychain};
    const KeychainItem item{
        KeychainItemIdentity{service(kService), account, group.value_or(QString()), synchronizable, keychain},
        KeychainAccessibility::whenUnlocked, data};

    OSStatus status = m_keychain->add(item);
    if (status != errSecDuplicateItem)
        return status;
    status = m_keychain->update(base, KeychainUpdate{data, KeychainAccessibility::whenUnlocked});
    if (status != errSecItemNotFound)
        return status;
    // The add saw a duplicate the same query cannot find: clear the file-keychain device-only
    // item of the account and add again.
    m_keychain->remove(KeychainQuery{service(kService), account, group, false, KeychainNamespace::file});
    status = m_keychain->add(item);
    if (!synchronizable && status == errSecDuplicateItem)
        return errSecSuccess;
    return status;
}

OSStatus VaultKeychainStore::writeCopy(const QByteArray& data, const QString& account, bool synchronizable)
{
    OSStatus status = writeItem(data, account, synchronizable, true);
    if (!synchronizable && isMissingEntitlementStatus(status))
        status = writeItem(data, account, false, false);
    return status;
}

void VaultKeychainStore::save(const QByteArray& data, const QString& account)
{
    const bool sync = m_syncPolicy.isICloudKeychainSyncEnabled();
    QList<KeychainWriteResult> outcome;
    if (sync)
        outcome.append({true, writeCopy(data, account, true)});
    outcome.append({false, writeCopy(data, account, false)});
    const bool required = KeychainSyncSettings::requireSynchronizableWrites() == true;
    if (const auto failure = KeychainSyncSettings::combinedWriteStatus(outcome, required))
        throw KeychainError::unknown(*failure);
}

VaultKeychainStoring::SavedMany VaultKeychainStore::saveMany(const std::vector<SecretWrite>& secrets)
{
    if (m_syncPolicy.isICloudKeychainSyncEnabled())
        return VaultKeychainStoring::saveMany(secrets);
    const std::optional<QString> group = m_accessGroup();
    // The device-only copy save writes first: in the data-protection keychain. The items share
    // the callers' bytes (no copy of a secret is made) and are gone before this returns.
    // Every item shares one service text and one group text, rather than a copy made for each.
    const QString currentService = service(kService);
    const QString groupText = group.value_or(QString());
    std::vector<KeychainItem> items;
    items.reserve(secrets.size());
    for (const SecretWrite& secret : secrets)
        items.push_back(KeychainItem{
            KeychainItemIdentity{currentService, secret.account, groupText, false, KeychainNamespace::dataProtection},
            KeychainAccessibility::whenUnlocked, *secret.data});
    SavedMany outcome;
    const std::size_t total = items.size();
    std::size_t next = 0;
    while (next < total) {
        const std::vector<OSStatus> statuses = m_keychain->addMany(std::span(items).subspan(next));
        for (const OSStatus status : statuses) {
            if (status != errSecSuccess)
                break;
            ++next;
        }
        if (next == total)
            break;
        // Where the batch stopped: this secret is saved the whole way save goes (an update of
        // the duplicate, the file-based keychain after a refusal), and the batch goes on after it.
        try {
            save(*secrets[next].data, secrets[next].account);
        } catch (...) {
            outcome.saved = qsizetype(next);
            outcome.error = std::current_exception();
            return outcome;
        }
        ++next;
    }
    outcome.saved = qsizetype(total);
    return outcome;
}

std::optional<VaultKeychainStore::FoundItem> VaultKeychainStore::readItem(const QString& account, bool synchronizable)
{
    // Every current-service lookup comes before any legacy one: the legacy copy is read only
    // when the current row is absent in every keychain. A current row that failed to read
    // (damaged, locked) is not absent; the legacy copy may be older, and reading it would hide
    // the damage and copy the stale value over it.
    QList<KeychainQuery> ordered;
    QList<KeychainQuery> legacy;
    for (const KeychainQuery& query : queries(account, synchronizable))
        (query.service == service(kLegacyService) ? legacy : ordered).append(query);
    const qsizetype currentCount = ordered.size();
    ordered.append(legacy);
    std::optional<OSStatus> remembered;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const KeychainQuery& query = ordered[i];
        if (remembered && i >= currentCount)
            break;
        const KeychainCopyResult result = m_keychain->copyMatching(query, kReturnData, KeychainMatchLimit::one);
        if (result.status == errSecSuccess) {
            if (result.matches.empty() || !result.matches.front().data)
                throw KeychainError::unexpectedData();
            return FoundItem{*result.matches.front().data, query.service.value_or(service(kService))};
        }
        if (result.status == errSecItemNotFound || isMissingEntitlementStatus(result.status))
            continue;
        if (!remembered)
            remembered = result.status;
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    return std::nullopt;
}

QByteArray VaultKeychainStore::load(const QString& account)
{
    for (const bool synchronizable : readOrder()) {
        const std::optional<FoundItem> found = readItem(account, synchronizable);
        if (!found)
            continue;
        repair(*found, account, synchronizable);
        return found->data;
    }
    throw KeychainError::itemNotFound();
}

void VaultKeychainStore::repair(const FoundItem& found, const QString& account, bool synchronizable)
{
    // Their statuses are not looked at, and they never fail the load.
    if (found.service == service(kLegacyService))
        writeCopy(found.data, account, synchronizable);
    if (synchronizable)
        writeCopy(found.data, account, false);
    else if (m_syncPolicy.isICloudKeychainSyncEnabled())
        writeCopy(found.data, account, true);
}

QList<VaultKeychainStoring::Loaded> VaultKeychainStore::loadMany(const QStringList& accounts)
{
    // Walks the lookups in the order load and readItem make them, each asked only about the
    // accounts no earlier lookup decided, so every account meets exactly the answers it would
    // meet alone.
    QList<Loaded> answers(accounts.size());
    QList<qsizetype> open(accounts.size());
    for (qsizetype i = 0; i < accounts.size(); ++i)
        open[i] = i;
    for (const bool synchronizable : readOrder()) {
        if (open.isEmpty())
            break;
        QList<KeychainQuery> ordered;
        QList<KeychainQuery> legacy;
        for (const KeychainQuery& query : queries(QString(), synchronizable))
            (query.service == service(kLegacyService) ? legacy : ordered).append(query);
        const qsizetype currentCount = ordered.size();
        ordered.append(legacy);
        QList<std::optional<OSStatus>> remembered(accounts.size());
        QList<bool> decided(accounts.size(), false);
        for (qsizetype q = 0; q < ordered.size(); ++q) {
            const KeychainQuery& query = ordered[q];
            QList<qsizetype> askedIndexes;
            QStringList asked;
            for (const qsizetype index : open) {
                // A current row that failed to read is not absent: no legacy copy is read for it.
                if (decided[index] || (remembered[index] && q >= currentCount))
                    continue;
                askedIndexes.append(index);
                asked.append(accounts[index]);
            }
            if (asked.isEmpty())
                continue;
            std::vector<KeychainCopyResult> results = m_keychain->dataFor(query, asked);
            for (qsizetype k = 0; k < askedIndexes.size(); ++k) {
                const qsizetype index = askedIndexes[k];
                KeychainCopyResult result = std::size_t(k) < results.size() ? std::move(results[std::size_t(k)])
                                                                            : KeychainCopyResult{errSecParam, {}};
                if (result.status == errSecSuccess) {
                    decided[index] = true;
                    if (result.matches.empty() || !result.matches.front().data) {
                        answers[index].error = std::make_exception_ptr(KeychainError::unexpectedData());
                        continue;
                    }
                    const FoundItem found{std::move(*result.matches.front().data),
                                          query.service.value_or(service(kService))};
                    repair(found, accounts[index], synchronizable);
                    answers[index].data = found.data;
                } else if (result.status != errSecItemNotFound && !isMissingEntitlementStatus(result.status) &&
                           !remembered[index]) {
                    remembered[index] = result.status;
                }
            }
        }
        QList<qsizetype> still;
        for (const qsizetype index : open) {
            if (decided[index])
                continue;
            if (remembered[index])
                answers[index].error = std::make_exception_ptr(KeychainError::unknown(*remembered[index]));
            else
                still.append(index);
        }
        open = std::move(still);
    }
    for (const qsizetype index : open)
        answers[index].error = std::make_exception_ptr(KeychainError::itemNotFound());
    return answers;
}

bool VaultKeychainStore::exists(const QString& account)
{
    std::optional<OSStatus> remembered;
    for (const bool synchronizable : readOrder()) {
        for (const KeychainQuery& query : queries(account, synchronizable)) {
            const OSStatus status = m_keychain->copyMatching(query, kReturnNothing, KeychainMatchLimit::one).status;
            if (status == errSecSuccess)
                return true;
            if (status == errSecItemNotFound || isMissingEntitlementStatus(status))
                continue;
            if (!remembered)
                remembered = status;
        }
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    return false;
}

SecretExistence VaultKeychainStore::secretExistence(const QString& account)
{
    for (const bool synchronizable : readOrder()) {
        for (const KeychainQuery& query : queries(account, synchronizable)) {
            const OSStatus status = m_keychain->copyMatching(query, kReturnNothing, KeychainMatchLimit::one).status;
            if (status == errSecSuccess)
                return SecretExistence::present;
            // Any refusal answers at once: a later query finding the item would not make the
            // keychain's refusal less real.
            if (status != errSecItemNotFound)
                return SecretExistence::unavailable;
        }
    }
    return SecretExistence::missing;
}

QList<SecretExistence> VaultKeychainStore::secretExistences(const QStringList& accounts)
{
    // Walks the lookups in the order secretExistence makes them, each asked only about the
    // accounts no earlier lookup decided, so every account meets exactly the answers it would
    // meet alone.
    QList<SecretExistence> answers(accounts.size(), SecretExistence::missing);
    QList<qsizetype> open(accounts.size());
    for (qsizetype i = 0; i < accounts.size(); ++i)
        open[i] = i;
    for (const bool synchronizable : readOrder()) {
        for (const KeychainQuery& query : queries(QString(), synchronizable)) {
            if (open.isEmpty())
                return answers;
            QStringList asked;
            asked.reserve(open.size());
            for (const qsizetype index : open)
                asked.append(accounts[index]);
            const std::vector<OSStatus> statuses = m_keychain->presence(query, asked);
            QList<qsizetype> still;
            for (qsizetype i = 0; i < open.size(); ++i) {
                const OSStatus status = std::size_t(i) < statuses.size() ? statuses[std::size_t(i)] : errSecParam;
                if (status == errSecSuccess)
                    answers[open[i]] = SecretExistence::present;
                else if (status != errSecItemNotFound)
                    answers[open[i]] = SecretExistence::unavailable;
                else
                    still.append(open[i]);
            }
            open = std::move(still);
        }
    }
    return answers;
}

bool VaultKeychainStore::legacyKnownEmpty(const std::optional<std::uint64_t>& counter)
{
    if (!counter)
        return false;
    const std::optional<QString> group = m_accessGroup();
    std::lock_guard lock(m_legacyMutex);
    return m_legacyEmpty && m_legacyEmpty->counter == *counter && m_legacyEmpty->group == group;
}

void VaultKeychainStore::learnLegacy()
{
    // Read before the look: a legacy item written by anyone after it moves the counter on, so
    // the answer is never kept past a change it did not see.
    const std::optional<std::uint64_t> counter = m_keychain->serviceChangeCounter(service(kLegacyService));
    if (!counter)
        return;
    const std::optional<QString> group = m_accessGroup();
    bool empty = true;
    for (const bool synchronizable : {true, false}) {
        for (KeychainQuery query : queries(QString(), synchronizable)) {
            if (query.service != service(kLegacyService))
                continue;
            query.account.reset();
            const OSStatus status = m_keychain->copyMatching(query, kReturnNothing, KeychainMatchLimit::one).status;
            if (status == errSecItemNotFound || isMissingEntitlementStatus(status))
                continue;
            // Found, or not answered: the legacy copies are looked for again next time.
            empty = false;
        }
    }
    std::lock_guard lock(m_legacyMutex);
    m_legacyEmpty = empty ? std::optional(LegacyEmpty{*counter, group}) : std::nullopt;
}

void VaultKeychainStore::remove(const QString& account)
{
    // The legacy copies are removed as every other copy is, unless the legacy service was seen
    // empty and nothing has changed its items since, in this process or any other.
    const bool skipLegacy = legacyKnownEmpty(m_keychain->serviceChangeCounter(service(kLegacyService)));
    std::optional<OSStatus> remembered;
    bool legacyMatched = false;
    for (const bool synchronizable : {true, false}) {
        for (const KeychainQuery& query : queries(account, synchronizable)) {
            const bool legacy = query.service == service(kLegacyService);
            if (legacy && skipLegacy)
                continue;
            const OSStatus status = m_keychain->remove(query);
            if (legacy && status != errSecItemNotFound && !isMissingEntitlementStatus(status))
                legacyMatched = true;
            if (status == errSecSuccess || status == errSecItemNotFound || isMissingEntitlementStatus(status))
                continue;
            if (!remembered)
                remembered = status;
        }
    }
    if (remembered)
        throw KeychainError::unknown(*remembered);
    // Legacy copies of this account were found nowhere: whether the service holds any other
    // item is looked at once, and kept until its counter moves.
    if (!skipLegacy && !legacyMatched)
        learnLegacy();
}

void VaultKeychainStore::savePassword(const QByteArray& data, const QUuid& id)
{
    save(data, account(kPasswordPrefix, id));
}
bool VaultKeychainStore::hasPassword(const QUuid& id)
{
    return exists(account(kPasswordPrefix, id));
}
QByteArray VaultKeychainStore::loadPassword(const QUuid& id)
{
    return load(account(kPasswordPrefix, id));
}
void VaultKeychainStore::deletePassword(const QUuid& id)
{
    remove(account(kPasswordPrefix, id));
}

void VaultKeychainStore::saveAPIKey(const QByteArray& data, const QUuid& id)
{
    save(data, account(kAPIKeyPrefix, id));
}
bool VaultKeychainStore::hasAPIKey(const QUuid& id)
{
    return exists(account(kAPIKeyPrefix, id));
}
QByteArray VaultKeychainStore::loadAPIKey(const QUuid& id)
{
    return load(account(kAPIKeyPrefix, id));
}
void VaultKeychainStore::deleteAPIKey(const QUuid& id)
{
    remove(account(kAPIKeyPrefix, id));
}

void VaultKeychainStore::saveNote(const QByteArray& data, const QUuid& id)
{
    save(data, account(kNotePrefix, id));
}
bool VaultKeychainStore::hasNote(const QUuid& id)
{
    return exists(account(kNotePrefix, id));
}
QByteArray VaultKeychainStore::loadNote(const QUuid& id)
{
    return load(account(kNotePrefix, id));
}
void VaultKeychainStore::deleteNote(const QUuid& id)
{
    remove(account(kNotePrefix, id));
}

void VaultKeychainStore::saveCertificate(const QByteArray& certificate, const std::optional<QByteArray>& privateKey,
                                         const QUuid& id)
{
    save(certificate, account(kCertificatePrefix, id));
    if (privateKey)
        save(*privateKey, account(kCertificateKeyPrefix, id));
}

bool VaultKeychainStore::hasCertificate(const QUuid& id)
{
    return exists(account(kCertificatePrefix, id));
}

std::pair<QByteArray, std::optional<QByteArray>> VaultKeychainStore::loadCertificate(const QUuid& id)
{
    QByteArray certificate = load(account(kCertificatePrefix, id));
    std::optional<QByteArray> key;
    try {
        key = load(account(kCertificateKeyPrefix, id));
    } catch (const KeychainError& error) {
        // Only absence means the certificate has no key; a damaged row or a locked store is
        // the caller's error to see, not a keyless certificate.
        if (error.code() != KeychainErrorCode::itemNotFound)
            throw;
    }
    return {std::move(certificate), std::move(key)};
}

void VaultKeychainStore::deleteCertificate(const QUuid& id)
{
    remove(account(kCertificatePrefix, id));
    deleteCertificatePrivateKey(id);
}

void VaultKeychainStore::deleteCertificatePrivateKey(const QUuid& id)
{
    try {
        remove(account(kCertificateKeyPrefix, id));
    } catch (const KeychainError&) {
        // A key left behind is harmless without its certificate record.
    }
}

void VaultKeychainStore::saveSSHKeyPair(const QByteArray& publicKey, const QByteArray& privateKey, const QUuid& id)
{
    save(publicKey, account(kSSHPublicKeyPrefix, id));
    save(privateKey, account(kSSHPrivateKeyPrefix, id));
}

bool VaultKeychainStore::hasSSHKeyPair(const QUuid& id)
{
    return exists(account(kSSHPublicKeyPrefix, id)) && exists(account(kSSHPrivateKeyPrefix, id));
}

QList<bool> VaultKeychainStore::hasSSHKeyPairs(const QList<QUuid>& ids)
{
    QStringList accounts;
    accounts.reserve(ids.size() * 2);
    for (const QUuid& id : ids)
        accounts << account(kSSHPublicKeyPrefix, id) << account(kSSHPrivateKeyPrefix, id);
    const QList<SecretExistence> found = secretExistences(accounts);
    QList<bool> answers;
    answers.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const SecretExistence publicKey = found.value(2 * i, SecretExistence::unavailable);
        const SecretExistence privateKey = found.value(2 * i + 1, SecretExistence::unavailable);
        // Found before any refusal, or in none of the places a lookup tries: what the single
        // check answers. A refusal is one the single check may look past, so it decides.
        if (publicKey != SecretExistence::unavailable && privateKey != SecretExistence::unavailable)
            answers.append(publicKey == SecretExistence::present && privateKey == SecretExistence::present);
        else
            answers.append(hasSSHKeyPair(ids[i]));
    }
    return answers;
}

std::pair<QByteArray, QByteArray> VaultKeychainStore::loadSSHKeyPair(const QUuid& id)
{
    QByteArray publicKey = load(account(kSSHPublicKeyPrefix, id));
    return {std::move(publicKey), load(account(kSSHPrivateKeyPrefix, id))};
}

void VaultKeychainStore::saveSSHKeyPassphrase(const QByteArray& passphrase, const QUuid& id)
{
    save(passphrase, account(kSSHPassphrasePrefix, id));
}

QByteArray VaultKeychainStore::loadSSHKeyPassphrase(const QUuid& id)
{
    return load(account(kSSHPassphrasePrefix, id));
}

void VaultKeychainStore::deleteSSHKey(const QUuid& id)
{
    remove(account(kSSHPublicKeyPrefix, id));
    remove(account(kSSHPrivateKeyPrefix, id));
    try {
        remove(account(kSSHPassphrasePrefix, id));
    } catch (const KeychainError&) {
        // The passphrase is optional; its removal never fails the key's.
    }
}

} // namespace kestrow
