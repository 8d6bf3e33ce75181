#pragma once

// One machine for the transfer tests: authenticator accounts and a vault over their own
// in-memory keychain, on a fixed clock, so one test can export on one and import on another.
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorUI/accounts/tests/AccountFixtures.h"
#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/vault/tests/VaultFixtures.h"

namespace kestrow::testing {

inline QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 5, 1), QTime(8, 0), QTimeZone::utc());
}

// One machine: accounts and a vault over their own in-memory keychain.
struct Machine {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    CoreLogger logger;
    VaultChangeNotificationCenter center;
    AccountRepository accounts{keychainAccounts(
        keychain, policy, [] { return fixedNow(); }, &logger, &center)};
    std::unique_ptr<VaultRepository> vault = makeKeychainVault(keychain, policy, &center, [] { return fixedNow(); });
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
