// The vault metadata store over both keychains: merging copies, tombstones, repairs, folders and
// folder states; records that do not decode; and saves from several processes, one of them
// killed in the middle.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"

#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"

#include "testing/KilledWriter.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include "StoredListText.h"

#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace kestrow;

namespace {

// The two copies of a list share the account name, which is the list's key, and differ in service,
// synchronizable flag and keychain. The helpers below use these names to reach a copy directly,
// without going through the store.
const QString kSyncService = QStringLiteral("com.kestrow.vault.metadata");
const QString kLocalService = QStringLiteral("com.kestrow.vault.metadata.local");

KeychainItemIdentity syncCopy(const QString& key)
{
    return KeychainItemIdentity{kSyncService, key, QString(), true, KeychainNamespace::file};
}
KeychainItemIdentity localCopy(const QString& key)
{
    return KeychainItemIdentity{kLocalService, key, QString(), false, KeychainNamespace::dataProtection};
}

// Reads the single item at exactly this identity and does not see a list kept as rows; listAt()
// reads both layouts. A status other than success gives an empty optional, so a refused read looks
// the same as an absent item.
std::optional<QByteArray> dataAt(Keychain& keychain, const KeychainItemIdentity& identity)
{
    const auto found =
        keychain.copyMatching(KeychainQuery::exactly(identity), KeychainReturn{true, false}, KeychainMatchLimit::one);
    return found.status == errSecSuccess ? found.matches.at(0).data : std::nullopt;
}

// A copy of an item list as one JSON array, whether it is kept as one blob or a row per record.
std::optional<QByteArray> listAt(Keychain& keychain, const KeychainItemIdentity& copy)
{
    return kestrow::testing::storedListText(keychain, copy.account, copy.synchronizable);
}

// Removes the list from both copies, in either layout.
void clearList(Keychain& keychain, const QString& key)
{
    // Both layouts have to go, since a leftover row would still count as a stored list. The row
    // queries leave the account open, so they take the rows of the service whatever their
    // accounts, including the one for unreadable records.
    keychain.remove(KeychainQuery::exactly(syncCopy(key)));
    keychain.remove(KeychainQuery::exactly(localCopy(key)));
    keychain.remove(KeychainQuery{SecurityVaultMetadataKeychainStore::rowsService(key, true), std::nullopt,
                                  std::nullopt, true, KeychainNamespace::file});
    keychain.remove(KeychainQuery{SecurityVaultMetadataKeychainStore::rowsService(key, false), std::nullopt,
                                  std::nullopt, false, KeychainNamespace::dataProtection});
}

// Removes the item first because adding an identity that already exists is refused as a duplicate.
// A failed ASSERT returns from this helper only: the calling test is marked failed but carries on.
void put(Keychain& keychain, const KeychainItemIdentity& identity, const QByteArray& data)
{
    keychain.remove(KeychainQuery::exactly(identity));
    ASSERT_EQ(keychain.add(KeychainItem{identity, KeychainAccessibility::whenUnlocked, data}), errSecSuccess);
}

// The second matters where a tombstone and a record fall in the same hour: at(10) ties with
// at(10), while at(10, 1) is later.
QDateTime at(int hour, int second = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, 0, second), Qt::UTC);
}

PasswordMetadata password(const QUuid& id, const QString& name, const QDateTime& modifiedAt)
{
    return PasswordMetadata::make(
        {.id = id, .name = name, .username = "u", .createdAt = at(0), .modifiedAt = modifiedAt});
}

// Keeps the order it is given. A test comparing with stored bytes must therefore pass records in
// the order the store writes them: passwords by name, tombstones by date.
template <typename Record>
QByteArray jsonOf(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Keeps the order of the list, so comparing its result checks the sorting as well as the contents.
QStringList namesOf(const QList<PasswordMetadata>& records)
{
    QStringList names;
    for (const auto& record : records)
        names.append(record.name);
    return names;
}

// Each call makes a separate SqliteKeychain over the file at this path. Stores built from two
// calls have only the database in common, as two processes would.
std::shared_ptr<Keychain> makeSqlite(const QString& databasePath)
{
    return std::make_shared<SqliteKeychain>(databasePath, SqliteKeychain::Options{});
}

// The home matters only to the SQLite backend, whose file lives there. Each memory keychain is its
// own storage, so sharing one means sharing the pointer.
template <typename T>
std::shared_ptr<Keychain> makeKeychain(const kestrow::testing::TempHome& home)
{
    if constexpr (std::is_same_v<T, SqliteKeychain>)
        return makeSqlite(SqliteKeychain::databasePath(home.paths()));
    else
        return std::make_shared<MemoryKeychain>();
}

// Runs the same tests on both backends. The tests reach members through this-> because the base
// class depends on the type parameter, and plain names are not looked up in such a base.
template <typename T>
class VaultMetadataStoreTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The order of these members matters: the keychain needs the home's paths, and the store needs
    // the keychain. They are destroyed in reverse, so the store lets go of the keychain before the
    // home goes.
    kestrow::testing::TempHome home;
    std::shared_ptr<Keychain> keychain = makeKeychain<T>(home);
    // Read through the captured this whenever the policy is asked, so a test can switch it midway
    // and the same store follows.
    bool sync = false;
    QList<MetadataRecordProblem> problems;
    VaultMetadataStore store{
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[this] { return sync; }}),
        [this](const MetadataRecordProblem& problem) { problems.append(problem); }};

    const QString passwordsKey = VaultMetadataStore::kPasswordsKey;
    const QString tombstonesKey = VaultMetadataStore::kPasswordTombstonesKey;
    // Random in each run, so an expected order has to come from names or dates and cannot rest on
    // how the ids compare.
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();

    // Adds up the synchronizable items of the file keychain and the others of the data protection
    // keychain, the same pairing syncCopy() and localCopy() use. The queries name no service or
    // account, so an unexpected item counts too.
    std::size_t itemCount()
    {
        return keychain
                   ->copyMatching(
                       KeychainQuery{std::nullopt, std::nullopt, std::nullopt, true, KeychainNamespace::file},
                       KeychainReturn{}, KeychainMatchLimit::all)
                   .matches.size() +
               keychain
                   ->copyMatching(KeychainQuery{std::nullopt, std::nullopt, std::nullopt, false,
                                                KeychainNamespace::dataProtection},
                                  KeychainReturn{}, KeychainMatchLimit::all)
                   .matches.size();
    }
};

