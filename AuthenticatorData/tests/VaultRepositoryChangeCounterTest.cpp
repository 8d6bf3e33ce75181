// The repository over the production keychain skips reading its lists again while the keychain's
// change counter says nothing changed since it last matched them, and reads them again after any
// other writer's change: another connection's commit, another store on the same keychain, or a
// write of its own that failed. A change handed an id from the list its reload replaces acts on
// that item alone.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultItemOrder.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"

#include "platform/SqliteKeychain.h"

#include "testing/TempHome.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>

using namespace kestrow;

namespace {

// The production blob store, counting the reads of each blob.
class CountingBlobs final : public VaultMetadataKeychainStoring {
public:
    explicit CountingBlobs(std::shared_ptr<VaultMetadataKeychainStoring> inner) : m_inner(std::move(inner)) {}

    // Writes and transactions pass straight through, so the counter changes nothing about what is
    // stored or when it is committed.
    void save(const QByteArray& data, const QString& key) override { m_inner->save(data, key); }
    std::optional<QByteArray> load(const QString& key) override
    {
        // The subscript creates a missing entry as 0 before adding to it, so the first read of a
        // key counts as 1.
        ++reads[key];
        return m_inner->load(key);
    }
    QList<KeychainDataCandidate> loadCandidates(const QString& key) override
    {
        // Reading the candidates counts like a plain load, so the figure doesn't depend on which
        // of the two calls the metadata store uses for a blob.
        ++reads[key];
        return m_inner->loadCandidates(key);
    }
    void transaction(const std::function<void()>& body) override { m_inner->transaction(body); }
    // The inner store's own answer, so the metadata store takes the same path through this wrapper
    // as it would without it. The row calls below are forwarded without touching `reads`.
    bool keepsRows() const override { return m_inner->keepsRows(); }
    QList<KeychainRowsCopy> loadRowManifests(const QString& key) override { return m_inner->loadRowManifests(key); }
    std::optional<KeychainRowsCopy> loadRows(const QString& key, bool synchronizable) override
    {
        return m_inner->loadRows(key, synchronizable);
    }
    std::optional<KeychainNamedRows> loadNamedRows(const QString& key, bool synchronizable,
                                                   const QStringList& accounts) override
    {
        return m_inner->loadNamedRows(key, synchronizable, accounts);
    }
    QList<bool> saveRows(const QString& key,
                         const std::function<std::optional<KeychainRowChanges>(bool)>& changesFor) override
    {
        return m_inner->saveRows(key, changesFor);
    }

    // Public so that the fixture can compare the figure before and after a change. The counts only
    // grow, so what matters is a difference and not a total.
    std::map<QString, int> reads;

private:
    std::shared_ptr<VaultMetadataKeychainStoring> m_inner;
};

const QString kAPIKeys = QString::fromLatin1(VaultMetadataStore::kAPIKeysKey);

// The date is fixed and in UTC, so times compare equal whatever the machine's clock or zone.
// `second` must be 0 to 59, since QTime is invalid beyond that.
QDateTime at(int second)
{
    return QDateTime(QDate(2026, 3, 1), QTime(9, 0, second), Qt::UTC);
}

// Each call makes a new id, so two calls with the same name give two different items, and an
// update with a result that was never added names an item the store doesn't hold.
PasswordItem password(const QString& name, int second)
{
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = name;
    item.username = QStringLiteral("dev");
    item.password = "secret";
    item.createdAt = at(second);
    item.modifiedAt = at(second);
    return PasswordItem::make(item);
}

// This is the record alone, with no secret stored behind it. A full load drops such a record, so
// the tests that save one look for it after an add or a reload() and don't compare the API keys
// with a fresh load.
APIKeyMetadata apiKeyRecord(const QString& name)
{
    APIKeyMetadata record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.createdAt = at(0);
    record.modifiedAt = at(0);
    return record;
}

QStringList namesOf(const QList<APIKeyMetadata>& records)
{
    QStringList names;
    for (const APIKeyMetadata& record : records)
        names.append(record.name);
    return names;
}

// Reads of the lists go from the repository through the metadata store, the counting wrapper and
// the blob store to one SQLite keychain. The members are public because the functions in the
// parameter tables are no members and have to reach them. Their order matters: each shared store
// is built from the one declared before it.
class VaultRepositoryChangeCounterTest : public kestrow::testing::TempHomeTest {
public:
    using kestrow::testing::TempHomeTest::paths;
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<SqliteKeychain> keychain = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<CountingBlobs> counting = std::make_shared<CountingBlobs>(blobs);
    // Declared before the repository, which holds a plain pointer to it. Members are destroyed in
    // reverse order, so the center outlives the repository.
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;

