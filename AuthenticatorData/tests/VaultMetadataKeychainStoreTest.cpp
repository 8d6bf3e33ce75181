// The metadata blob store: which copies a save writes, how both copies are read back as
// candidates, and every status a lookup or write can meet.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"

#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <functional>

#include <stdexcept>

using namespace kestrow;

namespace {

// The two copies of a blob differ in service name and share the account key, so a test names the
// synchronizable copy or the device-only copy by picking one of these services.
const QString kSyncService = QStringLiteral("com.kestrow.vault.metadata");
const QString kLocalService = QStringLiteral("com.kestrow.vault.metadata.local");
const QString kKey = QStringLiteral("vault_passwords_metadata");

// Keeps the account fixed at kKey, so the identities built here differ just in service,
// synchronizable flag and keychain, which are the three things that decide where a copy lives.
KeychainItemIdentity blob(const QString& service, bool synchronizable, KeychainNamespace keychain)
{
    return KeychainItemIdentity{service, kKey, QString(), synchronizable, keychain};
}

// These are the places where save puts its copies when nothing is refused: the synchronizable one
// in the file keychain, the device-only one in the data protection keychain. Copies found or
// written elsewhere are built with blob() in the test that needs them.
const KeychainItemIdentity kSyncCopy = blob(kSyncService, true, KeychainNamespace::file);
const KeychainItemIdentity kLocalCopy = blob(kLocalService, false, KeychainNamespace::dataProtection);

// Looks among the stored items for one exact identity instead of asking the store, because
// store.load would answer from whichever place has the blob and hide where it was written.
std::optional<QByteArray> dataAt(MemoryKeychain& keychain, const KeychainItemIdentity& identity)
{
    for (const KeychainItem& item : keychain.items())
        if (item.identity == identity)
            return item.data;
    return std::nullopt;
}

class VaultMetadataKeychainStoreTest : public ::testing::Test {
protected:
    // Must stay declared before store, whose initializer takes it. A test that puts a new
    // MemoryKeychain here also builds a new store on it, because the fixture's store goes on using
    // the keychain it was given.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // The policy reads this flag through its lambda when the store asks, so a test can flip it
    // between two calls and the same store follows, without being rebuilt.
    bool sync = false;
    SecurityVaultMetadataKeychainStore store{keychain, KeychainSyncPolicy{[this] { return sync; }}};

    // Writes past the store, as another writer would. An item already at that identity is
    // replaced, which lets a test make the two copies differ after a save has written both alike.
    void put(const KeychainItemIdentity& identity, const QByteArray& data)
    {
        keychain->put(KeychainItem{identity, KeychainAccessibility::whenUnlocked, data});
    }