// GoogleTest calls GetName to label each backend's instance of the suite, so a failure shows
// Sqlite or Memory instead of an index.
struct BackendNames {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, SqliteKeychain> ? "Sqlite" : "Memory";
    }
};
using Backends = ::testing::Types<MemoryKeychain, SqliteKeychain>;
TYPED_TEST_SUITE(VaultMetadataStoreTest, Backends, BackendNames);

TYPED_TEST(VaultMetadataStoreTest, AnEmptyKeychainLoadsEmptyAndWritesNothing)
{
    EXPECT_TRUE(this->store.loadPasswords().isEmpty());
    EXPECT_TRUE(this->store.loadAPIKeys().isEmpty());
    EXPECT_TRUE(this->store.loadCertificates().isEmpty());
    EXPECT_TRUE(this->store.loadNotes().isEmpty());
    EXPECT_TRUE(this->store.loadSSHKeys().isEmpty());
    EXPECT_TRUE(this->store.loadSSHKeyTombstones().isEmpty());
    EXPECT_TRUE(this->store.loadFolders().isEmpty());
    EXPECT_TRUE(this->store.loadFolderStates().isEmpty());
    // Loads can write, since they repair copies that fell behind. This checks that an absent list
    // is not taken for one needing repair, which would leave an empty item behind.
    EXPECT_EQ(this->itemCount(), 0u);
}

TYPED_TEST(VaultMetadataStoreTest, MergeSaveKeepsStoredEntriesAndTombstonesWinUpToTheirSecond)
{
    // Gamma is capitalised on purpose: a plain comparison of characters would put it before alpha,
    // while the expected order ignores case.
    this->store.savePasswords({password(this->a, "alpha", at(10)), password(this->b, "beta", at(10))});
    this->store.savePasswords({password(this->c, "Gamma", at(10))});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha", "beta", "Gamma"}));

    // Both tombstones carry the exact second of their records. Alpha stays at 10:00:00 and is
    // dropped; beta is saved again at 10:00:01, one second past its tombstone, and survives.
    this->store.savePasswordTombstones({{this->a, at(10)}, {this->b, at(10)}});
    this->store.savePasswords({password(this->b, "beta again", at(10, 1))});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"beta again", "Gamma"}))
        << "same second: dropped; one second later: survives";
    EXPECT_FALSE(listAt(*this->keychain, localCopy(this->passwordsKey))->contains("alpha"))
        << "a tombstoned entry leaves the list at the next merge-save";

    // Merging tombstones keeps the later date for an id, so 09:00 does not replace the stored
    // 10:00. Moving it back would let records edited between the two hours reappear.
    this->store.savePasswordTombstones({{this->a, at(9)}});
    EXPECT_EQ(this->store.loadPasswordTombstones(),
              (QList<PasswordDeletionTombstone>{{this->a, at(10)}, {this->b, at(10)}}));
}

// A tombstone hides what it should across saves in place, and a record saved again after its
// tombstone, with a later date, is listed: the save that writes it does not also drop its row.
TYPED_TEST(VaultMetadataStoreTest, TombstonesHideWhatTheyShouldAndARecordSavedAgainAfterOneStays)
{
    // An id with no record yet. Its tombstone at 20:00 is stored first, then hides the record
    // saved at 15:00 and lets through the one saved at 22:00.
    const QUuid d = QUuid::createUuid();
    this->store.savePasswords(
        {password(this->a, "alpha", at(10)), password(this->b, "beta", at(10)), password(this->c, "Gamma", at(10))});
    this->store.savePasswordTombstones({{d, at(20)}});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha", "beta", "Gamma"}));

    this->store.savePasswordTombstones({{this->b, at(10)}});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha", "Gamma"})) << "a new tombstone";

    this->store.savePasswords({password(d, "delta", at(15))});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha", "Gamma"}))
        << "a record saved since, older than its tombstone";
    this->store.savePasswords({password(d, "delta", at(22))});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha", "delta", "Gamma"}))
        << "the same record modified after its tombstone";
    // Saves gamma anew before its tombstone, 11:00 against 12:00, so the tombstone has to be
    // applied to the record as last saved and not only to the list as first loaded.
    this->store.savePasswords({password(this->c, "Gamma", at(11))});
    this->store.savePasswordTombstones({{this->c, at(12)}});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha", "delta"})) << "a tombstone after a save";
}

// A record an earlier version left in the copy's row of unreadable records, read by this one, is
// hidden by its tombstone as every other record is.
TYPED_TEST(VaultMetadataStoreTest, ARecordReadFromTheUnreadableRowIsHiddenByItsTombstoneToo)
{
    this->store.savePasswords({password(this->a, "alpha", at(10)), password(this->b, "beta", at(10))});
    // Puts a whole JSON array into the one row kept for unreadable records, next to the ordinary
    // rows. Its record does decode, so a load is expected to list it like the others.
    put(*this->keychain,
        KeychainItemIdentity{SecurityVaultMetadataKeychainStore::rowsService(this->passwordsKey, false),
                             QString::fromLatin1(SecurityVaultMetadataKeychainStore::kUnreadableAccount), QString(),
                             false, KeychainNamespace::dataProtection},
        jsonOf(QList<PasswordMetadata>{password(this->c, "gamma", at(10))}));
    // Builds a new store for each load, so the result comes from the stored rows and not from
    // anything this->store remembers.
    const auto freshLoad = [&] {
        VaultMetadataStore fresh{std::make_shared<SecurityVaultMetadataKeychainStore>(
            this->keychain, KeychainSyncPolicy{[] { return false; }})};
        return namesOf(fresh.loadPasswords());
    };
    // Has to hold before the tombstone is saved: if gamma were not listed at first, its absence
    // afterwards would prove nothing.
    ASSERT_EQ(freshLoad(), (QStringList{"alpha", "beta", "gamma"}));
    this->store.savePasswordTombstones({{this->c, at(20)}});
    EXPECT_EQ(freshLoad(), (QStringList{"alpha", "beta"}));
}