    void SetUp() override
    {
        VaultRepository::Collaborators collaborators;
        collaborators.keychain = std::make_shared<VaultKeychainStore>(keychain, policy);
        collaborators.metadataStore = std::make_shared<VaultMetadataStore>(counting);
        // The transaction runs on the inner blob store, the same object the counting wrapper
        // forwards to, so secrets and lists are written through one keychain and its one
        // connection.
        collaborators.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        collaborators.notificationCenter = &center;
        collaborators.clock = [] { return at(30); };
        // Asks the very keychain that the repository writes through. Capturing `this` is sound
        // because the repository is a member and goes away with the fixture.
        collaborators.changeCounter = [this] { return keychain->changeCounter(); };
        repository = std::make_unique<VaultRepository>(std::move(collaborators));
        repository->loadVaultState();
        // The first change reads the lists: the load wrote nothing it could vouch for.
        repository->addPassword(password(QStringLiteral("first"), 1));
    }

    // A repository of another process over the same files, that has loaded them.
    std::unique_ptr<VaultRepository> freshLoad()
    {
        // It has a keychain object, and so a connection, of its own. Its metadata store bypasses
        // the counting wrapper, so loading it never shows in `reads`. It does share the fixture's
        // notification center, so it must not outlive the test.
        VaultRepository::Collaborators collaborators;
        auto other = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
        collaborators.keychain = std::make_shared<VaultKeychainStore>(other, policy);
        collaborators.metadataStore =
            std::make_shared<VaultMetadataStore>(std::make_shared<SecurityVaultMetadataKeychainStore>(other, policy));
        collaborators.notificationCenter = &center;
        auto fresh = std::make_unique<VaultRepository>(std::move(collaborators));
        fresh->loadVaultState();
        return fresh;
    }

