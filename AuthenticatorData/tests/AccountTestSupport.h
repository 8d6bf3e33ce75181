#pragma once

// Shared pieces of the account store tests: a fake iCloud identity, a logger that keeps its
// lines, account builders, and the account stores over a scriptable in-memory keychain.

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/ICloudIdentitySource.h"

#include "core/Account.h"
#include "core/CoreLogger.h"
#include "platform/MemoryKeychain.h"

#include "testing/TempHome.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kestrow::testing {

// An iCloud identity a test signs in and out at will.
class FakeICloudIdentitySource final : public ICloudIdentitySource {
public:
    std::optional<QByteArray> token;

    std::optional<QByteArray> currentIdentityToken() const override { return token; }
    void signIn(const QByteArray& identity) { token = identity; }
    void signOut() { token.reset(); }
    void announceChange() { emit identityDidChange(); }
};

// A CoreLogger whose messages a test can read back.
class RecordingLogger final : public CoreLogger {
public:
    QStringList lines;

    RecordingLogger()
    {
        QObject::connect(&logSubject(), &CoreLogSubject::entrySent,
                         [this](const CoreLogger::LogEntry& entry) { lines.append(entry.message); });
    }
};

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

inline Account makeAccount(const QString& issuer, const QString& label, const QByteArray& secret,
                           const QDateTime& lastUsed = utc(2025, 1, 1),
                           const std::optional<QString>& folderPath = std::nullopt, QUuid id = QUuid::createUuid())
{
    Account account;
    account.id = id;
    account.issuer = issuer;
    account.label = label;
    account.folderPath = folderPath;
    account.secret = secret;
    account.createdAt = utc(2024, 6, 1, 12);
    account.lastUsed = lastUsed;
    return account;
}

// The account stores over one in-memory keychain, with a switchable sync policy.
class AccountStoreFixture : public TempHomeTest {
public:
    // One copy of a key: synchronizable, device-only, or the legacy file-keychain copy.
    enum class Copy { synchronizable, deviceOnly, legacy };

protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    bool syncOn = false;
    KeychainSyncPolicy policy{[this] { return syncOn; }};
    std::shared_ptr<AccountKeychainStore> store = std::make_shared<AccountKeychainStore>(keychain, policy);
    RecordingLogger logger;
    std::shared_ptr<AccountMetadataStore> metadataStore = std::make_shared<AccountMetadataStore>(store, &logger);

    static QString service() { return QString::fromLatin1(AccountKeychainStore::kService); }

    // Places one copy directly, bypassing faults and the call log.
    void put(Copy copy, const QString& key, const QByteArray& data)
    {
        const bool synchronizable = copy == Copy::synchronizable;
        const KeychainNamespace space =
            copy == Copy::deviceOnly ? KeychainNamespace::dataProtection : KeychainNamespace::file;
        keychain->put(KeychainItem{KeychainItemIdentity{service(), key, QString(), synchronizable, space},
                                   KeychainAccessibility::whenUnlocked, data});
    }
    std::optional<QByteArray> stored(Copy copy, const QString& key) const
    {
        const bool synchronizable = copy == Copy::synchronizable;
        const KeychainNamespace space =
            copy == Copy::deviceOnly ? KeychainNamespace::dataProtection : KeychainNamespace::file;
        for (const KeychainItem& item : keychain->items())
            if (item.identity == KeychainItemIdentity{service(), key, QString(), synchronizable, space})
                return item.data;
        return std::nullopt;
    }
    // Calls that changed the keychain (adds, updates, removals).
    int writeCalls() const
    {
        int count = 0;
        for (const MemoryKeychain::Call& call : keychain->calls())
            if (call.operation == KeychainOperation::add || call.operation == KeychainOperation::update ||
                call.operation == KeychainOperation::remove)
                ++count;
        return count;
    }
    // Every call of `operation` on a copy answers `status`.
    void fail(KeychainOperation operation, Copy copy, OSStatus status, int times = -1)
    {
        const bool synchronizable = copy == Copy::synchronizable;
        const KeychainNamespace space =
            copy == Copy::deviceOnly ? KeychainNamespace::dataProtection : KeychainNamespace::file;
        keychain->injectFault(MemoryKeychain::Fault{operation,
                                                    [=](const KeychainQuery& query) {
                                                        return query.synchronizable == synchronizable &&
                                                               query.keychain == space;
                                                    },
                                                    status, times});
    }
};

} // namespace kestrow::testing