    // The lookups the keychain has answered since its calls were last cleared.
    std::size_t lookups() const
    {
        // Counts copyMatching calls alone, so the adds and updates of a save made in between do
        // not disturb a comparison of lookups.
        std::size_t count = 0;
        for (const MemoryKeychain::Call& call : keychain->calls())
            count += call.operation == KeychainOperation::copyMatching ? 1 : 0;
        return count;
    }
};

TEST_F(VaultMetadataKeychainStoreTest, SyncOffWritesAndPrefersTheLocalServiceSyncOnBoth)
{
    store.save("off", kKey);
    EXPECT_EQ(dataAt(*keychain, kLocalCopy), QByteArray("off"));
    EXPECT_EQ(dataAt(*keychain, kSyncCopy), std::nullopt);

    sync = true;
    // With sync on, one save writes both copies, so turning sync off later still finds a current
    // device-only copy.
    store.save("on", kKey);
    EXPECT_EQ(dataAt(*keychain, kSyncCopy), QByteArray("on"));
    EXPECT_EQ(dataAt(*keychain, kLocalCopy), QByteArray("on"));

    // The two copies now hold different data, so the value that load returns tells which one it
    // prefers: "on" from the synchronizable copy while sync is on, "local" once it is off.
    put(kLocalCopy, "local");
    EXPECT_EQ(store.load(kKey), QByteArray("on"));
    sync = false;
    EXPECT_EQ(store.load(kKey), QByteArray("local"));
}

TEST_F(VaultMetadataKeychainStoreTest, CandidatesComeInReadOrderAndNameTheWriteTargets)
{
    put(kSyncCopy, "s");
    sync = true;
    // A candidate reads as: synchronizable or not, its data, whether it could be looked at, and
    // whether a save would write it. With sync on the synchronizable copy comes first and both are
    // write targets. With sync off the order turns round and the synchronizable copy, though still
    // read, is no longer a target.
    EXPECT_EQ(store.loadCandidates(kKey),
              (QList<KeychainDataCandidate>{{true, QByteArray("s"), true, true}, {false, std::nullopt, true, true}}));
    sync = false;
    EXPECT_EQ(store.loadCandidates(kKey),
              (QList<KeychainDataCandidate>{{false, std::nullopt, true, true}, {true, QByteArray("s"), true, false}}));

    keychain = std::make_shared<MemoryKeychain>();
    SecurityVaultMetadataKeychainStore empty{keychain, KeychainSyncPolicy{[] { return false; }}};
    // A copy that was looked for and not found still has its candidate, with no data but marked as
    // looked at. That differs from a refused lookup, and it is why load can answer nullopt here
    // instead of throwing.
    EXPECT_EQ(empty.loadCandidates(kKey),
              (QList<KeychainDataCandidate>{{false, std::nullopt, true, true}, {true, std::nullopt, true, false}}));
    EXPECT_EQ(empty.load(kKey), std::nullopt);
}

TEST_F(VaultMetadataKeychainStoreTest, TheDeviceOnlyLookupFindsCopiesUnderEitherServiceAndKeychain)
{
    const struct {
        const char* name;
        KeychainItemIdentity identity;
    } places[] = {
        {"local, file keychain", blob(kLocalService, false, KeychainNamespace::file)},
        {"metadata service, data protection", blob(kSyncService, false, KeychainNamespace::dataProtection)},
        {"metadata service, file keychain", blob(kSyncService, false, KeychainNamespace::file)},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        // Each place gets an empty keychain, or the copy left by the place before it could answer
        // the lookup and the case would prove nothing.
        keychain = std::make_shared<MemoryKeychain>();
        SecurityVaultMetadataKeychainStore fresh{keychain, KeychainSyncPolicy{[] { return false; }}};
        keychain->put(KeychainItem{place.identity, KeychainAccessibility::whenUnlocked, "found"});
        EXPECT_EQ(fresh.load(kKey), QByteArray("found"));
    }
    // Two services times two keychains make four device-only queries, while the synchronizable
    // copy has one place and so one query.
    EXPECT_EQ(store.queries(kKey, false).size(), 4);
    EXPECT_EQ(store.queries(kKey, true).size(), 1);
}

TEST_F(VaultMetadataKeychainStoreTest, ARefusedSynchronizableLookupIsAnUnavailableCandidateOrAnError)
{
    sync = true;
    // The predicate limits the fault to synchronizable queries, so device-only lookups still work.
    // The count of -1 keeps it in force for both loadCandidates calls below, where a count of 1
    // would be used up by the first.
    keychain->injectFault({KeychainOperation::copyMatching, [](const KeychainQuery& q) { return q.synchronizable; },
                           errSecMissingEntitlement, -1});
    // Nothing is found in the device-only places either, so the refusal is all there is to report.
    // Returning empty candidates would let a caller take the blob for absent and write over a copy
    // that may exist.
    try {
        store.loadCandidates(kKey);
        FAIL() << "a copy that could not be looked at must not read as empty";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecMissingEntitlement));
    }
    put(kLocalCopy, "local");
    // Once one copy is found, the refusal no longer throws. It shows as a synchronizable candidate
    // with no data whose third field is false, and which is still a write target because sync is
    // on.
    EXPECT_EQ(store.loadCandidates(kKey), (QList<KeychainDataCandidate>{{true, std::nullopt, false, true},
                                                                        {false, QByteArray("local"), true, true}}));
}