TYPED_TEST(VaultMetadataStoreTest, OverwriteStoresExactlyTheGivenList)
{
    this->store.savePasswords({password(this->a, "alpha", at(10))});
    // An empty overwrite leaves a list that exists and is empty. listAt() gives "[]" for it, where
    // an absent list would give an empty optional.
    this->store.writePasswords({});
    EXPECT_EQ(listAt(*this->keychain, localCopy(this->passwordsKey)), QByteArray("[]"));
    EXPECT_TRUE(this->store.loadPasswords().isEmpty());
    // Given with zeta first and expected with alpha first: an overwrite skips the merge but still
    // puts the records in name order.
    this->store.writePasswords({password(this->b, "zeta", at(1)), password(this->a, "alpha", at(1))});
    EXPECT_EQ(listAt(*this->keychain, localCopy(this->passwordsKey)),
              jsonOf(QList{password(this->a, "alpha", at(1)), password(this->b, "zeta", at(1))}))
        << "no merge: exactly these records, a row each";
}

TYPED_TEST(VaultMetadataStoreTest, LoadsRepairOnlyTheCopiesTheSettingWrites)
{
    const QByteArray list = jsonOf(QList{password(this->a, "alpha", at(10))});
    // The store flags say which copies exist before the load, the expect flags which exist after
    // it. With sync off a synchronizable copy is still read and kept, but a missing one is not
    // created.
    struct Case {
        const char* name;
        bool sync;
        bool storeSync;
        bool storeLocal;
        bool expectSync;
        bool expectLocal;
    };
    const Case cases[] = {
        {"sync on, device copy only: both written", true, false, true, true, true},
        {"sync off, synchronizable copy only: device copy written", false, true, false, true, true},
        {"sync off, device copy only: nothing more", false, false, true, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears both layouts, so nothing the previous case's repair wrote can be taken for this
        // case's result.
        clearList(*this->keychain, this->passwordsKey);
        this->sync = row.sync;
        if (row.storeSync)
            put(*this->keychain, syncCopy(this->passwordsKey), list);
        if (row.storeLocal)
            put(*this->keychain, localCopy(this->passwordsKey), list);
        // This load does the repair, so it must come before the two checks of the copies.
        EXPECT_EQ(namesOf(this->store.loadPasswords()), QStringList{"alpha"});
        EXPECT_EQ(listAt(*this->keychain, syncCopy(this->passwordsKey)).has_value(), row.expectSync);
        EXPECT_EQ(listAt(*this->keychain, localCopy(this->passwordsKey)).has_value(), row.expectLocal);
    }
}

TYPED_TEST(VaultMetadataStoreTest, DifferingListCopiesMergeWithoutRewriteButTombstoneCopiesAreUnited)
{
    this->sync = true;
    // Alpha is in both copies, and the merge takes the 11:00 version over the 10:00 one. Beta and
    // gamma are each in one copy only and are both listed.
    const QByteArray syncList = jsonOf(QList{password(this->a, "alpha new", at(11)), password(this->b, "beta", at(1))});
    const QByteArray localList =
        jsonOf(QList{password(this->a, "alpha old", at(10)), password(this->c, "gamma", at(1))});
    put(*this->keychain, syncCopy(this->passwordsKey), syncList);
    put(*this->keychain, localCopy(this->passwordsKey), localList);
    EXPECT_EQ(namesOf(this->store.loadPasswords()), (QStringList{"alpha new", "beta", "gamma"}));
    EXPECT_EQ(listAt(*this->keychain, localCopy(this->passwordsKey)), localList) << "both copies exist: no rewrite";

    using T = PasswordDeletionTombstone;
    // The union keeps the later date for each id: a is 01:00 in one copy and 03:00 in the other,
    // so it becomes 03:00, and b stays at 02:00. Sorted by date, b comes first. Unlike the
    // password lists above, both copies are then rewritten with the result.
    put(*this->keychain, syncCopy(this->tombstonesKey), jsonOf(QList<T>{{this->a, at(1)}, {this->b, at(2)}}));
    put(*this->keychain, localCopy(this->tombstonesKey), jsonOf(QList<T>{{this->a, at(3)}}));
    const QList<T> expected{{this->b, at(2)}, {this->a, at(3)}};
    EXPECT_EQ(this->store.loadPasswordTombstones(), expected);
    EXPECT_EQ(dataAt(*this->keychain, localCopy(this->tombstonesKey)), jsonOf(expected));
    EXPECT_EQ(dataAt(*this->keychain, syncCopy(this->tombstonesKey)), jsonOf(expected));
}

// Tombstones read from copies as they were last time merge as they did; a copy another writer
// changes, through its own connection where the keychain has them, or saves through its own store,
// is merged afresh at the next load, and a copy that fell behind is still repaired.
TYPED_TEST(VaultMetadataStoreTest, TombstonesFollowEveryChangeAnotherWriterMakesToACopy)
{
    using T = PasswordDeletionTombstone;
    const QString tombs = this->tombstonesKey;
    this->sync = true;
    // The SQLite case writes through a second connection to the same file. A memory keychain has
    // no storage outside its object, so there the writer has to be the same keychain.
    const std::shared_ptr<Keychain> writer = std::is_same_v<TypeParam, SqliteKeychain>
                                                 ? makeSqlite(SqliteKeychain::databasePath(this->home.paths()))
                                                 : this->keychain;
    // A second store with a memory of its own: what it saves can reach this->store only through
    // the keychain.
    VaultMetadataStore other{
        std::make_shared<SecurityVaultMetadataKeychainStore>(writer, KeychainSyncPolicy{[] { return true; }}), {}};

    put(*writer, syncCopy(tombs), jsonOf(QList<T>{{this->a, at(1)}, {this->b, at(2)}}));
    put(*writer, localCopy(tombs), jsonOf(QList<T>{{this->a, at(3)}}));
    const QList<T> first{{this->b, at(2)}, {this->a, at(3)}};
    EXPECT_EQ(this->store.loadPasswordTombstones(), first);
    // Loads again with nothing changed in between, so a result remembered from the first load must
    // equal a fresh merge.
    EXPECT_EQ(this->store.loadPasswordTombstones(), first);
    EXPECT_EQ(dataAt(*this->keychain, localCopy(tombs)), jsonOf(first));

    const QList<T> second{{this->b, at(2)}, {this->a, at(3)}, {this->c, at(4)}};
    // Changes the device copy alone. The load has to notice it, add c, and bring the
    // synchronizable copy up to the same three tombstones.
    put(*writer, localCopy(tombs), jsonOf(second));
    EXPECT_EQ(this->store.loadPasswordTombstones(), second);
    EXPECT_EQ(dataAt(*this->keychain, syncCopy(tombs)), jsonOf(second)) << "the copy that fell behind is repaired";

    other.savePasswordTombstones({{this->c, at(6)}});
    const QList<T> third{{this->b, at(2)}, {this->a, at(3)}, {this->c, at(6)}};
    EXPECT_EQ(this->store.loadPasswordTombstones(), third);

    // The tombstone another writer saved hides what it names from this store's list too.
    this->store.savePasswords({password(this->c, "gamma", at(5)), password(this->a, "alpha", at(7))});
    EXPECT_EQ(namesOf(this->store.loadPasswords()), QStringList{"alpha"});
    // Only the tombstones change here, not the password list, so a password result kept without
    // regard to them would still show alpha.
    other.savePasswordTombstones({{this->a, at(8)}});
    EXPECT_TRUE(this->store.loadPasswords().isEmpty());
}

// The blob store with every call passed through, noting the blob of each save.
class SaveCountingBlobs final : public VaultMetadataKeychainStoring {
public:
    explicit SaveCountingBlobs(std::shared_ptr<VaultMetadataKeychainStoring> inner) : m_inner(std::move(inner)) {}

    void save(const QByteArray& data, const QString& key) override
    {
        // Noted before the call goes on, so a save that throws is counted as well. Loads are
        // passed through without a note.
        saved.append(key);
        m_inner->save(data, key);
    }
    std::optional<QByteArray> load(const QString& key) override { return m_inner->load(key); }
    QList<KeychainDataCandidate> loadCandidates(const QString& key) override { return m_inner->loadCandidates(key); }
    void transaction(const std::function<void()>& body) override { m_inner->transaction(body); }

    QStringList saved;

private:
    std::shared_ptr<VaultMetadataKeychainStoring> m_inner;
};

TYPED_TEST(VaultMetadataStoreTest, ALoadRepairsWhatFellBehindOnceAndLaterLoadsWriteNothing)
{
    using T = PasswordDeletionTombstone;
    const QString lists = this->passwordsKey;
    const QString tombs = this->tombstonesKey;
    // Beta is tombstoned before its last edit, so it survives every merge below.
    const QByteArray list = jsonOf(QList{password(this->a, "alpha", at(10)), password(this->b, "beta", at(10))});
    // The two sets overlap in c, where the union takes 05:00 over 04:00, and b is in the older set
    // only. The united set therefore differs from both, which shows whether a repair merged or
    // just copied one side.
    const QByteArray older = jsonOf(QList<T>{{this->b, at(1)}, {this->c, at(4)}});
    const QByteArray newer = jsonOf(QList<T>{{this->c, at(5)}});
    const QByteArray united = jsonOf(QList<T>{{this->b, at(1)}, {this->c, at(5)}});
    const std::optional<QByteArray> none;
    // The four optionals before firstLoadSaves are the copies as placed, the four after it the
    // copies expected once the first load is done. An empty optional means that the copy is
    // absent.
    struct Case {
        const char* name;
        bool sync;
        std::optional<QByteArray> syncList, localList, syncTombs, localTombs; // as stored
        // The keys in the order they are saved, the password list before its tombstones. One entry
        // stands for one save of a blob, even when that save writes both copies.
        QStringList firstLoadSaves;
        std::optional<QByteArray> syncListAfter, localListAfter, syncTombsAfter, localTombsAfter;
    };
    const Case cases[] = {
        {"sync on, both copies alike", true, list, list, newer, newer, {}, list, list, newer, newer},
        {"sync on, the device copy of the list alone", true, none, list, newer, newer, {lists}, list, list, newer, newer},
        {"sync on, the synchronizable copies alone",
         true,
         list,
         none,
         newer,
         none,
         {lists, tombs},
         list,
         list,
         newer,
         newer},
        {"sync on, the tombstone copies differ", true, list, list, newer, older, {tombs}, list, list, united, united},
        {"sync off, the synchronizable copies alone",
         false,
         list,
         none,
         older,
         none,
         {lists, tombs},
         list,
         list,
         older,
         older},
        {"sync off, the tombstone copies differ: the device copy only",
         false,
         none,
         list,
         newer,
         older,
         {tombs},
         none,
         list,
         newer,
         united},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Sets up both copies of one key exactly as a case describes, each as a single item. An
        // empty optional leaves the copy absent after the removal.
        const auto place = [&](const QString& key, const std::optional<QByteArray>& inSync,
                               const std::optional<QByteArray>& inLocal) {
            this->keychain->remove(KeychainQuery::exactly(syncCopy(key)));
            this->keychain->remove(KeychainQuery::exactly(localCopy(key)));
            if (inSync)
                put(*this->keychain, syncCopy(key), *inSync);
            if (inLocal)
                put(*this->keychain, localCopy(key), *inLocal);
        };
        place(lists, row.syncList, row.localList);
        place(tombs, row.syncTombs, row.localTombs);
        const bool syncOn = row.sync;
        // Gives each store its own counter over the shared keychain. The flag is captured by
        // value, so the policy does not refer back to the loop.
        const auto counted = [&] {
            return std::make_shared<SaveCountingBlobs>(std::make_shared<SecurityVaultMetadataKeychainStore>(
                this->keychain, KeychainSyncPolicy{[syncOn] { return syncOn; }}));
        };
        const auto blobs = counted();
        VaultMetadataStore loaded(blobs, [](const MetadataRecordProblem&) {});

        // Loading passwords reads the tombstones too, since they decide what is listed. That is
        // why this one call can save both keys.
        EXPECT_EQ(namesOf(loaded.loadPasswords()), (QStringList{"alpha", "beta"}));
        EXPECT_EQ(blobs->saved, row.firstLoadSaves) << "each blob that fell behind is written once";
        // Read with dataAt(), so a repaired copy is expected as one item holding the same bytes as
        // the copy it came from.
        EXPECT_EQ(dataAt(*this->keychain, syncCopy(lists)), row.syncListAfter);
        EXPECT_EQ(dataAt(*this->keychain, localCopy(lists)), row.localListAfter);
        EXPECT_EQ(dataAt(*this->keychain, syncCopy(tombs)), row.syncTombsAfter);
        EXPECT_EQ(dataAt(*this->keychain, localCopy(tombs)), row.localTombsAfter);

        blobs->saved.clear();
        // The counter catches writes that do not pass through the counting wrapper. If the
        // keychain gives none, both sides are empty and compare equal, and the check rests on the
        // saved keys.
        const std::optional<std::uint64_t> counter = this->keychain->changeCounter();
        EXPECT_EQ(namesOf(loaded.loadPasswords()), (QStringList{"alpha", "beta"}));
        EXPECT_EQ(blobs->saved, QStringList{}) << "the same store loading again";
        EXPECT_EQ(this->keychain->changeCounter(), counter);

        // A store that remembers nothing has to find the copies settled as well. Otherwise each
        // new process would repeat the repair.
        const auto freshBlobs = counted();
        VaultMetadataStore fresh(freshBlobs, [](const MetadataRecordProblem&) {});
        EXPECT_EQ(namesOf(fresh.loadPasswords()), (QStringList{"alpha", "beta"}));
        EXPECT_EQ(freshBlobs->saved, QStringList{}) << "another process loading";
        EXPECT_EQ(this->keychain->changeCounter(), counter);
        EXPECT_EQ(dataAt(*this->keychain, localCopy(tombs)), row.localTombsAfter);
    }
}

TYPED_TEST(VaultMetadataStoreTest, ARecordThatDoesNotDecodeIsReportedKeptAndNeverOverwritten)
{
    // Builds a list of three: a record that decodes, one whose expiry is not a date, and a bare
    // number that is not a record at all. The last two should each be reported once.
    QJsonArray stored = QJsonDocument::fromJson(jsonOf(QList{password(this->a, "alpha", at(10))})).array();
    QJsonObject future = password(this->b, "from a newer version", at(10)).toJson();
    future.insert("expiresAt", "next tuesday");
    stored.append(future);
    stored.append(42);
    put(*this->keychain, localCopy(this->passwordsKey), QJsonDocument(stored).toJson(QJsonDocument::Compact));

    EXPECT_EQ(namesOf(this->store.loadPasswords()), QStringList{"alpha"});
    ASSERT_EQ(this->problems.size(), 2);
    EXPECT_EQ(this->problems[0].key, this->passwordsKey);
    // The position in the stored array, counting entries that decode as well: alpha is 0, so the
    // future record is 1.
    EXPECT_EQ(this->problems[0].index, 1);
    EXPECT_TRUE(this->problems[0].reason.contains("expiresAt")) << this->problems[0].reason.toStdString();
    EXPECT_FALSE(this->problems[0].reason.contains("tuesday")) << "a reason names the field, not its value";

    // Compares parsed values, so the entries may move within the list but may not lose or change a
    // field. The list must exist, since the optional is dereferenced unchecked.
    const auto keptVerbatim = [&] {
        const QJsonArray now = QJsonDocument::fromJson(*listAt(*this->keychain, localCopy(this->passwordsKey))).array();
        return now.contains(future) && now.contains(42);
    };
    this->store.savePasswords({password(this->c, "gamma", at(10))});
    EXPECT_TRUE(keptVerbatim()) << "merge-save";
    // Even an overwrite with nothing removes only the records this store can read.
    this->store.writePasswords({});
    EXPECT_TRUE(keptVerbatim()) << "overwrite";
    // Turning sync on leaves the synchronizable copy missing, so the next load has to create it,
    // and the entry it cannot decode must be carried across.
    this->sync = true;
    this->store.loadPasswords();
    EXPECT_TRUE(QJsonDocument::fromJson(*listAt(*this->keychain, syncCopy(this->passwordsKey))).array().contains(future))
        << "repair";
}

TYPED_TEST(VaultMetadataStoreTest, ACopyThatIsNotAListFailsTheLoadAndTheSaveWritesNothing)
{
    this->sync = true;
    // Only the synchronizable copy is broken. The load still fails as a whole and does not fall
    // back to the device copy, which would pass off a partial list as complete.
    put(*this->keychain, syncCopy(this->passwordsKey), "{not json");
    put(*this->keychain, localCopy(this->passwordsKey), jsonOf(QList{password(this->a, "alpha", at(1))}));
    try {
        this->store.loadPasswords();
        FAIL() << "expected a MetadataLoadError";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error.code(), MetadataLoadErrorCode::decodeFailed);
        EXPECT_TRUE(error.message().startsWith("Kestrow could not decode the keychain metadata: "));
    }
    // A merge-save loads the stored list first, so it fails with the load's error before it
    // writes. The check after it shows the unreadable bytes still in place.
    EXPECT_THROW(this->store.savePasswords({password(this->b, "beta", at(1))}), MetadataLoadError);
    EXPECT_EQ(listAt(*this->keychain, syncCopy(this->passwordsKey)), QByteArray("{not json"));
}

