#pragma once

// One machine for the transfer tests: authenticator accounts and a vault over their own
// in-memory keychain, on a fixed clock, so one test can export on one and import on another.
#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

namespace kestrow::testing {

inline QDateTime fixedNow() { return QDateTime(QDate(2026, 5, 1), QTime(8, 0), QTimeZone::utc()); }

// One machine: accounts and a vault over their own in-memory keychain.
struct Machine {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    CoreLogger logger;
    VaultChangeNotificationCenter center;
    std::shared_ptr<AccountKeychainStore> accountSecrets = std::make_shared<AccountKeychainStore>(keychain, policy);
    AccountRepository accounts{AccountRepository::Collaborators{
        accountSecrets, std::make_shared<AccountMetadataStore>(accountSecrets, &logger), [] { return fixedNow(); },
        &logger, &center}};
    std::shared_ptr<VaultKeychainStore> vaultSecrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::unique_ptr<VaultRepository> vault;

    Machine()
    {
        VaultRepository::Collaborators c;
        c.keychain = vaultSecrets;
        c.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
        c.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        c.notificationCenter = &center;
        c.clock = [] { return fixedNow(); };
        vault = std::make_unique<VaultRepository>(c);
    }
};

inline Account account(const QString& issuer, const QString& label, const QByteArray& secret)
{
    Account made;
    made.id = QUuid::createUuid();
    made.issuer = issuer;
    made.label = label;
    made.secret = secret;
    made.createdAt = fixedNow().addDays(-10);
    made.lastUsed = fixedNow().addDays(-1);
    return made;
}

} // namespace kestrow::testing