    // How often the API-key list was read during `change`, which adds a password.
    int apiKeyReadsDuring(const std::function<void()>& change)
    {
        const int before = counting->reads[kAPIKeys];
        change();
        return counting->reads[kAPIKeys] - before;
    }
};

// What happens between two password adds, and what the second add must then read and show.
struct BetweenAdds {
    const char* name;
    std::function<void(VaultRepositoryChangeCounterTest&)> between;
    // 0 when the second add may trust the lists in memory, 1 when it has to read them again.
    int expectedAPIKeyReads;
    // The names the repository itself lists after the second add, in order, not those of a fresh
    // load.
    QStringList expectedAPIKeys;
};

// GoogleTest finds this by the type's namespace. Without it a failing row would be printed as raw
// bytes, since the struct has no other way to be shown.
void PrintTo(const BetweenAdds& row, std::ostream* out)
{
    *out << row.name;
}

class VaultRepositoryBetweenAddsTest : public VaultRepositoryChangeCounterTest,
                                       public ::testing::WithParamInterface<BetweenAdds> {};

TEST_P(VaultRepositoryBetweenAddsTest, ReadsTheOtherListsOnlyAfterAnotherWriter)
{
    // Runs before the counting starts, so whatever the step itself reads is left out of the
    // figure.
    GetParam().between(*this);
    const int reads = apiKeyReadsDuring([&] { repository->addPassword(password(QStringLiteral("second"), 3)); });
    EXPECT_EQ(reads, GetParam().expectedAPIKeyReads);
    EXPECT_EQ(namesOf(repository->apiKeys()), GetParam().expectedAPIKeys);
    // "second" sorts after "first", so it is last whether or not the step in between deleted
    // "first".
    EXPECT_EQ(repository->passwords().last().name, QStringLiteral("second"));
}

const BetweenAdds kBetweenAdds[] = {
    BetweenAdds{"NothingInBetween", [](VaultRepositoryChangeCounterTest&) {}, 0, {}},
    BetweenAdds{
        "ItsOwnDelete",
        [](VaultRepositoryChangeCounterTest& t) { t.repository->deletePassword(t.repository->passwords().first().id); },
        0,
        {}},
    BetweenAdds{"AnotherConnectionsCommit",
                [](VaultRepositoryChangeCounterTest& t) {
                    // A keychain object of its own over the same files, which makes this a commit
                    // from another connection.
                    auto other = std::make_shared<SqliteKeychain>(t.paths(), SqliteKeychain::Options{});
                    VaultMetadataStore store(std::make_shared<SecurityVaultMetadataKeychainStore>(other, t.policy));
                    store.saveAPIKeys({apiKeyRecord(QStringLiteral("from another process"))});
                },
                1,
                {QStringLiteral("from another process")}},
    BetweenAdds{"AnotherStoreOnTheSameKeychain",
                [](VaultRepositoryChangeCounterTest& t) {
                    // Built on the inner blob store, so the write uses the repository's own
                    // connection but not the repository. The counter has to tell such a write from
                    // the repository's own, not just notice other connections.
                    VaultMetadataStore store(t.blobs);
                    store.saveAPIKeys({apiKeyRecord(QStringLiteral("from the account side"))});
                },
                1,
                {QStringLiteral("from the account side")}},
    BetweenAdds{"ItsOwnFailedWrite",
                [](VaultRepositoryChangeCounterTest& t) {
                    // password() makes a new id, so the update names an item that isn't stored and
                    // throws. After a failed write the repository can't assume that its lists
                    // still match the store, so the next add reads them once more although nothing
                    // was changed.
                    EXPECT_THROW(t.repository->updatePassword(password(QStringLiteral("never stored"), 2)),
                                 KeychainError);
                },
                1,
                {}}};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Writers, VaultRepositoryBetweenAddsTest, ::testing::ValuesIn(kBetweenAdds),
                         [](const ::testing::TestParamInfo<BetweenAdds>& row) { return std::string(row.param.name); });

// A skipped reading must leave exactly what a full one would: the lists in memory equal a fresh
// repository's load of the same store, in the same order.
TEST_F(VaultRepositoryChangeCounterTest, ListsAfterSkippedReadingsEqualAFreshLoad)
{
    // The names arrive out of order and in mixed case, with "Alpha" and "alpha" differing in case
    // alone, so each add has to find the right place in the list in memory by the same order that
    // a load uses.
    for (const char* name : {"delta", "Alpha", "charlie", "alpha", "Bravo", "echo"})
        repository->addPassword(password(QString::fromLatin1(name), 4));
    // The list is Alpha, alpha, Bravo, charlie, delta, echo, first at this point, so index 2 is
    // "Bravo", the one name missing from the expected list.
    repository->deletePassword(repository->passwords().at(2).id);

    const std::unique_ptr<VaultRepository> fresh = freshLoad();

    QStringList names;
    for (const PasswordMetadata& record : repository->passwords())
        names.append(record.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("charlie"),
                                  QStringLiteral("delta"), QStringLiteral("echo"), QStringLiteral("first")}));
    // Compares whole records in order, not just names, so a field that differs between memory and
    // store fails as well.
    EXPECT_EQ(repository->passwords(), fresh->passwords());
}