TYPED_TEST(VaultMetadataStoreTest, FoldersReadLenientlyWriteCanonicallyAndHonourStates)
{
    const QString key = VaultMetadataStore::kFoldersKey;
    // In the object form, " Work " is trimmed and then equals the second entry, "/" leaves no
    // folder name, and the blank apiKey entry empties its kind, which is left out. Only Work under
    // password remains.
    const struct {
        const char* name;
        QByteArray stored;
        VaultFolderDictionary expected;
    } cases[] = {
        {"object form, unknown kinds ignored",
         R"({"password":[" Work ","Work","/"],"folder":["x"],"apiKey":[" "]})",
         {{VaultItemType::password, {"Work"}}}},
        {"a flat list carries no kinds", R"(["Work","Home"])", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        put(*this->keychain, localCopy(key), row.stored);
        EXPECT_EQ(this->store.loadFolders(), row.expected);
    }
    // Neither an object nor a list, the two forms the cases above accept, so the load fails
    // instead of giving an empty dictionary.
    put(*this->keychain, localCopy(key), "42");
    try {
        this->store.loadFolders();
        FAIL() << "expected a MetadataLoadError";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error.detail(), "Unable to decode vault folders");
    }

    // One kind has no folders and the other only a blank name. Both are empty once normalised and
    // are left out, so the stored text is "{}".
    this->store.saveFolders({{VaultItemType::password, {}}, {VaultItemType::sshKey, {" "}}});
    EXPECT_EQ(dataAt(*this->keychain, localCopy(key)), QByteArray("{}"));
    this->store.saveFolders({{VaultItemType::password, {"Work", "Work/Clients"}}});
    // Merging adds the secureNote folder and keeps the password ones. The checks below need both:
    // one kind is hidden by the state while the other stays listed.
    this->store.mergeAndSaveFolders({{VaultItemType::secureNote, {"Diary"}}});
    // The state names "Work" alone, yet the load below leaves out "Work/Clients" too: a state set
    // to true covers the folders beneath it.
    this->store.saveFolderStates({{VaultItemType::password, "Work", at(10), true}});
    EXPECT_EQ(this->store.loadFolders(), (VaultFolderDictionary{{VaultItemType::secureNote, {"Diary"}}}));
    // Has the same date as the stored state, so the tie goes to the one saved last. The folders
    // come back without being saved again, as the state had only hidden them from the load.
    this->store.saveFolderStates({{VaultItemType::password, "Work", at(10), false}});
    EXPECT_EQ(this->store.loadFolderStates(),
              (QList<VaultFolderState>{{VaultItemType::password, "Work", at(10), false}}))
        << "a state saved with the stored date replaces it";
    EXPECT_EQ(this->store.loadFolders().value(VaultItemType::password), (QStringList{"Work", "Work/Clients"}));
}

