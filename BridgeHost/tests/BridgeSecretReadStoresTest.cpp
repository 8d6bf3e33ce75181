// What the secret reads keep between requests: kept while nothing changed, and a change made by
// this keychain instance, by another instance over the same database, or to the snapshot file seen
// on the very next listing.
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "HostTestSupport.h"
#include "platform/Keychain.h"
#include "platform/SqliteKeychain.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// password() gives this id to each record it builds, so "github" and "gitlab" are two versions of
// one item. The checks for exactly one record after a rename depend on that.
const QUuid kId("{B0000000-0000-4000-8000-000000000001}");
// Differs from kId so that a snapshot entry counts as an extra candidate beside the keychain's
// record instead of merging with it.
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
    // The creation time is fixed and the modification time moves one second per call: the first
    // record is stamped base + 1, the next base + 2. The counter is static, so it runs on across
    // the tests of one process; compare these times with each other, not with constants.
    record.createdAt = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    record.modifiedAt = record.createdAt.addSecs(++saves);
    return record;
}

// A snapshot entry the keychain lacks; the snapshot's decoder requires its dates.
VaultCLIMetadataSnapshot::Password snapshotEntry()
{
    // The name stays empty here; the tests that use this entry set it themselves before saving.
    VaultCLIMetadataSnapshot::Password entry;
    entry.id = kSnapshotOnlyId;
    entry.createdAt = entry.modifiedAt = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    return entry;
}

// Members are built in declaration order: the stores take the keychain, and both need the base
// class's temporary home, so keychain must stay declared above stores.
class ReadStoresFixture : public TempHomeTest {
public:
    std::shared_ptr<SqliteKeychain> keychain =
        std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(home.paths()), SqliteKeychain::Options{});
    std::shared_ptr<BridgeSecretReadStores> stores =
        BridgeSecretReadStores::standard(home.paths(), keychain, BridgeSettings::currentDefaults(home.paths()));

    // Every test therefore starts with one CLI-enabled "github" record in the keychain, which is
    // the first candidate the listings below count.
    void SetUp() override { stores->vaultMetadata->savePasswords({password(QStringLiteral("github"), true)}); }

    // A writer that shares nothing with the reader but the database file, as another process.
    void saveThroughAnotherInstance(const PasswordMetadata& record)
    {
        // Opening a second instance on the same path is the point: the reader's own keychain
        // object is not told of this write and has to notice it through the database.
        auto other =
            std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(home.paths()), SqliteKeychain::Options{});
        VaultMetadataStore(std::make_shared<SecurityVaultMetadataKeychainStore>(
                               other, KeychainSyncSettings::policy(BridgeSettings::currentDefaults(home.paths()))))
            .savePasswords({record});
    }
};

// keys is a pointer, so the equality below asks whether both listings handed out the same prepared
// object, which is stricter than equal contents.
TEST_F(ReadStoresFixture, UnchangedVaultKeepsWhatItDecoded)
{
    const auto first = stores->passwords();
    const auto second = stores->passwords();
    ASSERT_EQ(first.records.size(), 1);
    EXPECT_EQ(first.keys, second.keys) << "the prepared keys were rebuilt for an unchanged vault";
    // Two empty optionals would compare equal, so the counter must first be shown to have a value.
    // The next line then checks that asking for it does not move it.
    EXPECT_TRUE(keychain->changeCounter().has_value());
    EXPECT_EQ(keychain->changeCounter(), keychain->changeCounter());
}

