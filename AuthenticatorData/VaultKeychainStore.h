#pragma once

#include "AuthenticatorData/KeychainAccessGroup.h"
#include "AuthenticatorData/KeychainSyncPolicy.h"
#include "AuthenticatorData/VaultKeychainStoring.h"

#include "platform/Keychain.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// The secret bytes of vault items, one generic-password item per secret under the service
// "com.kestrow.vault" and an account of a kind prefix and the item's upper-case UUID text. Each
// account may exist as a synchronizable copy and a device-only copy: saves write the copies the
// sync switch asks for, reads try both (the preferred first) and repair the copy the switch calls
// for. Items of the legacy service "com.authenticator.vault" are still found, and copied forward
// by a load, never written or removed by one. Every call runs on its caller's thread.
class VaultKeychainStore final : public VaultKeychainStoring {
public:
    static constexpr const char* kService = "com.kestrow.vault";
    static constexpr const char* kLegacyService = "com.authenticator.vault";

    static constexpr const char* kPasswordPrefix = "password-";
    static constexpr const char* kAPIKeyPrefix = "apikey-";
    static constexpr const char* kCertificatePrefix = "cert-";
    static constexpr const char* kCertificateKeyPrefix = "certkey-";
    static constexpr const char* kNotePrefix = "note-";
    static constexpr const char* kSSHPublicKeyPrefix = "sshpub-";
    static constexpr const char* kSSHPrivateKeyPrefix = "sshpriv-";
    static constexpr const char* kSSHPassphrasePrefix = "sshpass-";

    // The account of a secret: the prefix followed by the id's upper-case UUID text.
    static QString account(const char* prefix, const QUuid& id);
    static bool isMissingEntitlementStatus(OSStatus status);

    VaultKeychainStore(std::shared_ptr<Keychain> keychain, KeychainSyncPolicy syncPolicy,
                       KeychainAccessGroupProvider accessGroup = defaultKeychainAccessGroupProvider());

    // Throws KeychainError::unknown with the status of the write that decided the outcome.
    void save(const QByteArray& data, const QString& account) override;
    // Throws KeychainError: itemNotFound when no copy exists.
    QByteArray load(const QString& account) override;
    bool exists(const QString& account) override;
    // Never throws: a refusal is `unavailable`.
    SecretExistence secretExistence(const QString& account) override;
    // The same answers as secretExistence for each account, with one keychain lookup per query
    // of the read order instead of one per account and query.
    QList<SecretExistence> secretExistences(const QStringList& accounts) override;
    // The same answers and repairs as load for each account, with one keychain lookup per query
    // of the read order instead of one per account and query.
    QList<Loaded> loadMany(const QStringList& accounts) override;
    // The same saves as `save` one after another. With sync off, every device-only copy goes in
    // one keychain write (asking the sync switch and the access group once); a secret whose add
    // does not succeed at once (a duplicate to update, a refused data-protection write) is saved
    // as `save` saves it and the batch goes on after it. With sync on, one by one.
    SavedMany saveMany(const std::vector<SecretWrite>& secrets) override;
    // Removes every copy in both services and both keychains; a missing item is no failure.
    void remove(const QString& account) override;

    void savePassword(const QByteArray& data, const QUuid& id) override;
    bool hasPassword(const QUuid& id) override;
    QByteArray loadPassword(const QUuid& id) override;
    void deletePassword(const QUuid& id) override;

    void saveAPIKey(const QByteArray& data, const QUuid& id) override;
    bool hasAPIKey(const QUuid& id) override;
    QByteArray loadAPIKey(const QUuid& id) override;
    void deleteAPIKey(const QUuid& id) override;

    void saveNote(const QByteArray& data, const QUuid& id) override;
    bool hasNote(const QUuid& id) override;
    QByteArray loadNote(const QUuid& id) override;
    void deleteNote(const QUuid& id) override;

    void saveCertificate(const QByteArray& certificate, const std::optional<QByteArray>& privateKey,
                         const QUuid& id) override;
    bool hasCertificate(const QUuid& id) override;
    // Any failure to read the private key gives no key.
    std::pair<QByteArray, std::optional<QByteArray>> loadCertificate(const QUuid& id) override;
    void deleteCertificate(const QUuid& id) override;
    void deleteCertificatePrivateKey(const QUuid& id) override;

    void saveSSHKeyPair(const QByteArray& publicKey, const QByteArray& privateKey, const QUuid& id) override;
    bool hasSSHKeyPair(const QUuid& id) override;
    // Both halves of every key asked in one secretExistences question; a key for which either
    // answer is a refusal is asked again alone, so each answer and failure is hasSSHKeyPair's.
    QList<bool> hasSSHKeyPairs(const QList<QUuid>& ids) override;
    std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid& id) override;
    void saveSSHKeyPassphrase(const QByteArray& passphrase, const QUuid& id) override;
    QByteArray loadSSHKeyPassphrase(const QUuid& id) override;
    void deleteSSHKey(const QUuid& id) override;

    // The lookups for an account in one sync state, in order: two for a synchronizable lookup,
    // four for a device-only one (the file-based keychain after the data-protection one).
    QList<KeychainQuery> queries(const QString& account, bool synchronizable) const;

private:
    struct FoundItem {
        QByteArray data;
        QString service;
    };

    std::optional<FoundItem> readItem(const QString& account, bool synchronizable);
    // The copies a load leaves behind: into the current service, and into the other sync state.
    void repair(const FoundItem& found, const QString& account, bool synchronizable);
    OSStatus writeItem(const QByteArray& data, const QString& account, bool synchronizable, bool useDataProtection);
    // A device-only write that meets a missing entitlement is repeated in the file-based keychain.
    OSStatus writeCopy(const QByteArray& data, const QString& account, bool synchronizable);
    QList<bool> readOrder();
    // Whether the legacy service is known to hold no item in any place a remove looks, under
    // the service's change counter `counter` (nullopt: the keychain cannot tell).
    bool legacyKnownEmpty(const std::optional<std::uint64_t>& counter);
    // Looks whether the legacy service holds any item a remove could meet, and keeps the answer
    // under the counter read just before the look.
    void learnLegacy();

    std::shared_ptr<Keychain> m_keychain;
    KeychainSyncPolicy m_syncPolicy;
    KeychainAccessGroupProvider m_accessGroup;
    // The legacy service's change counter when it was last seen to hold no item a remove looks
    // for; the service gains none from this store, so most deletes need not look there.
    // Kept with the access group the look asked about.
    struct LegacyEmpty {
        std::uint64_t counter = 0;
        std::optional<QString> group;
    };
    std::mutex m_legacyMutex;
    std::optional<LegacyEmpty> m_legacyEmpty;
};

} // namespace kestrow
