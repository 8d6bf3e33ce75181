#pragma once

#include "AuthenticatorData/AccountKeychainStoring.h"
#include "AuthenticatorData/AccountMetadataKeychainStoring.h"
#include "AuthenticatorData/KeychainSyncPolicy.h"

#include "platform/Keychain.h"

#include <QUuid>

#include <memory>
#include <optional>

namespace kestrow {

// The authenticator's keychain items, generic passwords of the service "com.kestrow.service":
// one per account holding its OTP secret (account attribute: the id's upper-case UUID text) and
// the account metadata store's blobs. No access group and no label are set.
//
// Each key can live in three places: the synchronizable copy (written while iCloud Keychain sync
// is on), the device-only copy in the data-protection keychain (always written) and a legacy
// device-only copy in the file-based keychain (read as a fallback, removed by remove, written only
// when the data-protection keychain refuses for a missing entitlement). The sync switch is asked
// anew at every operation. Loads repair a missing copy; saves resolve duplicates.
//
// The store holds no state and may be used from any thread.
class AccountKeychainStore final : public AccountKeychainStoring, public AccountMetadataKeychainStoring {
public:
    static constexpr const char* kService = "com.kestrow.service";

    AccountKeychainStore(std::shared_ptr<Keychain> keychain, KeychainSyncPolicy syncPolicy);

    // The key of an account's secret: the id's upper-case UUID text.
    static QString secretKey(const QUuid& id);
    // The statuses that mean the data-protection keychain is closed to this process.
    static bool isMissingEntitlementStatus(OSStatus status);

    // Writes the synchronizable copy (sync on) and the device-only copy, and folds the two
    // outcomes (KeychainSyncSettings::combinedWriteStatus); a failure is KeychainError::unknown.
    void save(const QByteArray& data, const QString& key) override;
    // The first copy with data in read order (sync on: synchronizable first), after repairing
    // the other copy. Throws itemNotFound when neither copy holds the key, unknown(-34018) when a
    // copy was refused and the other holds nothing, and any other failure as it comes.
    QByteArray load(const QString& key) override;
    // Both copies in read order, nothing written. A copy refused for a missing entitlement is a
    // candidate that is not available, unless no copy holds data: then unknown(-34018).
    QList<KeychainDataCandidate> loadCandidates(const QString& key) override;
    // Tries every copy; a missing item or a missing entitlement is no failure; otherwise the
    // first failing status is thrown after all three were tried.
    void remove(const QString& key) override;
    void transaction(const std::function<void()>& body) override;

    void saveSecret(const QByteArray& secret, const QUuid& id) { save(secret, secretKey(id)); }
    QByteArray loadSecret(const QUuid& id) { return load(secretKey(id)); }
    void deleteSecret(const QUuid& id) { remove(secretKey(id)); }
    // Only the device-only and legacy copies, no repair; nullopt when neither holds the secret.
    std::optional<QByteArray> loadDeviceOnlySecret(const QUuid& id);

    // The query of one copy: synchronizable, or device-only in the data-protection keychain
    // (useDataProtection) or in the file-based one.
    static KeychainQuery baseQuery(const QString& key, bool synchronizable, bool useDataProtection);

private:
    enum class Repair { none, deviceOnly, synchronizable };
    struct Found {
        QByteArray data;
        Repair repair = Repair::none;
    };

    Found find(const QString& key);
    void applyRepair(const Found& found, const QString& key);
    std::optional<QByteArray> readItem(const QString& key, bool synchronizable);
    OSStatus writeItem(const QByteArray& data, const QString& key, bool synchronizable, bool useDataProtection);
    // A device-only write refused for a missing entitlement goes to the file-based keychain.
    OSStatus writeDeviceOnly(const QByteArray& data, const QString& key);
    QList<bool> readOrder() const;

    std::shared_ptr<Keychain> m_keychain;
    KeychainSyncPolicy m_syncPolicy;
};

} // namespace kestrow