TEST_F(ReadStoresFixture, RecentSnapshotIsReadAgainButDecodedOnce)
{
    // The entry goes straight into the snapshot and not into the keychain, so it can reach the
    // candidates by way of the file alone.
    VaultCLIMetadataSnapshot::Password entry = snapshotEntry();
    entry.name = QStringLiteral("only-in-snapshot");
    VaultCLIMetadataSnapshot snapshot = VaultCLIMetadataSnapshot::fromMetadata(QDateTime::currentDateTimeUtc(), {}, {},
                                                                               {}, {}, {}, VaultFolderDictionary{});
    snapshot.passwords = {entry};
    stores->snapshot->save(snapshot);
    // Just written, so racily clean: read again on each listing, but its bytes have not moved.
    const auto first = stores->passwords();
    const auto second = stores->passwords();
    // One candidate from the keychain and one from the file. Without this check, equal keys could
    // also mean that the snapshot was ignored both times.
    ASSERT_EQ(first.candidates.size(), 2);
    EXPECT_EQ(first.keys, second.keys) << "an unchanged snapshot was decoded and prepared again";
}

TEST_F(ReadStoresFixture, ChangeIsSeenOnTheNextListing)
{
    struct Case {
        const char* name;
        // The change takes the fixture as an argument, so the table's lambdas need no captures;
        // c.change(*this) hands them the running test.
        std::function<void(ReadStoresFixture&)> change;
    };
    const Case cases[] = {
        {"this keychain instance",
         [](ReadStoresFixture& f) {
             f.stores->vaultMetadata->savePasswords({password(QStringLiteral("gitlab"), false)});
         }},
        {"another keychain instance over the same database",
         [](ReadStoresFixture& f) { f.saveThroughAnotherInstance(password(QStringLiteral("gitlab"), false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second row starts with the "gitlab" left by the first. Saving "github" again, with a
        // newer modification time, puts the starting state back.
        stores->vaultMetadata->savePasswords({password(QStringLiteral("github"), true)});
        const auto before = stores->passwords();
        ASSERT_EQ(before.records.size(), 1);
        ASSERT_TRUE(before.records[0].isCliEnabled);
        // Queried before the change, so its match indexes exist and pass to the next keys.
        ASSERT_TRUE(
            BridgeQueryMatcher::matchMetadata(QStringLiteral("GITHUB"), before.candidates, *before.keys).isUnique());
        c.change(*this);
        const auto after = stores->passwords();
        ASSERT_EQ(after.records.size(), 1);
        EXPECT_EQ(after.records[0].name, QStringLiteral("gitlab"));
        EXPECT_FALSE(after.records[0].isCliEnabled) << "access came from a stale copy";
        EXPECT_NE(before.keys, after.keys);
        // The four lookups pair the old and new names with lower and upper case. "GITHUB" was
        // looked up before the change, so an index carried over without an update would still find
        // the renamed record under it.
        BridgeQueryMatcher::PreparedKeys& keys = *after.keys;
        EXPECT_TRUE(BridgeQueryMatcher::matchMetadata(QStringLiteral("gitlab"), after.candidates, keys).isUnique());
        EXPECT_FALSE(BridgeQueryMatcher::matchMetadata(QStringLiteral("github"), after.candidates, keys).isUnique());
        EXPECT_FALSE(BridgeQueryMatcher::matchMetadata(QStringLiteral("GITHUB"), after.candidates, keys).isUnique());
        EXPECT_TRUE(BridgeQueryMatcher::matchMetadata(QStringLiteral("GITLAB"), after.candidates, keys).isUnique());
    }
}

TEST_F(ReadStoresFixture, ASnapshotInPiecesWidensTheLookupAndItsNextVersionIsSeen)
{
    // Another process's store, which keeps even this small vault in pieces of one record.
    VaultCLIMetadataSnapshotStore writer(home.paths(), {.piecesFrom = 1, .pieceRecords = 1});
    // Taken once so that the second publish, at now + 1 second, is strictly later than the first.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    PasswordMetadata first = password(QStringLiteral("only-in-snapshot-1"), true);
    PasswordMetadata second = password(QStringLiteral("only-in-snapshot-2"), true);
    // password() gave both records kId. They need ids of their own, or they would collide with
    // each other and with the keychain's record.
    first.id = QUuid::createUuid();
    second.id = QUuid::createUuid();
    writer.publish(now, {first, second}, {}, {}, {}, {}, {});
    // Proves that the file really is in the divided form; otherwise the rest could pass on an
    // ordinary snapshot.
    ASSERT_TRUE(stores->snapshot->loadBytes()->contains("\"pieces\""));
    const auto widened = stores->passwords();
    // The keychain's "github" comes first, followed by the two published records in their
    // published order, hence indexes 1 and 2 below.
    ASSERT_EQ(widened.candidates.size(), 3);
    EXPECT_EQ(widened.candidates[1].name, QStringLiteral("only-in-snapshot-1"));
    EXPECT_EQ(widened.candidates[2].name, QStringLiteral("only-in-snapshot-2"));

    // Only the name changes; the record's modifiedAt stays as it was. With one record to a piece,
    // the first record's content is the same in both versions.
    second.name = QStringLiteral("only-in-snapshot-3");
    writer.publish(now.addSecs(1), {first, second}, {}, {}, {}, {}, {});
    const auto next = stores->passwords();
    ASSERT_EQ(next.candidates.size(), 3);
    EXPECT_EQ(next.candidates[2].name, QStringLiteral("only-in-snapshot-3"));
    EXPECT_EQ(next.records.size(), 1) << "a snapshot entry must never become a keychain record";
}

TEST_F(ReadStoresFixture, RewrittenSnapshotWidensTheNextLookup)
{
    // Lists once while no snapshot file exists, so the later listing must also notice that a file
    // has appeared.
    EXPECT_EQ(stores->passwords().candidates.size(), 1);
    VaultCLIMetadataSnapshot::Password entry = snapshotEntry();
    entry.name = QStringLiteral("only-in-snapshot-1");
    VaultCLIMetadataSnapshot snapshot = VaultCLIMetadataSnapshot::fromMetadata(QDateTime::currentDateTimeUtc(), {}, {},
                                                                               {}, {}, {}, VaultFolderDictionary{});
    snapshot.passwords = {entry};
    stores->snapshot->save(snapshot);
    const auto widened = stores->passwords();
    ASSERT_EQ(widened.candidates.size(), 2);
    EXPECT_EQ(widened.candidates[1].name, QStringLiteral("only-in-snapshot-1"));
    EXPECT_EQ(widened.records.size(), 1) << "a snapshot entry must never become a keychain record";

    const QString path = stores->snapshot->filePath();
    {
        // Both replacements swap strings of equal length, so the file keeps its size. The first
        // write through the mapping moves the file's times; the second can land on a page that is
        // already writable and leave them alone.
        MappedFile file(path);
        ASSERT_TRUE(file.replace("only-in-snapshot-1", "only-in-snapshot-2"));
        // value(1) yields a default entry when the list is too short, so a missing candidate shows
        // up as a wrong name instead of an out-of-range access.
        ASSERT_EQ(stores->passwords().candidates.value(1).name, QStringLiteral("only-in-snapshot-2"));
        // Taken after the first replacement and its listing, so it is the identity the reader last
        // saw. The second replacement must leave it equal, or the test would not exercise the hard
        // case.
        const StatIdentity stamped = statIdentity(path);
        ASSERT_TRUE(file.replace("only-in-snapshot-2", "only-in-snapshot-3"));
        ASSERT_EQ(statIdentity(path), stamped) << "the rewrite was meant to leave the file's identity as it was";
        EXPECT_EQ(stores->passwords().candidates.value(1).name, QStringLiteral("only-in-snapshot-3"))
            << "a rewrite within the same timestamp tick was missed";
    }

    // Deleting the file must take its entry out of the candidates, leaving the keychain's one.
    QFile::remove(path);
    EXPECT_EQ(stores->passwords().candidates.size(), 1);
}

// An item of no kind the listings keep, written through the side-write path.
void sideWrite(BridgeSecretReadStores& stores, const QString& account)
{
    // Callers pass a different account each time, so every call adds a new item.
    KeychainItem item;
    item.identity.service = QStringLiteral("com.kestrow.test.side");
    item.identity.account = account;
    item.data = QByteArrayLiteral("side");
    // A failed ASSERT returns from this helper alone; the calling test is marked failed but
    // carries on.
    ASSERT_EQ(stores.sideWrites->add(item), errSecSuccess);
}

TEST_F(ReadStoresFixture, SideWritesAloneKeepWhatWasDecoded)
{
    // This listing fills what is kept. The two side writes change the same database the keychain
    // reads, yet must not cause a new decode.
    const auto first = stores->passwords();
    sideWrite(*stores, QStringLiteral("one"));
    sideWrite(*stores, QStringLiteral("two"));
    const auto second = stores->passwords();
    EXPECT_EQ(first.keys, second.keys) << "a write of no kept item discarded the decoded vault";

    // The audit chain written through the same path, as the host does: its lines still verify.
    BridgeAuditLogger audit(BridgeAuditLogger::defaultFilePath(home.paths()), *stores->sideWrites);
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("B0000000-0000-4000-8000-000000000001");
    record.itemName = QStringLiteral("github");
    record.approvedBy = QStringLiteral("session");
    record.timestamp = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    // Recorded twice so that the log has a second line following a first, which gives verify()
    // more than a single entry to check.
    audit.record(record);
    audit.record(record);
    EXPECT_EQ(stores->passwords().keys, first.keys);
    EXPECT_TRUE(audit.verify());
    // Guards against verify() succeeding on a log that received nothing.
    EXPECT_EQ(audit.readRecords(std::nullopt, std::nullopt).size(), 2);
}

// The reader has to tell its own side writes from other changes to one database. If it simply took
// the state after a side write as its new baseline, the first row's foreign change would be hidden
// behind that write.
TEST_F(ReadStoresFixture, ChangeBesideSideWritesIsSeenOnTheNextListing)
{
    struct Case {
        const char* name;
        std::function<void(ReadStoresFixture&)> steps;
    };
    const auto change = [](ReadStoresFixture& f) {
        f.saveThroughAnotherInstance(password(QStringLiteral("gitlab"), false));
    };
    // The database outlives each row, so the side-write accounts run from "a" to "e" without
    // repeating.
    const Case cases[] = {
        {"another instance, then a side write",
         [&](ReadStoresFixture& f) {
             change(f);
             sideWrite(*f.stores, QStringLiteral("a"));
         }},
        {"a side write, then another instance",
         [&](ReadStoresFixture& f) {
             sideWrite(*f.stores, QStringLiteral("b"));
             change(f);
         }},
        {"this instance, then a side write",
         [](ReadStoresFixture& f) {
             f.stores->vaultMetadata->savePasswords({password(QStringLiteral("gitlab"), false)});
             sideWrite(*f.stores, QStringLiteral("c"));
         }},
        {"side writes around another instance",
         [&](ReadStoresFixture& f) {
             // Here the foreign change sits between two side writes, so neither looking only
             // before the first nor only after the last would account for it.
             sideWrite(*f.stores, QStringLiteral("d"));
             change(f);
             sideWrite(*f.stores, QStringLiteral("e"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stores->vaultMetadata->savePasswords({password(QStringLiteral("github"), true)});
        // This listing does two jobs: it shows that the reset to "github" was seen, and it fills
        // the kept copy that the steps must then make stale.
        const auto before = stores->passwords();
        ASSERT_EQ(before.records.size(), 1);
        ASSERT_EQ(before.records[0].name, QStringLiteral("github"));
        c.steps(*this);
        const auto after = stores->passwords();
        ASSERT_EQ(after.records.size(), 1);
        EXPECT_EQ(after.records[0].name, QStringLiteral("gitlab")) << "a stale copy was served";
        EXPECT_FALSE(after.records[0].isCliEnabled) << "access came from a stale copy";
    }
}

} // namespace
