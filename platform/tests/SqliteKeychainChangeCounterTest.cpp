// The production keychain's change counter, which readers trust to skip reading what has not
// changed, and the order its answers come in.
#include "platform/SqliteKeychain.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace kestrow;
using kestrow::testing::TempHomeTest;

namespace {

// What a lookup is asked to return. The tests that read a match's `data` pass kData, and the
// listing that reads `attributes` passes kAttributes.
constexpr KeychainReturn kData{true, false};
constexpr KeychainReturn kAttributes{false, true};

// Each item built here belongs to the service "svc", the one whose counter is watched below, so
// accounts and groups alone tell these items apart.
KeychainItemIdentity identity(const QString& account, const QString& group = {})
{
    return KeychainItemIdentity{QStringLiteral("svc"), account, group, false, KeychainNamespace::file};
}

// The status goes back to the caller. The table steps below drop it, so there an add that changed
// nothing would show up as a counter that did not move.
OSStatus addItem(Keychain& keychain, const QString& account, const QByteArray& data, const QString& group = {})
{
    return keychain.add(KeychainItem{identity(account, group), KeychainAccessibility::whenUnlocked, data});
}

// Two keychains over the same paths, so `other` plays the part of another process writing to the
// same store. The members are public because the steps in the tables reach them through a
// reference to this class, which protected access from a test's derived class would not allow.
class SqliteKeychainChangeCounterTest : public TempHomeTest {
public:
    SqliteKeychain keychain{paths(), SqliteKeychain::Options{}};
    SqliteKeychain other{paths(), SqliteKeychain::Options{}};

