#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"

namespace kestrow {

namespace {
constexpr KeychainReturn kReturnData{true, false};

QString service(const char* name) { return QString::fromLatin1(name); }

bool isMissingEntitlementStatus(OSStatus status) { return status == errSecMissingEntitlement; }
} // namespace

SecurityVaultMetadataKeychainStore::SecurityVaultMetadataKeychainStore(std::shared_ptr<Keychain> keychain,
                                                                       KeychainSyncPolicy syncPolicy,
                                                                       KeychainAccessGroupProvider accessGroup)
    : m_keychain(std::move(keychain)), m_syncPolicy(std::move(syncPolicy)), m_accessGroup(std::move(accessGroup))
{
}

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

OSStatus SecurityVaultMetadataKeychainStore::writeItem(const QByteArray& data, const QString& key,
                                                       bool synchronizable, bool useDataProtection)
{
    const std::optional<QString> group = m_accessGroup();
    const QString copyService = service(synchronizable ? kSynchronizableService : kDeviceOnlyService);
    const KeychainNamespace keychain = !synchronizable && useDataProtection ? KeychainNamespace::dataProtection
                                                                            : KeychainNamespace::file;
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
        m_keychain->remove(KeychainQuery{service(kSynchronizableService), key, group, false,
                                         KeychainNamespace::dataProtection});
        m_keychain->remove(KeychainQuery{service(kSynchronizableService), key, group, false, KeychainNamespace::file});
        return m_keychain->add(item);
    }
    m_keychain->remove(KeychainQuery{service(kDeviceOnlyService), key, group, false, KeychainNamespace::file});
    status = m_keychain->add(item);
    return status == errSecDuplicateItem ? errSecSuccess : status;
}

void SecurityVaultMetadataKeychainStore::save(const QByteArray& data, const QString& key)
{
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
}

std::optional<QByteArray> SecurityVaultMetadataKeychainStore::readCopy(const QString& key, bool synchronizable)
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
    const bool syncWritesBoth = m_syncPolicy.isICloudKeychainSyncEnabled();
    const bool syncReadsFirst = m_syncPolicy.isICloudKeychainSyncEnabled();
    const QList<bool> order = syncReadsFirst ? QList<bool>{true, false} : QList<bool>{false, true};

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

void SecurityVaultMetadataKeychainStore::transaction(const std::function<void()>& body)
{
    if (const OSStatus status = m_keychain->transaction(body); status != errSecSuccess)
        throw KeychainError::unknown(status);
}

} // namespace kestrow
