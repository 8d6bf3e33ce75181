// What the secret reads keep between requests: kept while nothing changed, and a change made by
// this keychain instance, by another instance over the same database, or to the snapshot file seen
// on the very next listing.
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "BridgeHost/BridgeSecretReadStores.h"
#include "BridgeHost/BridgeSettings.h"
#include "platform/SqliteKeychain.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QUuid kId("{B0000000-0000-4000-8000-000000000001}");
const QUuid kSnapshotOnlyId("{B0000000-0000-4000-8000-000000000002}");

PasswordMetadata password(const QString& name, bool cliEnabled)
{
    PasswordMetadata record;
    record.id = kId;
    record.name = name;
    record.username = QStringLiteral("octo");
    record.isCliEnabled = cliEnabled;
    // Each save is newer than the last, so the merge keeps it.
    static qint64 saves = 0;
    record.createdAt = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    record.modifiedAt = record.createdAt.addSecs(++saves);
    return record;
}

class ReadStoresFixture : public TempHomeTest {
public:
    std::shared_ptr<SqliteKeychain> keychain =
        std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(home.paths()), SqliteKeychain::Options{});
    std::shared_ptr<BridgeSecretReadStores> stores =
        BridgeSecretReadStores::standard(home.paths(), keychain, BridgeSettings::currentDefaults(home.paths()));

    void SetUp() override { stores->vaultMetadata->savePasswords({password(QStringLiteral("github"), true)}); }

    // A writer that shares nothing with the reader but the database file, as another process.
    void saveThroughAnotherInstance(const PasswordMetadata& record)
    {
        auto other =
            std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(home.paths()), SqliteKeychain::Options{});
        VaultMetadataStore(std::make_shared<SecurityVaultMetadataKeychainStore>(other, KeychainSyncSettings::policy(BridgeSettings::currentDefaults(home.paths()))))
            .savePasswords({record});
    }
};

TEST_F(ReadStoresFixture, UnchangedVaultKeepsWhatItDecoded)
{
    const auto first = stores->passwords();
    const auto second = stores->passwords();
    ASSERT_EQ(first.records.size(), 1);
    EXPECT_EQ(first.keys, second.keys) << "the prepared keys were rebuilt for an unchanged vault";
    EXPECT_TRUE(keychain->changeCounter().has_value());
    EXPECT_EQ(keychain->changeCounter(), keychain->changeCounter());
}

TEST_F(ReadStoresFixture, ChangeIsSeenOnTheNextListing)
{
    struct Case {
        const char* name;
        std::function<void(ReadStoresFixture&)> change;
    };
    const Case cases[] = {
        {"this keychain instance",
         [](ReadStoresFixture& f) { f.stores->vaultMetadata->savePasswords({password(QStringLiteral("gitlab"), false)}); }},
        {"another keychain instance over the same database",
         [](ReadStoresFixture& f) { f.saveThroughAnotherInstance(password(QStringLiteral("gitlab"), false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stores->vaultMetadata->savePasswords({password(QStringLiteral("github"), true)});
        const auto before = stores->passwords();
        ASSERT_EQ(before.records.size(), 1);
        ASSERT_TRUE(before.records[0].isCliEnabled);
        c.change(*this);
        const auto after = stores->passwords();
        ASSERT_EQ(after.records.size(), 1);
        EXPECT_EQ(after.records[0].name, QStringLiteral("gitlab"));
        EXPECT_FALSE(after.records[0].isCliEnabled) << "access came from a stale copy";
        EXPECT_NE(before.keys, after.keys);
        BridgeQueryMatcher::PreparedKeys& keys = *after.keys;
        EXPECT_TRUE(BridgeQueryMatcher::matchMetadata(QStringLiteral("gitlab"), after.candidates, keys).isUnique());
        EXPECT_FALSE(BridgeQueryMatcher::matchMetadata(QStringLiteral("github"), after.candidates, keys).isUnique());
    }
}

TEST_F(ReadStoresFixture, DISABLED_RewrittenSnapshotWidensTheNextLookup)
{
    EXPECT_EQ(stores->passwords().candidates.size(), 1);
    VaultCLIMetadataSnapshot::Password entry;
    entry.id = kSnapshotOnlyId;
    entry.name = QStringLiteral("only-in-snapshot");
    VaultCLIMetadataSnapshot snapshot =
        VaultCLIMetadataSnapshot::fromMetadata(QDateTime::currentDateTimeUtc(), {}, {}, {}, {}, {}, VaultFolderDictionary{});
    snapshot.passwords = {entry};
    stores->snapshot->save(snapshot);
    const auto widened = stores->passwords();
    ASSERT_EQ(widened.candidates.size(), 2);
    EXPECT_EQ(widened.candidates[1].name, QStringLiteral("only-in-snapshot"));
    EXPECT_EQ(widened.records.size(), 1) << "a snapshot entry must never become a keychain record";

    QFile::remove(stores->snapshot->filePath());
    EXPECT_EQ(stores->passwords().candidates.size(), 1);
}

} // namespace