// --- Keychain refusals (scripted) ------------------------------------------------------------

class VaultMetadataStoreFailureTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    bool sync = true;
    VaultMetadataStore store{
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[this] { return sync; }}),
        [](const MetadataRecordProblem&) {}};
};

TEST_F(VaultMetadataStoreFailureTest, ReadFailuresBecomeKeychainUnavailable)
{
    // Refuses reads of the file keychain only, where the synchronizable copy is. One unreadable
    // copy is enough to fail the load, and the error carries the keychain's own status.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::file, errSecMissingEntitlement);
    try {
        store.loadPasswords();
        FAIL() << "expected a MetadataLoadError";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error, MetadataLoadError::keychainUnavailable(errSecMissingEntitlement));
    }
    keychain->clearFaults();
    // Scripts a fault whose status is success, so the read goes wrong with no error code to
    // report. The resulting error therefore has no status.
    keychain->injectFault({KeychainOperation::copyMatching, nullptr, errSecSuccess, 1});
    try {
        store.loadFolderStates();
        FAIL() << "expected a MetadataLoadError";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error, MetadataLoadError::keychainUnavailable(std::nullopt)) << "unexpected data has no status";
    }

    keychain->clearFaults();
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::file, errSecInteractionNotAllowed);
    // Drops the calls recorded so far, so the loop below looks only at what this save did. Nothing
    // is stored yet, so a record could get into the keychain only through an add.
    keychain->clearCalls();
    EXPECT_THROW(store.savePasswords({password(QUuid::createUuid(), "a", at(1))}), MetadataLoadError);
    for (const auto& call : keychain->calls())
        EXPECT_NE(call.operation, KeychainOperation::add) << "a save whose load failed writes nothing";
}