// After another process's changes a catch-up reads what they changed and names those records,
// kind by kind, and the lists are then a fresh load's. Where a record it reads has lost its
// secret, it leaves the lists to a full load, which drops that record as always.
TEST_F(VaultRepositoryChangeCounterTest, ACatchUpNamesWhatAnotherProcessChangedAndListsAsAFreshLoad)
{
    for (const char* name : {"delta", "bravo", "echo"})
        repository->addPassword(password(QString::fromLatin1(name), 4));
    // Stored through the repository with its secret, unlike apiKeyRecord, so a fresh load keeps it
    // until the last case deletes it.
    APIKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("deploy");
    key.key = "k";
    key.createdAt = key.modifiedAt = at(4);
    repository->addAPIKey(APIKeyItem::make(key));
    const std::unique_ptr<VaultRepository> other = freshLoad();
    // The name must be in the list, because the result of the search is dereferenced unchecked.
    // The lambda returns a copy, which stays valid when a later change replaces the list.
    const auto named = [&](const QString& name) {
        return *std::find_if(other->passwords().cbegin(), other->passwords().cend(),
                             [&](const PasswordMetadata& record) { return record.name == name; });
    };

    struct Case {
        const char* what;
        std::function<QList<QUuid>(VaultRepository&)> change; // the passwords it changes
        QList<QUuid> apiKeys;                                 // the API keys it changes
    };
    // The cases run one after the other on the same store, so each starts from what the last one
    // left. "echo" and "bravo" are still there for the third case, and the API key for the fourth.
    const std::vector<Case> cases = {
        {"nothing", [](VaultRepository&) { return QList<QUuid>{}; }, {}},
        {"an add",
         [](VaultRepository& there) {
             const PasswordItem added = password(QStringLiteral("alpha"), 5);
             there.addPassword(added);
             return QList<QUuid>{added.id};
         },
         {}},
        {"a rename that moves the record, and a removal",
         [&](VaultRepository& there) {
             // Both ids are taken before anything changes, since "echo" can't be found by that
             // name after the rename.
             const QUuid echo = named(QStringLiteral("echo")).id;
             const QUuid bravo = named(QStringLiteral("bravo")).id;
             PasswordItem renamed = there.loadPassword(named(QStringLiteral("echo")));
             // The list is alpha, bravo, delta, echo, first before this, so the new name takes the
             // record from index 3 to the front. The catch-up has to move it and not just replace
             // it in place.
             renamed.name = QStringLiteral("aardvark");
             renamed.modifiedAt = at(6);
             there.updatePassword(renamed);
             there.deletePassword(bravo);
             // The ids are compared as a list, so their order counts: the renamed record comes
             // first, then the removed one.
             return QList<QUuid>{echo, bravo};
         },
         {}},
        {"a removal of another kind",
         [&](VaultRepository& there) {
             there.deleteAPIKey(key.id);
             return QList<QUuid>{};
         },
         {key.id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        other->reload();
        const QList<QUuid> passwords = c.change(*other);
        // An empty optional would mean that the catch-up left the lists to a full load. In the
        // "nothing" case there must be a value, with an empty list for every kind.
        const std::optional<VaultRepository::ChangedIds> changed = repository->catchUp(true);
        ASSERT_TRUE(changed.has_value());
        EXPECT_EQ((*changed)[0], passwords);
        EXPECT_EQ((*changed)[1], c.apiKeys);
        // Index 0 holds the passwords and index 1 the API keys. No case touches another kind, so
        // the rest must be empty.
        for (std::size_t kind = 2; kind < changed->size(); ++kind)
            EXPECT_TRUE((*changed)[kind].isEmpty());
        const std::unique_ptr<VaultRepository> fresh = freshLoad();
        EXPECT_EQ(repository->passwords(), fresh->passwords());
        EXPECT_EQ(repository->apiKeys(), fresh->apiKeys());
        for (const QUuid& id : passwords) {
            // position() gives a negative number for an id that is no longer listed, as for the
            // removed "bravo". For the others the index must lead to that very record, which fails
            // if a record moved and the positions weren't brought up to date.
            if (const qsizetype at = repository->position(VaultItemType::password, id); at >= 0) {
                EXPECT_EQ(repository->passwords()[at].id, id);
            }
        }
    }

    // Added there, its secret gone before this process looks (a writer killed between the two).
    const PasswordItem orphan = password(QStringLiteral("orphan"), 7);
    other->addPassword(orphan);
    // Removes the secret alone, over yet another connection. The record stays in the list, which
    // is the state that the catch-up can't settle by itself.
    VaultKeychainStore(std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{}), policy)
        .deletePassword(orphan.id);
    EXPECT_FALSE(repository->catchUp(true).has_value());
    // What a caller has to do after an empty result: the full load drops the record without a
    // secret and brings the lists level with the store.
    repository->loadVaultState();
    EXPECT_EQ(repository->passwords(), freshLoad()->passwords());
    // Equality with a fresh load would also hold if both lists still showed the orphan, so its
    // absence is checked separately.
    EXPECT_EQ(std::count_if(repository->passwords().cbegin(), repository->passwords().cend(),
                            [&](const PasswordMetadata& r) { return r.id == orphan.id; }),
              0);
}

} // namespace