TEST_F(VaultMetadataKeychainStoreTest, TheDeviceOnlyLookupPassesOverAMissingEntitlementButNotOtherRefusals)
{
    // A missing entitlement means that this keychain is not open to the process at all, so the
    // lookup goes on to the file keychain as if that place were empty.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecMissingEntitlement);
    put(blob(kSyncService, false, KeychainNamespace::file), "file");
    EXPECT_EQ(store.load(kKey), QByteArray("file"));

    keychain->clearFaults();
    // Unlike a missing entitlement, this status says that an item may be there but cannot be read
    // now. It is held back while the remaining queries run, and matters only if none of them finds
    // a copy.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    EXPECT_EQ(store.load(kKey), QByteArray("file")) << "a later query's find overrides the refusal";
    // The same refusal over an empty keychain: no later query finds anything, so the held-back
    // status is thrown instead of the blob being reported as absent.
    keychain = std::make_shared<MemoryKeychain>();
    SecurityVaultMetadataKeychainStore fresh{keychain, KeychainSyncPolicy{[] { return false; }}};
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    try {
        fresh.loadCandidates(kKey);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecInteractionNotAllowed));
    }

    keychain->clearFaults();
    // The keychain is empty, so a lookup forced to report success has no data to hand over. The
    // store must report that as unexpectedData and not as a missing blob.
    keychain->injectFault({KeychainOperation::copyMatching, nullptr, errSecSuccess, 1});
    try {
        fresh.load(kKey);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainErrorCode::unexpectedData);
    }
}

TEST_F(VaultMetadataKeychainStoreTest, ASynchronizableDuplicateTheUpdateCannotFindClearsBothDeviceOnlyPlaces)
{
    sync = true;
    // The strays sit under the metadata service but are device-only, so they are not the
    // synchronizable item that save means to write, though they share its service and account.
    put(blob(kSyncService, false, KeychainNamespace::dataProtection), "stray");
    put(blob(kSyncService, false, KeychainNamespace::file), "stray");
    // Together the two faults say that an item is in the way of the add, yet no synchronizable
    // item can be updated. Each fires once, so the write made after the strays are cleared goes
    // through and leaves "v" in the synchronizable place.
    keychain->injectFault(
        {KeychainOperation::add, [](const KeychainQuery& q) { return q.synchronizable; }, errSecDuplicateItem, 1});
    keychain->injectFault(
        {KeychainOperation::update, [](const KeychainQuery& q) { return q.synchronizable; }, errSecItemNotFound, 1});
    store.save("v", kKey);

    std::vector<KeychainQuery> removed;
    for (const auto& call : keychain->calls())
        if (call.operation == KeychainOperation::remove)
            removed.push_back(call.query);
    // Exactly two removals, data protection first and then file, both with the synchronizable flag
    // off. A wider removal could delete the synchronizable copy itself, or the device-only copy
    // under the local service.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], (KeychainQuery{kSyncService, kKey, std::nullopt, false, KeychainNamespace::dataProtection}));
    EXPECT_EQ(removed[1], (KeychainQuery{kSyncService, kKey, std::nullopt, false, KeychainNamespace::file}));
    EXPECT_EQ(dataAt(*keychain, kSyncCopy), QByteArray("v"));
    EXPECT_EQ(dataAt(*keychain, blob(kSyncService, false, KeychainNamespace::file)), std::nullopt);
}

TEST_F(VaultMetadataKeychainStoreTest, DeviceOnlyWritesFallBackToTheFileKeychainAndFoldLikeSecrets)
{
    // This fault stays for the rest of the test, so the later saves also have to put their
    // device-only copy in the file keychain.
    keychain->failOn(KeychainOperation::add, KeychainNamespace::dataProtection, errSecMissingEntitlement);
    store.save("v", kKey);
    EXPECT_EQ(dataAt(*keychain, blob(kLocalService, false, KeychainNamespace::file)), QByteArray("v"));

    sync = true;
    keychain->injectFault({KeychainOperation::add, [](const KeychainQuery& q) { return q.synchronizable; },
                           errSecInteractionNotAllowed, -1});
    // The synchronizable add is refused, but the device-only copy was written, so by default the
    // save counts as done and the refusal is not thrown.
    EXPECT_NO_THROW(store.save("w", kKey));
    // While this object lives, a refused synchronizable write is an error even when the
    // device-only copy was stored. It stays in force to the end of the test, so it has to come
    // after the save that is expected not to throw.
    KeychainSyncSettings::RequiredSynchronizableWrites required;
    EXPECT_THROW(store.save("x", kKey), KeychainError);
}