TEST_F(VaultMetadataStoreFailureTest, AFailedRepairNeverFailsTheLoadAndSaveErrorsPassUnchanged)
{
    keychain->put(KeychainItem{localCopy(VaultMetadataStore::kPasswordsKey), KeychainAccessibility::whenUnlocked,
                               jsonOf(QList{password(QUuid::createUuid(), "alpha", at(1))})});
    // Sync is on and only the device copy exists, so the load tries to add the synchronizable one
    // and is refused. The list was already read by then and is still returned.
    keychain->failOn(KeychainOperation::add, KeychainNamespace::file, errSecInteractionNotAllowed);
    EXPECT_EQ(namesOf(store.loadPasswords()), QStringList{"alpha"});

    keychain->clearFaults();
    // This time the refused add belongs to a save, and the caller gets the KeychainError itself,
    // not wrapped in a MetadataLoadError as read failures are.
    keychain->failOn(KeychainOperation::add, KeychainNamespace::dataProtection, errSecIO);
    try {
        store.saveFolders({{VaultItemType::password, {"A"}}});
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecIO));
    }
}

// --- Several processes at once ---------------------------------------------------------------

std::unique_ptr<VaultMetadataStore> storeOver(std::shared_ptr<Keychain> keychain, bool sync)
{
    return std::make_unique<VaultMetadataStore>(std::make_shared<SecurityVaultMetadataKeychainStore>(
                                                    std::move(keychain), KeychainSyncPolicy{[sync] { return sync; }}),
                                                [](const MetadataRecordProblem&) {});
}