    // The seed gives the lookups something to find and is the first entry of the listing test.
    // `other` must answer too before a test starts relying on it.
    void SetUp() override
    {
        ASSERT_EQ(addItem(keychain, QStringLiteral("seed"), "seed"), errSecSuccess);
        ASSERT_TRUE(other.changeCounter().has_value());
    }
};

TEST_F(SqliteKeychainChangeCounterTest, MovesForEveryChangeAndOnlyThen)
{
    struct Case {
        const char* name;
        std::function<void(SqliteKeychainChangeCounterTest&)> step;
        bool moves;
    };
    // The rows share one store and run in order, so what one row adds is still there for the next;
    // the rows that add use accounts of their own.
    const Case cases[] = {
        {"a read of its own",
         [](auto& t) {
             t.keychain.copyMatching(KeychainQuery::exactly(identity(QStringLiteral("seed"))), kData,
                                     KeychainMatchLimit::one);
         },
         false},
        {"a lookup that finds nothing",
         [](auto& t) {
             t.keychain.copyMatching(KeychainQuery::exactly(identity(QStringLiteral("none"))), kData,
                                     KeychainMatchLimit::one);
         },
         false},
        {"another connection's read",
         [](auto& t) { t.other.copyMatching(KeychainQuery{}, kAttributes, KeychainMatchLimit::all); }, false},
        {"a write of its own", [](auto& t) { addItem(t.keychain, QStringLiteral("own"), "1"); }, true},
        {"another connection's write", [](auto& t) { addItem(t.other, QStringLiteral("theirs"), "3"); }, true},
        {"another connection's transaction",
         [](auto& t) { t.other.transaction([&] { addItem(t.other, QStringLiteral("in a transaction"), "4"); }); },
         true},
        {"an empty transaction of its own", [](auto& t) { t.keychain.transaction([] {}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, since the rows before it may have moved the counter.
        const std::optional<std::uint64_t> before = keychain.changeCounter();
        ASSERT_TRUE(before.has_value());
        c.step(*this);
        // Tests only whether the value differs, not by how much or in which direction. A counter
        // that stopped answering would also differ from `before`, and so fail the rows that expect
        // no move.
        EXPECT_EQ(keychain.changeCounter() != before, c.moves);
    }
}

// One service's counter stays put while only other services' items change, and moves for every
// change that may touch its items: its own writes, any write of another connection, a write
// that names no service, and an undone transaction.
TEST_F(SqliteKeychainChangeCounterTest, AServicesCounterMovesForChangesThatMayTouchItsItems)
{
    const QString watched = QStringLiteral("svc");
    const auto elsewhere = [](const QString& account) {
        return KeychainItem{KeychainItemIdentity{QStringLiteral("other.svc"), account, {}, false,
                                                 KeychainNamespace::file},
                            KeychainAccessibility::whenUnlocked, "x"};
    };
    // Names a service and nothing else, so it matches whatever items that service holds.
    KeychainQuery otherService;
    otherService.service = QStringLiteral("other.svc");
    struct Case {
        const char* name;
        std::function<void(SqliteKeychainChangeCounterTest&)> step;
        bool moves;
    };
    // The order of rows matters: the update needs "a" from the first row, the removal needs "b"
    // from the batch, and the later update and removal need "own" and "batched". Moved ahead of
    // those, a row expecting no move could pass without having changed anything.
    const Case cases[] = {
        {"an add to another service", [&](auto& t) { t.keychain.add(elsewhere(QStringLiteral("a"))); }, false},
        {"an update of another service", [&](auto& t) { t.keychain.update(otherService, KeychainUpdate{"y", {}}); },
         false},
        {"a batch of another service",
         [&](auto& t) {
             const KeychainItem batch[] = {elsewhere(QStringLiteral("b")), elsewhere(QStringLiteral("c"))};
             t.keychain.addMany(batch);
         },
         false},
        {"a removal from another service",
         [&](auto& t) {
             // A copy, so that narrowing it to one account leaves the shared query as it was.
             KeychainQuery one = otherService;
             one.account = QStringLiteral("b");
             t.keychain.remove(one);
         },
         false},
        {"a transaction of another service's writes",
         [&](auto& t) { t.keychain.transaction([&] { t.keychain.add(elsewhere(QStringLiteral("d"))); }); }, false},
        {"an add to the service", [](auto& t) { addItem(t.keychain, QStringLiteral("own"), "1"); }, true},
        {"an update of the service",
         [](auto& t) {
             t.keychain.update(KeychainQuery::exactly(identity(QStringLiteral("own"))), KeychainUpdate{"2", {}});
         },
         true},
        {"a batch that holds one of its items",
         [&](auto& t) {
             // One item of the watched service is enough: "e" belongs elsewhere, and "batched"
             // alone makes the whole batch count.
             const KeychainItem batch[] = {elsewhere(QStringLiteral("e")),
                                           KeychainItem{identity(QStringLiteral("batched")),
                                                        KeychainAccessibility::whenUnlocked, "3"}};
             t.keychain.addMany(batch);
         },
         true},
        {"a removal from the service",
         [](auto& t) { t.keychain.remove(KeychainQuery::exactly(identity(QStringLiteral("batched")))); }, true},
        {"a removal that names no service",
         [](auto& t) {
             // No item has this account, so nothing is removed, yet the counter must move: without
             // a service the query could have reached the watched items, and that possibility is
             // what counts.
             KeychainQuery anyService;
             anyService.account = QStringLiteral("nothing-by-this-name");
             t.keychain.remove(anyService);
         },
         true},
        {"another connection's write elsewhere", [&](auto& t) { t.other.add(elsewhere(QStringLiteral("f"))); }, true},
        {"an undone transaction of another service's writes",
         [&](auto& t) {
             // The exception comes out of transaction() and has to stop here, or the rows after
             // this one would not run.
             try {
                 t.keychain.transaction([&] {
                     t.keychain.add(elsewhere(QStringLiteral("g")));
                     throw std::runtime_error("abandoned");
                 });
             } catch (const std::runtime_error&) {
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::uint64_t> before = keychain.serviceChangeCounter(watched);
        ASSERT_TRUE(before.has_value());
        c.step(*this);
        EXPECT_EQ(keychain.serviceChangeCounter(watched) != before, c.moves);
    }
}

// Read inside a transaction after its last write, the counter already has the value it keeps
// after the commit; a rollback moves it again, since what was read inside is gone.
TEST_F(SqliteKeychainChangeCounterTest, InsideATransactionItHoldsTheValueAfterTheCommit)
{
    std::optional<std::uint64_t> inside;
    ASSERT_EQ(keychain.transaction([&] {
        addItem(keychain, QStringLiteral("a"), "1");
        addItem(keychain, QStringLiteral("b"), "2");
        // Read after both adds; a value taken between them would be out of date once "b" was
        // written.
        inside = keychain.changeCounter();
    }),
              errSecSuccess);
    EXPECT_EQ(keychain.changeCounter(), inside);

    // `inside` is overwritten with a value read while "c" was still there, just before the throw
    // undoes it.
    EXPECT_THROW(keychain.transaction([&] {
        addItem(keychain, QStringLiteral("c"), "3");
        inside = keychain.changeCounter();
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    // Were the two equal, a reader that kept what it saw under `inside` would go on trusting an
    // item that no longer exists.
    EXPECT_NE(keychain.changeCounter(), inside);
    EXPECT_EQ(
        keychain.copyMatching(KeychainQuery::exactly(identity(QStringLiteral("c"))), kData, KeychainMatchLimit::one)
            .status,
        errSecItemNotFound);
}

// Read inside transactions, the counter still sees every other connection's commit made between
// them, whether the transaction that read before ended in a commit, an undo, or an undone nested
// one; within one transaction it stays put, since no other connection commits meanwhile.
TEST_F(SqliteKeychainChangeCounterTest, ReadInsideTransactionsItMovesForAnotherConnectionsCommitBetweenThem)
{
    // `reading` leaves in `read` the last counter value this keychain saw, the baseline for the
    // other connection's commit.
    struct Case {
        const char* name;
        std::function<void(std::optional<std::uint64_t>& read)> reading;
    };
    const Case cases[] = {
        {"a committed transaction", [&](auto& read) { keychain.transaction([&] { read = keychain.changeCounter(); }); }},
        {"an undone transaction",
         [&](auto& read) {
             EXPECT_THROW(keychain.transaction([&] {
                 read = keychain.changeCounter();
                 throw std::runtime_error("abandoned");
             }),
                          std::runtime_error);
             // Replaces the value read inside, so the baseline is the one seen after the undo.
             read = keychain.changeCounter();
         }},
        {"an undone nested transaction",
         [&](auto& read) {
             keychain.transaction([&] {
                 // The exception is caught within the outer transaction, whose body then goes on
                 // and returns normally; only the nested one is undone.
                 EXPECT_THROW(keychain.transaction([&] {
                     read = keychain.changeCounter();
                     throw std::runtime_error("abandoned");
                 }),
                              std::runtime_error);
                 read = keychain.changeCounter();
                 // Both counters must agree here; this test writes items of no service but "svc".
                 EXPECT_EQ(keychain.serviceChangeCounter(QStringLiteral("svc")), read);
             });
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::uint64_t> before;
        c.reading(before);
        ASSERT_TRUE(before.has_value());
        // Numbered theirs-1, theirs-2 and theirs-3, so each row really adds an item. This keychain
        // reads no counter between this commit and the next transaction, so the commit has to be
        // noticed from inside that transaction.
        ASSERT_EQ(addItem(other, QStringLiteral("theirs-%1").arg(++n), "x"), errSecSuccess);
        std::optional<std::uint64_t> first, again;
        keychain.transaction([&] {
            first = keychain.changeCounter();
            again = keychain.changeCounter();
        });
        EXPECT_NE(first, before) << "the other connection's commit is counted";
        EXPECT_EQ(again, first);
    }
}

// A list answers in the order items were added, not in the order of their names; a lookup by key
// finds every copy of the item, whatever its access group.
TEST_F(SqliteKeychainChangeCounterTest, ListsKeepTheOrderOfAddingAndLookupsByKeyFindEveryCopy)
{
    // Neither sorted nor reversed: by name the list would be alpha, mike, seed, zulu, so an answer
    // in name order fails the comparison below.
    for (const char* account : {"zulu", "alpha", "mike"})
        ASSERT_EQ(addItem(keychain, QString::fromLatin1(account), account), errSecSuccess);
    KeychainQuery all;
    all.service = QStringLiteral("svc");
    const KeychainCopyResult listed = keychain.copyMatching(all, kAttributes, KeychainMatchLimit::all);
    ASSERT_EQ(listed.status, errSecSuccess);
    QStringList accounts;
    for (const KeychainMatch& match : listed.matches)
        accounts.append(match.attributes->identity.account);
    EXPECT_EQ(accounts, (QStringList{QStringLiteral("seed"), QStringLiteral("zulu"), QStringLiteral("alpha"),
                                     QStringLiteral("mike")}));

    // Same service and account, different access groups: both adds succeed, so the group is part
    // of what makes an item distinct.
    ASSERT_EQ(addItem(keychain, QStringLiteral("shared"), "in group b", QStringLiteral("group.b")), errSecSuccess);
    ASSERT_EQ(addItem(keychain, QStringLiteral("shared"), "in group a", QStringLiteral("group.a")), errSecSuccess);
    KeychainQuery byKey;
    byKey.service = QStringLiteral("svc");
    byKey.account = QStringLiteral("shared");
    const KeychainCopyResult copies = keychain.copyMatching(byKey, kData, KeychainMatchLimit::all);
    ASSERT_EQ(copies.status, errSecSuccess);
    QList<QByteArray> values;
    for (const KeychainMatch& match : copies.matches)
        values.append(*match.data);
    // Sorted because the order of the copies is not what is tested here; both values have to be
    // present.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (QList<QByteArray>{"in group a", "in group b"}));
    // The same query limited to one match stops at a single copy; which of the two it is stays
    // open.
    const KeychainCopyResult one = keychain.copyMatching(byKey, kData, KeychainMatchLimit::one);
    ASSERT_EQ(one.status, errSecSuccess);
    EXPECT_EQ(one.matches.size(), 1u);

    // With the group named, the query picks one copy, and the removal takes just that one.
    byKey.accessGroup = QStringLiteral("group.b");
    EXPECT_EQ(keychain.copyMatching(byKey, kData, KeychainMatchLimit::one).matches.at(0).data, "in group b");
    EXPECT_EQ(keychain.remove(byKey), errSecSuccess);
    // An unset group matches any group, so this finds what is left: of the two copies, the one in
    // group.a.
    byKey.accessGroup.reset();
    EXPECT_EQ(keychain.copyMatching(byKey, kData, KeychainMatchLimit::all).matches.size(), 1u);
}

} // namespace