TEST_F(VaultMetadataKeychainStoreTest, ATransactionThatCannotStartIsAKeychainError)
{
    // The fault is spent on the first transaction. The body must not run when the transaction
    // could not start, since its writes could not be undone together. The second call shows that
    // the store still works afterwards.
    keychain->injectFault({KeychainOperation::transaction, nullptr, errSecIO, 1});
    bool ran = false;
    EXPECT_THROW(store.transaction([&] { ran = true; }), KeychainError);
    EXPECT_FALSE(ran);
    store.transaction([&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace

TEST_F(VaultMetadataKeychainStoreTest, InsideATransactionACopyIsLookedUpOnceAndEveryWriteOrUndoOfItIsSeen)
{
    store.save("first", kKey);
    store.transaction([&] {
        // Cleared inside the transaction so that just the lookups made within it are counted, and
        // not those of the save before it.
        keychain->clearCalls();
        EXPECT_EQ(store.load(kKey), QByteArray("first"));
        // The count is kept as a baseline instead of a fixed number, because how many queries a
        // load takes depends on how many places it tries before it finds a copy.
        const std::size_t once = lookups();
        EXPECT_GT(once, 0u);
        EXPECT_EQ(store.load(kKey), QByteArray("first"));
        // The candidates cover both copies and still cost no new lookup, so the first load has
        // already read the synchronizable copy as well as the device-only one.
        EXPECT_EQ(store.loadCandidates(kKey).size(), 2);
        EXPECT_EQ(lookups(), once) << "read again from the transaction's own reading";

        // Its own write is what it reads next.
        store.save("second", kKey);
        EXPECT_EQ(store.load(kKey), QByteArray("second"));

        // A nested write that fails is undone, and so is what was read of it.
        EXPECT_THROW(store.transaction([&] {
            store.save("undone", kKey);
            EXPECT_EQ(store.load(kKey), QByteArray("undone"));
            throw std::runtime_error("fails");
        }),
                     std::runtime_error);
        EXPECT_EQ(store.load(kKey), QByteArray("second"));
    });

    // Outside a transaction nothing is kept: another writer's change is read at once.
    put(kLocalCopy, "another writer");
    EXPECT_EQ(store.load(kKey), QByteArray("another writer"));
    keychain->clearCalls();
    store.load(kKey);
    // The second load must cost as much as the first, hence twice the count. A reading kept
    // between them would leave the total at the count of one load.
    const std::size_t each = lookups();
    store.load(kKey);
    EXPECT_EQ(lookups(), 2 * each);
}

// A row said to stand is updated first and one not said to is added first; either, told wrong
// (the row went, or was there all along), still leaves the row holding what was written.
TEST_F(VaultMetadataKeychainStoreTest, ARowIsWrittenWhetherOrNotItStandsAsItWasSaid)
{
    // The rows of a blob are items of their own, under a service made of the local service, a
    // slash and the blob's key, with the row's name as account.
    const QString rows = kLocalService + QLatin1Char('/') + kKey;
    // saveRows calls back with the synchronizable flag of a copy, and nullopt leaves that copy
    // alone. Its result lists the flags of the copies it wrote, so {false} below means the
    // device-only one.
    const auto write = [&](const QByteArray& data, bool standing) {
        return store.saveRows(kKey, [&](bool synchronizable) -> std::optional<KeychainRowChanges> {
            if (synchronizable)
                return std::nullopt;
            return KeychainRowChanges{{KeychainRow{QStringLiteral("row"), data, standing}}, {}, "m-" + data, false};
        });
    };
    // Matching on both the rows' service and the row's account keeps the manifest's own writes out
    // of the list. Lookups are skipped, so what remains is the order in which the row was tried.
    const auto rowWrites = [&] {
        QStringList writes;
        for (const MemoryKeychain::Call& call : keychain->calls())
            if (call.query.service == rows && call.query.account == QStringLiteral("row") &&
                call.operation != KeychainOperation::copyMatching)
                writes.append(call.operation == KeychainOperation::add ? QStringLiteral("add")
                                                                       : QStringLiteral("update"));
        return writes;
    };
    const KeychainItemIdentity row{rows, QStringLiteral("row"), QString(), false, KeychainNamespace::dataProtection};
    struct Case {
        const char* what;
        bool before; // whether the row stands when it is written
        // What the caller claims about the row, which may differ from before. The claim picks the
        // first attempt: said to stand but gone, the update finds nothing and an add follows; not
        // said to stand but there, the add meets a duplicate and an update follows.
        bool standing;
        QStringList writes;
    };
    const Case cases[] = {
        {"a new row", false, false, {"add"}},
        {"a standing row said to stand", true, true, {"update"}},
        {"a row said to stand that went", false, true, {"update", "add"}},
        {"a standing row not said to", true, false, {"add", "update"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before leaves its row behind, so it is removed first and put back only where
        // the case wants it. Both steps come before clearCalls, so they do not show up among the
        // writes.
        keychain->remove(KeychainQuery::exactly(row));
        if (c.before)
            put(row, "old");
        keychain->clearCalls();
        EXPECT_EQ(write(c.what, c.standing), QList<bool>{false});
        EXPECT_EQ(rowWrites(), c.writes);
        EXPECT_EQ(dataAt(*keychain, row), QByteArray(c.what));
    }
}

TEST_F(VaultMetadataKeychainStoreTest, InsideATransactionAManifestIsLookedUpOnceAndItsOwnWriteIsWhatIsReadNext)
{
    // Picks the manifest of the device-only copy, the one that write below fills, so the
    // synchronizable copy cannot be mistaken for it.
    const auto manifestOf = [&](const QList<KeychainRowsCopy>& copies) -> std::optional<QByteArray> {
        for (const KeychainRowsCopy& copy : copies)
            if (!copy.synchronizable)
                return copy.manifest;
        return std::nullopt;
    };
    // The row is the same each time and just the manifest changes, so the manifest read back tells
    // which write is seen. A second store can be passed in to act as another writer.
    const auto write = [&](const QByteArray& manifest, SecurityVaultMetadataKeychainStore* writer = nullptr) {
        return (writer ? *writer : store).saveRows(kKey, [&](bool synchronizable) -> std::optional<KeychainRowChanges> {
            if (synchronizable)
                return std::nullopt;
            return KeychainRowChanges{{KeychainRow{QStringLiteral("row"), "{}"}}, {}, manifest, false};
        });
    };
    write("m1");
    store.transaction([&] {
        keychain->clearCalls();
        EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m1"));
        const std::size_t once = lookups();
        EXPECT_GT(once, 0u);
        EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m1"));
        EXPECT_EQ(lookups(), once) << "read again from the transaction's own reading";

        // Its own write is what it reads next, without a lookup.
        EXPECT_EQ(write("m2"), QList<bool>{false});
        // Cleared after the write, so lookups that saveRows makes for itself do not count. The
        // read that follows must then make none at all.
        keychain->clearCalls();
        EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m2"));
        EXPECT_EQ(lookups(), 0u);

        // A nested write that is undone takes what was read of it along.
        EXPECT_THROW(store.transaction([&] {
            write("undone");
            EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("undone"));
            throw std::runtime_error("fails");
        }),
                     std::runtime_error);
        EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m2"));

        // A write that fails, midway or before it starts, leaves the manifest to be read afresh.
        for (const KeychainOperation failing : {KeychainOperation::update, KeychainOperation::transaction}) {
            // Each fault fires once. Row and manifest already stand, so the write reaches an
            // update and fails partway; the transaction fault stops it before anything is written.
            // Either way "refused" must not linger as the kept manifest, and "m2" is read.
            keychain->injectFault({failing, nullptr, errSecIO, 1});
            EXPECT_THROW(write("refused"), KeychainError);
            EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m2"));
        }
    });

    // Outside a transaction nothing is kept: another writer's manifest is read at once.
    EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m2"));
    SecurityVaultMetadataKeychainStore other{keychain, KeychainSyncPolicy{[] { return false; }}};
    write("m3", &other);
    EXPECT_EQ(manifestOf(store.loadRowManifests(kKey)), QByteArray("m3"));
}

namespace {

// The database keychain, counting the lookups made through it.
class CountingKeychain final : public Keychain {
public:
    explicit CountingKeychain(std::shared_ptr<Keychain> inner) : m_inner(std::move(inner)) {}

    OSStatus add(const KeychainItem& item) override { return m_inner->add(item); }
    OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override
    {
        return m_inner->update(query, changes);
    }
    KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what, KeychainMatchLimit limit) override
    {
        ++lookups;
        return m_inner->copyMatching(query, what, limit);
    }
    OSStatus remove(const KeychainQuery& query) override { return m_inner->remove(query); }
    OSStatus transaction(const std::function<void()>& body) override { return m_inner->transaction(body); }
    std::optional<std::uint64_t> changeCounter() override { return m_inner->changeCounter(); }
    std::optional<std::uint64_t> serviceChangeCounter(const QString& service) override
    {
        return m_inner->serviceChangeCounter(service);
    }

    // Public so that a test can set it to zero just before the reads it wants to measure.
    int lookups = 0;

private:
    std::shared_ptr<Keychain> m_inner;
};

class VaultMetadataKeptReadsTest : public kestrow::testing::TempHomeTest {
protected:
    // Declaration order matters: counting wraps database, and store is built on counting. Reads
    // made through database directly are not counted, which lets a test check what is stored
    // without disturbing the number.
    std::shared_ptr<SqliteKeychain> database = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
    std::shared_ptr<CountingKeychain> counting = std::make_shared<CountingKeychain>(database);
    SecurityVaultMetadataKeychainStore store{counting, KeychainSyncPolicy{[] { return false; }}};

    std::optional<QByteArray> manifestIn(SecurityVaultMetadataKeychainStore& reader)
    {
        for (const KeychainRowsCopy& copy : reader.loadRowManifests(kKey))
            if (!copy.synchronizable)
                return copy.manifest;
        return std::nullopt;
    }
    static void writeManifest(SecurityVaultMetadataKeychainStore& writer, const QByteArray& manifest)
    {
        writer.saveRows(kKey, [&](bool synchronizable) -> std::optional<KeychainRowChanges> {
            if (synchronizable)
                return std::nullopt;
            return KeychainRowChanges{{KeychainRow{QStringLiteral("row"), "{}"}}, {}, manifest, false};
        });
    }
};

} // namespace

// A change reads a list's tombstones and manifest in a transaction of its own; the next change
// finds them where they were unless something may have written them since: this store, another
// store on the same keychain, another connection to the database (as another process has), or a
// transaction that was undone. Then it looks them up again and reads what is stored.
TEST_F(VaultMetadataKeptReadsTest, ACopyOrManifestIsLookedUpAgainOnlyOnceAWriteMayHaveChangedIt)
{
    const QString tombstones = QStringLiteral("vault_password_tombstones");
    // Opened on the same paths as the fixture's database, so it reaches the same stored items
    // through a connection of its own.
    auto otherConnection = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
    SecurityVaultMetadataKeychainStore otherConnectionStore{otherConnection, KeychainSyncPolicy{[] { return false; }}};
    SecurityVaultMetadataKeychainStore sameKeychainStore{counting, KeychainSyncPolicy{[] { return false; }}};
    const KeychainItem unrelated{
        KeychainItemIdentity{QStringLiteral("com.kestrow.vault"), QStringLiteral("password.x"), QString(), false,
                             KeychainNamespace::dataProtection},
        KeychainAccessibility::whenUnlocked, "secret"};

    // The tombstones and the manifest, each written with a value of its own.
    const auto writeBoth = [&](SecurityVaultMetadataKeychainStore& writer, const QByteArray& label, int n) {
        const QByteArray value = label + ' ' + QByteArray::number(n);
        writer.save(value, tombstones);
        writeManifest(writer, value);
    };

    struct Row {
        const char* name;
        std::function<void(int n)> between; // n: this row's number, for a value of its own
        // Tells whether the next transaction has to go to the keychain, not whether the value
        // changed. The last row writes nothing of these blobs and still costs lookups.
        bool looksUpAgain;
    };
    const Row rows[] = {
        {"nothing", [](int) {}, false},
        {"a write of another service", [&](int n) {
             KeychainItem item = unrelated;
             // The row's number goes into the account, so the item is new and the add does not
             // fail as a duplicate.
             item.identity.account += QString::number(n);
             ASSERT_EQ(database->add(item), errSecSuccess);
         },
         false},
        {"this store's own writes", [&](int n) { writeBoth(store, "own", n); }, true},
        {"another store on the same keychain", [&](int n) { writeBoth(sameKeychainStore, "same keychain", n); },
         true},
        {"another connection to the database",
         [&](int n) { writeBoth(otherConnectionStore, "other connection", n); }, true},
        {"another connection's write of another service", [&](int n) {
             KeychainItem item = unrelated;
             item.identity.account += QStringLiteral("-other-") + QString::number(n);
             ASSERT_EQ(otherConnection->add(item), errSecSuccess);
         },
         true},
    };
    store.save("first", tombstones);
    writeManifest(store, "first");
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<QByteArray> copyBefore, manifestBefore;
        // Reads both inside a transaction, because outside one nothing is kept. This gives the
        // second transaction something it could reuse.
        store.transaction([&] {
            copyBefore = store.load(tombstones);
            manifestBefore = manifestIn(store);
        });
        row.between(++n);
        // What a fresh reader outside any transaction finds stored now.
        SecurityVaultMetadataKeychainStore fresh{database, KeychainSyncPolicy{[] { return false; }}};
        const std::optional<QByteArray> copyStored = fresh.load(tombstones);
        const std::optional<QByteArray> manifestStored = manifestIn(fresh);
        counting->lookups = 0;
        store.transaction([&] {
            EXPECT_EQ(store.load(tombstones), copyStored);
            EXPECT_EQ(manifestIn(store), manifestStored);
        });
        EXPECT_EQ(counting->lookups > 0, row.looksUpAgain) << counting->lookups << " lookups";
        // Where no lookup is expected, the stored values must also be unchanged, or a reading that
        // was wrongly kept would go unnoticed.
        if (!row.looksUpAgain) {
            EXPECT_EQ(copyStored, copyBefore);
            EXPECT_EQ(manifestStored, manifestBefore);
        }
    }

    // A transaction that is undone takes what it read and wrote along.
    EXPECT_THROW(store.transaction([&] {
        store.save("undone", tombstones);
        writeManifest(store, "undone");
        EXPECT_EQ(store.load(tombstones), QByteArray("undone"));
        EXPECT_EQ(manifestIn(store), QByteArray("undone"));
        throw std::runtime_error("fails");
    }),
                 std::runtime_error);
    store.transaction([&] {
        // The rows count n from 1, so the other connection's write was the fifth and stored "other
        // connection 5". The sixth added an unrelated item, and the undone transaction left
        // nothing, so that value still stands.
        EXPECT_EQ(store.load(tombstones), QByteArray("other connection 5"));
        EXPECT_EQ(manifestIn(store), QByteArray("other connection 5"));
    });
}

// A save of one blob inside this store's transaction moves the counters every blob is kept
// under: the others stay kept through it, and the next change reads them without a lookup. A
// blob another connection wrote before that save is looked up again all the same, as is the one
// saved.
TEST_F(VaultMetadataKeptReadsTest, ASaveOfOneBlobKeepsTheOthersItDidNotWriteAndNothingElse)
{
    const QString tombstones = QStringLiteral("vault_password_tombstones");
    const QString folders = QStringLiteral("vault_folders");
    auto otherConnection = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
    SecurityVaultMetadataKeychainStore otherConnectionStore{otherConnection, KeychainSyncPolicy{[] { return false; }}};
    store.save("tombstones 0", tombstones);
    store.save("folders 0", folders);

    struct Row {
        const char* name;
        std::function<void(int n)> before; // outside any transaction, before the change that saves
        std::optional<QByteArray> tombstones; // what the next change reads, and whether it looks up
        bool looksUpTombstones;
    };
    // The rows build on each other. The second stores "tombstones 2" from the other connection,
    // which the third then expects to find kept from the read that ended the second.
    const Row rows[] = {
        {"nothing else", [](int) {}, "tombstones 0", false},
        {"another connection wrote the tombstones first",
         [&](int n) { otherConnectionStore.save("tombstones " + QByteArray::number(n), tombstones); },
         "tombstones 2", true},
        {"nothing else again", [](int) {}, "tombstones 2", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both blobs are read first so that both are kept when the save comes. Without this the
        // later lookup of the folders would prove nothing, since they might not have been kept at
        // all.
        store.transaction([&] {
            store.load(tombstones);
            store.load(folders);
        });
        row.before(++n);
        const QByteArray saved = "folders " + QByteArray::number(n);
        // This transaction saves the folders without reading the tombstones. In the second row the
        // tombstones kept from before are already out of date by now, and the save must not make
        // them look current again.
        store.transaction([&] { store.save(saved, folders); });
        counting->lookups = 0;
        store.transaction([&] { EXPECT_EQ(store.load(tombstones), row.tombstones); });
        EXPECT_EQ(counting->lookups > 0, row.looksUpTombstones) << counting->lookups << " lookups";
        // Set to zero again so that lookups made for the tombstones are not taken for lookups of
        // the folders.
        counting->lookups = 0;
        store.transaction([&] { EXPECT_EQ(store.load(folders), saved); });
        EXPECT_GT(counting->lookups, 0) << "the blob saved is looked up again";
    }
}