// Merge-saves `count` records named "<prefix><n>", one save per record.
KESTROW_TEST_PEER("metadata-save-many", [](const QStringList& args) {
    // Takes the database path, the name prefix and the count. A missing count reads as 0, so the
    // peer would save nothing and still exit with 0.
    auto store = storeOver(makeSqlite(args.value(0)), true);
    for (int i = 0; i < args.value(2).toInt(); ++i) {
        // Saving one record at a time makes each save merge with what the other process has
        // written meanwhile. The folder state saved next puts a second list under the same
        // contention.
        store->savePasswords({password(QUuid::createUuid(), args.value(1) + QString::number(i), at(1))});
        store->saveFolderStates({{VaultItemType::password, args.value(1) + QString::number(i), at(1), false}});
    }
    return 0;
});

// Rewrites every record with a new generation in its name, save after save, until killed,
// saying when each save begins and when it returned.
KESTROW_TEST_PEER("metadata-rewrite-forever", [](const QStringList& args) -> int {
    auto store = storeOver(makeSqlite(args.value(0)), true);
    // Loaded once: later generations are built from these same records, so ids and count stay
    // fixed and only the name and date move.
    const QList<PasswordMetadata> current = store->loadPasswords();
    for (int generation = args.value(1).toInt();; ++generation) {
        QList<PasswordMetadata> next = current;
        for (PasswordMetadata& record : next) {
            record.name = QStringLiteral("g%1").arg(generation);
            // The date advances one second per generation, so a later generation wins the merge
            // against the stored records whatever their names.
            record.modifiedAt = at(1).addSecs(generation);
        }
        // The reports on both sides of the save let the reader of the output tell a kill during a
        // save, begun but not ended, from one between two saves.
        kestrow::testing::reportOperationBegins(generation);
        store->savePasswords(next);
        kestrow::testing::reportOperationEnded(generation);
    }
});