namespace {

// A change handed an id by reference into the repository's own list (as a view passes
// `passwords().at(i).id`), after another process's commit so the change's reload replaces that
// list: the change acts on that item and no other, in memory and in the store.
struct ChangeByListedId {
    const char* name;
    // Takes the id by reference, and has to: a copy made on the way in would no longer depend on
    // the list that the reload replaces.
    std::function<void(VaultRepository&, const QUuid&)> change;
    QStringList expectedPasswords; // in a fresh load, in order
    QStringList expectedAPIKeys;
    // What else a fresh load must show; none: nothing more.
    std::function<void(VaultRepository& fresh)> check = {};
};

void PrintTo(const ChangeByListedId& row, std::ostream* out)
{
    *out << row.name;
}

class VaultRepositoryChangeByListedIdTest : public VaultRepositoryChangeCounterTest,
                                            public ::testing::WithParamInterface<ChangeByListedId> {};

QStringList namesOf(const QList<PasswordMetadata>& records)
{
    QStringList names;
    for (const PasswordMetadata& record : records)
        names.append(record.name);
    return names;
}

TEST_P(VaultRepositoryChangeByListedIdTest, ActsOnThatItemAlone)
{
    for (const char* name : {"bravo", "charlie", "delta"})
        repository->addPassword(password(QString::fromLatin1(name), 4));
    // Settles the starting order, so that index 1 below is certain to be "charlie".
    ASSERT_EQ(namesOf(repository->passwords()), (QStringList{QStringLiteral("bravo"), QStringLiteral("charlie"),
                                                             QStringLiteral("delta"), QStringLiteral("first")}));
    {
        auto other = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
        VaultMetadataStore store(std::make_shared<SecurityVaultMetadataKeychainStore>(other, policy));
        // Any commit from another connection makes the next change reload. This one adds a folder
        // for API keys, so the expected passwords of every row stay unaffected.
        store.mergeAndSaveFolders({{VaultItemType::apiKey, {QStringLiteral("Shared")}}});
    }
    // The reference leads into the list that the change is about to reload. Storing the id in a
    // local variable first would take away the situation under test.
    GetParam().change(*repository, repository->passwords().at(1).id); // "charlie"

    // The first checks read the store through a separate repository. The comparison with the
    // repository's own list then shows that memory agrees with it.
    const std::unique_ptr<VaultRepository> fresh = freshLoad();
    EXPECT_EQ(namesOf(fresh->passwords()), GetParam().expectedPasswords);
    EXPECT_EQ(namesOf(fresh->apiKeys()), GetParam().expectedAPIKeys);
    EXPECT_EQ(repository->passwords(), fresh->passwords());
    if (GetParam().check)
        GetParam().check(*fresh);
}

// The folder of each password in a fresh load, by name.
QStringList foldersOf(const QList<PasswordMetadata>& records)
{
    QStringList folders;
    for (const PasswordMetadata& record : records)
        folders.append(record.name + QLatin1Char(':') + record.folderPath.value_or(QString()));
    return folders;
}

// "charlie" is the target in every row. It is gone after the delete, listed twice after the copy
// and turned into an API key by the conversion. In the other rows all four names stay, since
// neither a move nor a favourite changes the order by name.
const ChangeByListedId kChangesByListedId[] = {
    ChangeByListedId{"Delete",
                     [](VaultRepository& r, const QUuid& id) { r.deletePassword(id); },
                     {QStringLiteral("bravo"), QStringLiteral("delta"), QStringLiteral("first")},
                     {}},
    ChangeByListedId{
        "ToggleFavorite",
        [](VaultRepository& r, const QUuid& id) { r.togglePasswordFavorite(id); },
        {QStringLiteral("bravo"), QStringLiteral("charlie"), QStringLiteral("delta"), QStringLiteral("first")},
        {}},
    ChangeByListedId{
        "CopyToFolder",
        [](VaultRepository& r, const QUuid& id) { EXPECT_TRUE(r.copyItemToFolder(id, QStringLiteral("Work"))); },
        {QStringLiteral("bravo"), QStringLiteral("charlie"), QStringLiteral("charlie"), QStringLiteral("delta"),
         QStringLiteral("first")},
        {}},
    ChangeByListedId{"ConvertToAPIKey",
                     [](VaultRepository& r, const QUuid& id) { EXPECT_TRUE(r.convertPasswordToAPIKey(id, at(40))); },
                     {QStringLiteral("bravo"), QStringLiteral("delta"), QStringLiteral("first")},
                     {QStringLiteral("charlie")}},
    ChangeByListedId{
        "MoveToFolder",
        [](VaultRepository& r, const QUuid& id) { EXPECT_TRUE(r.moveItemToFolder(id, QStringLiteral("Work"))); },
        {QStringLiteral("bravo"), QStringLiteral("charlie"), QStringLiteral("delta"), QStringLiteral("first")},
        {},
        [](VaultRepository& fresh) {
            // Besides the new folder of "charlie", this shows that the other three passwords were
            // left where they were.
            EXPECT_EQ(foldersOf(fresh.passwords()),
                      (QStringList{QStringLiteral("bravo:"), QStringLiteral("charlie:Work"), QStringLiteral("delta:"),
                                   QStringLiteral("first:")}));
        }},
    ChangeByListedId{
        "MoveAmongSiblings",
        [](VaultRepository& r, const QUuid& id) {
            // "charlie" stands second among the passwords without a folder, so one step up puts it
            // before "bravo".
            EXPECT_TRUE(r.moveItemAmongSiblings(id, VaultItemMoveDirection::up));
        },
        {QStringLiteral("bravo"), QStringLiteral("charlie"), QStringLiteral("delta"), QStringLiteral("first")},
        {},
        [](VaultRepository& fresh) {
            // The manual order is a separate list of ids, while passwords() stays sorted by name.
            // The new place can therefore only be seen here, and the ids are turned back into
            // names to compare them.
            const QList<QUuid> order = fresh.manualOrder().value(VaultItemType::password);
            QStringList names;
            for (const QUuid& id : order)
                for (const PasswordMetadata& record : fresh.passwords())
                    if (record.id == id)
                        names.append(record.name);
            EXPECT_EQ(names, (QStringList{QStringLiteral("charlie"), QStringLiteral("bravo"), QStringLiteral("delta"),
                                          QStringLiteral("first")}));
        }}};

INSTANTIATE_TEST_SUITE_P(Changes, VaultRepositoryChangeByListedIdTest, ::testing::ValuesIn(kChangesByListedId),
                         [](const ::testing::TestParamInfo<ChangeByListedId>& row) {
                             return std::string(row.param.name);
                         });

} // namespace

namespace {

// An arranging change of one password after another connection stored an API key: it reads the
// passwords (and the folders) again inside its transaction, never the API keys, and leaves the
// lists it did not read to the next reload, which then shows the other connection's key.
struct ArrangingChange {
    const char* name;
    // Gets the id of "second", which a row that works on a whole folder leaves unused.
    std::function<void(VaultRepository&, const QUuid&)> change;
};

void PrintTo(const ArrangingChange& row, std::ostream* out)
{
    *out << row.name;
}

class VaultRepositoryArrangingReadsTest : public VaultRepositoryChangeCounterTest,
                                          public ::testing::WithParamInterface<ArrangingChange> {};

TEST_P(VaultRepositoryArrangingReadsTest, ReadOnlyTheirOwnKindAndLeaveTheRestToTheNextReload)
{
    repository->addPassword(password(QStringLiteral("second"), 3));
    // A copy, because the two moves below may replace the list it comes from.
    const QUuid id = repository->passwords().last().id; // "second", after "first"
    // Both passwords go into "Team", so that "second" has a sibling above it to move past and the
    // folder row has something to move.
    ASSERT_TRUE(repository->moveItemToFolder(repository->passwords().first().id, QStringLiteral("Team")));
    ASSERT_TRUE(repository->moveItemToFolder(id, QStringLiteral("Team")));
    {
        auto other = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
        VaultMetadataStore store(std::make_shared<SecurityVaultMetadataKeychainStore>(other, policy));
        // Puts the repository behind the store: the commit comes from another connection and
        // concerns a list that none of the changes needs.
        store.saveAPIKeys({apiKeyRecord(QStringLiteral("from another process"))});
    }
    // The change has to work without reading the API keys even though the store has moved on since
    // the repository last read them.
    EXPECT_EQ(apiKeyReadsDuring([&] { GetParam().change(*repository, id); }), 0);
    // The change must not have marked all the lists as up to date. If it had, this reload would
    // see nothing new and the other connection's key would stay missing.
    repository->reload();
    EXPECT_EQ(namesOf(repository->apiKeys()), QStringList{QStringLiteral("from another process")});
    const std::unique_ptr<VaultRepository> fresh = freshLoad();
    // The lists that the change did read and write must agree with the store too, the folders as
    // well as the passwords.
    EXPECT_EQ(repository->passwords(), fresh->passwords());
    EXPECT_EQ(repository->folders(), fresh->folders());
}

const ArrangingChange kArrangingChanges[] = {
    {"MoveAmongSiblings",
     [](VaultRepository& r, const QUuid& id) { EXPECT_TRUE(r.moveItemAmongSiblings(id, VaultItemMoveDirection::up)); }},
    {"MoveToFolder",
     [](VaultRepository& r, const QUuid& id) { EXPECT_TRUE(r.moveItemToFolder(id, QStringLiteral("Crew"))); }},
    {"MoveFolder",
     [](VaultRepository& r, const QUuid&) {
         // Works on the folder that holds both passwords, so it changes several records at once
         // and still has no need of the API keys.
         r.moveFolder(QStringLiteral("Team"), QStringLiteral("Crew"), VaultItemType::password);
     }},
    {"ToggleFavorite", [](VaultRepository& r, const QUuid& id) { r.togglePasswordFavorite(id); }}};

INSTANTIATE_TEST_SUITE_P(Changes, VaultRepositoryArrangingReadsTest, ::testing::ValuesIn(kArrangingChanges),
                         [](const ::testing::TestParamInfo<ArrangingChange>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