std::unique_ptr<QProcess> startPeer(const QString& name, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(kestrow::testing::peerEnvironment(name));
    // Lets the peer's error output through to the test's own, while its standard output stays in
    // the process object to be read there.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments(name, arguments));
    // An EXPECT because GoogleTest's fatal assertions work only in functions that return void. If
    // the start fails, the process is still returned, and the caller's own wait reports it.
    EXPECT_TRUE(process->waitForStarted(10'000));
    return process;
}

class VaultMetadataProcessesTest : public kestrow::testing::TempHomeTest {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    QString databasePath() const { return SqliteKeychain::databasePath(paths()); }
};

TEST_F(VaultMetadataProcessesTest, TwoProcessesMergeSavingAtOnceLoseNoChange)
{
    makeSqlite(databasePath()); // create the store once, so both peers open the same key
    constexpr int kEach = 30;
    // Both peers are started before either is waited for, so that their saves overlap.
    auto left = startPeer("metadata-save-many", {databasePath(), "left-", QString::number(kEach)});
    auto right = startPeer("metadata-save-many", {databasePath(), "right-", QString::number(kEach)});
    for (QProcess* peer : {left.get(), right.get()}) {
        ASSERT_TRUE(peer->waitForFinished(180'000));
        EXPECT_EQ(peer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer->exitCode(), 0);
    }
    auto store = storeOver(makeSqlite(databasePath()), true);
    // Thirty records from each side under random ids make 60. A save that wrote over the other
    // process's change would leave fewer.
    EXPECT_EQ(store->loadPasswords().size(), 2 * kEach);
    EXPECT_EQ(store->loadFolderStates().size(), 2 * kEach);
    auto keychain = makeSqlite(databasePath());
    // Sync is on in both peers, so a save writes both copies. They must end up equal although the
    // saves of two processes were interleaved.
    EXPECT_EQ(listAt(*keychain, syncCopy(VaultMetadataStore::kPasswordsKey)),
              listAt(*keychain, localCopy(VaultMetadataStore::kPasswordsKey)));
}

TEST_F(VaultMetadataProcessesTest, ASaverKilledInTheMiddleLeavesOneWholeVersionInBothCopies)
{
    {
        // The block closes this store and its connection before the first writer starts.
        auto store = storeOver(makeSqlite(databasePath()), true);
        QList<PasswordMetadata> records;
        // Two hundred records under one name, so a mixture of names later shows a save that was
        // only partly applied.
        for (int i = 0; i < 200; ++i)
            records.append(password(QUuid::createUuid(), "g0", at(1)));
        store->savePasswords(records);
    }
    // The seed is added to failure messages so that a run's delays can be repeated. Where in a
    // save the kill lands still depends on timing.
    const std::uint32_t seed = kestrow::testing::testSeed();
    SCOPED_TRACE("KESTROW_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // The generation found in the store after the latest round. It starts at 0 for the "g0"
    // records saved above.
    int lastSeen = 0;
    int inFlight = 0;   // kills that found a save begun and not returned
    int rolledBack = 0; // of those, the ones whose save had not committed
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Continues one past the stored generation, so generations grow from round to round and a
        // number from an earlier round would stand out.
        auto writer = startPeer("metadata-rewrite-forever", {databasePath(), QString::number(lastSeen + 1)});
        QByteArray output;
        // Waits for the first save of this round to return. That is why a last ended generation
        // must exist below, and why the store must hold at least lastSeen + 1.
        ASSERT_TRUE(kestrow::testing::waitUntilEnded(*writer, lastSeen + 1, output, 60'000));
        // Waits 0 to 59 ms more, so the kills fall at different points of the save cycle.
        QThread::msleep(random() % 60);
        writer->kill(); // SIGKILL
        ASSERT_TRUE(writer->waitForFinished(10'000));
        // Reports written after the wait above returned are still in the pipe. Without them,
        // progress would end too early and a valid generation could look wrong.
        output += writer->readAllStandardOutput();
        const auto progress = kestrow::testing::WriterProgress::read(output);
        ASSERT_TRUE(progress.lastEnded.has_value());

        // A new connection, opened once the writer is gone, so the checks see what the killed
        // process left in the database.
        auto keychain = makeSqlite(databasePath());
        const auto synchronizable = listAt(*keychain, syncCopy(VaultMetadataStore::kPasswordsKey));
        ASSERT_TRUE(synchronizable.has_value());
        EXPECT_EQ(synchronizable, listAt(*keychain, localCopy(VaultMetadataStore::kPasswordsKey)))
            << "the two copies of one save land together";
        const QList<PasswordMetadata> loaded = storeOver(keychain, true)->loadPasswords();
        ASSERT_EQ(loaded.size(), 200);
        QSet<QString> generations;
        for (const auto& record : loaded)
            generations.insert(record.name);
        ASSERT_EQ(generations.size(), 1) << "a torn save";
        // Drops the leading g, so "g17" gives 17. The set is known to hold one name here, so
        // begin() is valid.
        const int generation = generations.begin()->mid(1).toInt();
        EXPECT_GE(generation, lastSeen + 1) << "a save that returned was lost";
        // The store holds the last save that returned, or the one the kill interrupted.
        EXPECT_TRUE(generation == *progress.lastEnded || (progress.inFlight() && generation == *progress.lastBegun))
            << "holds generation " << generation << ", last begun " << progress.lastBegun.value_or(-1)
            << ", last returned " << *progress.lastEnded;
        // If 12 was the last save to return and 13 had begun, the store may hold either. Finding
        // 12 counts as rolled back; finding 13 means that the save committed before it could
        // report its end.
        if (progress.inFlight()) {
            ++inFlight;
            if (generation == *progress.lastEnded)
                ++rolledBack;
        }
        // Takes what the store holds, not what the writer last reported, since an interrupted save
        // may have committed.
        lastSeen = generation;
    }
    std::printf("%d of %d kills landed inside a save, %d of them before it committed\n", inFlight, kRounds, rolledBack);
    ::testing::Test::RecordProperty("killsInsideASave", inFlight);
    ::testing::Test::RecordProperty("killsBeforeTheCommit", rolledBack);
    // Kills that all land between two saves would show nothing about a torn one.
    EXPECT_GT(rolledBack, 0) << "no kill interrupted a save before its commit";
}

} // namespace

// Renames one record (same length of name, one second later), or tombstones it, then exits.
KESTROW_TEST_PEER("metadata-change-one", [](const QStringList& args) {
    // Takes the path, the id, then either a new name with a second or the word "tombstone". Round
    // 1 saves at 01:00:01 and so beats the first version at 01:00:00; the tombstone at 02:00 is
    // later than any of the three rounds.
    auto store = storeOver(makeSqlite(args.value(0)), true);
    const QUuid id = QUuid::fromString(args.value(1));
    if (args.value(2) == QStringLiteral("tombstone"))
        store->savePasswordTombstones({{id, at(2)}});
    else
        store->savePasswords({password(id, args.value(2), at(1, args.value(3).toInt()))});
    return 0;
});

TEST_F(VaultMetadataProcessesTest, ALoadAfterAnotherProcessWroteSeesItsChangeNeverAnEarlierDecoding)
{
    auto store = storeOver(makeSqlite(databasePath()), true);
    const QUuid id = QUuid::createUuid();
    const QUuid kept = QUuid::createUuid();
    store->savePasswords(
        {password(id, QStringLiteral("name-0"), at(1)), password(kept, QStringLiteral("kept"), at(1))});
    // Loads once before another process writes, so the store has a decoded list it could wrongly
    // return later.
    ASSERT_EQ(store->loadPasswords().size(), 2);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // Repeats the load with nothing changed since, so a remembered decoding, if there is one,
        // is in use just before the peer writes.
        EXPECT_EQ(store->loadPasswords().size(), 2) << "an unchanged blob loads the same";
        // The stored bytes keep their length: only their content tells the versions apart.
        const QString name = QStringLiteral("name-%1").arg(round);
        auto peer = startPeer("metadata-change-one", {databasePath(), id.toString(), name, QString::number(round)});
        ASSERT_TRUE(peer->waitForFinished(60'000));
        ASSERT_EQ(peer->exitCode(), 0);
        const QList<PasswordMetadata> loaded = store->loadPasswords();
        ASSERT_EQ(loaded.size(), 2);
        // Looks the record up by id because the list is in name order, where "kept" comes before
        // "name-1".
        const auto changed =
            std::find_if(loaded.begin(), loaded.end(), [&](const PasswordMetadata& r) { return r.id == id; });
        ASSERT_NE(changed, loaded.end());
        EXPECT_EQ(changed->name, name);
    }
    // The peer adds a tombstone without saving the password list, so this store has to look at the
    // tombstones again even if it finds the list unchanged.
    auto peer = startPeer("metadata-change-one", {databasePath(), id.toString(), QStringLiteral("tombstone")});
    ASSERT_TRUE(peer->waitForFinished(60'000));
    ASSERT_EQ(peer->exitCode(), 0);
    const QList<PasswordMetadata> loaded = store->loadPasswords();
    ASSERT_EQ(loaded.size(), 1) << "the other process's tombstone is seen at once";
    EXPECT_EQ(loaded.front().id, kept);
    EXPECT_EQ(store->loadPasswordTombstones().size(), 1);
}
