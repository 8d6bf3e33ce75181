// The behaviour every Keychain implementation shares, run against the test keychain and the
// production store alike, so the stores built on top can be tested on either.
#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"

#include "testing/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

using namespace kestrow;

namespace {

// The group is the last parameter, since few tests need one; left out, the identity holds an empty
// group, which is itself a definite value and not a wildcard.
KeychainItemIdentity identity(const QString& service, const QString& account, bool synchronizable = false,
                              KeychainNamespace keychain = KeychainNamespace::file, const QString& group = {})
{
    // The aggregate takes its fields by position, and the group sits third there although it is
    // the last parameter here. Reordering either side has to be matched in the other.
    return KeychainItemIdentity{service, account, group, synchronizable, keychain};
}

// Items default to whenUnlocked. The update test leans on that default when it checks that
// changing the data leaves the accessibility alone.
KeychainItem item(const KeychainItemIdentity& id, const QByteArray& data,
                  KeychainAccessibility accessible = KeychainAccessibility::whenUnlocked)
{
    return KeychainItem{id, accessible, data};
}

// An account or group of nullopt puts no condition on that field, while synchronizable and the
// namespace are plain values and so restrict the match even when left at their defaults. Note the
// contrast with identity(): no group there means an empty group, no group here means whichever
// group the item has.
KeychainQuery queryFor(const QString& service, const std::optional<QString>& account, bool synchronizable = false,
                       KeychainNamespace keychain = KeychainNamespace::file,
                       std::optional<QString> group = std::nullopt)
{
    return KeychainQuery{service, account, std::move(group), synchronizable, keychain};
}

// The first flag asks for the item's data, the second for its attributes. With both off, a lookup
// still answers with its status and one entry for each match, which is enough to test existence or
// to count.
constexpr KeychainReturn kData{true, false};
constexpr KeychainReturn kAttributes{false, true};
constexpr KeychainReturn kNothing{false, false};

// Declared without a body, so a store type lacking its own specialisation fails to link. T appears
// in no parameter, so callers have to name it, as in makeKeychain<TypeParam>(home).
template <typename T>
std::unique_ptr<Keychain> makeKeychain(const kestrow::testing::TempHome& home);

// Nothing is kept on disk for this one, so the home is accepted for the common signature and left
// unused.
template <>
std::unique_ptr<Keychain> makeKeychain<MemoryKeychain>(const kestrow::testing::TempHome&)
{
    return std::make_unique<MemoryKeychain>();
}

// The database lives under the home's paths. Two stores made from one home would therefore meet
// the same items, which is why the batch test gives each of its stores a home of its own.
template <>
std::unique_ptr<Keychain> makeKeychain<SqliteKeychain>(const kestrow::testing::TempHome& home)
{
    return std::make_unique<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
}

// Each typed test gets a new fixture, hence an empty store. The base class depends on T, so test
// bodies have to reach its members through this->.
template <typename T>
class KeychainContractTest : public ::testing::Test {
protected:
    // Declared before the keychain on purpose: members are built in order and destroyed in
    // reverse, so the directory exists before the store opens and outlives it.
    kestrow::testing::TempHome home;
    std::unique_ptr<Keychain> keychain = makeKeychain<T>(home);

    // Turns any status other than success into nullopt, so a comparison with nullopt proves that
    // the data could not be had, not which error said so. An item stored with empty data gives an
    // engaged optional holding an empty array.
    std::optional<QByteArray> dataOf(const KeychainQuery& query)
    {
        const KeychainCopyResult found = keychain->copyMatching(query, kData, KeychainMatchLimit::one);
        if (found.status != errSecSuccess)
            return std::nullopt;
        // A successful lookup limited to one has to bring exactly one match; if it brought none,
        // at(0) below would throw instead of reading past the end.
        EXPECT_EQ(found.matches.size(), 1u);
        return found.matches.at(0).data;
    }
};

// GoogleTest calls GetName for each type to label the suite's instances, so a failure names the
// store rather than an index.
struct ImplementationNames {
    template <typename T>
    static std::string GetName(int)
    {
        // Whatever is not MemoryKeychain is called Sqlite; a third type in the list below needs a
        // branch of its own here.
        return std::is_same_v<T, MemoryKeychain> ? "Memory" : "Sqlite";
    }
};

using Implementations = ::testing::Types<MemoryKeychain, SqliteKeychain>;
// Instantiates each TYPED_TEST of this suite once for each type listed, with TypeParam standing
// for that type.
TYPED_TEST_SUITE(KeychainContractTest, Implementations, ImplementationNames);

// The five variants after the base differ from it in a single field. If a store left one field out
// of its uniqueness rule, that variant's add would come back as a duplicate of the base.
TYPED_TEST(KeychainContractTest, EveryIdentityFieldSeparatesItemsAndADuplicateIsRefused)
{
    const auto base = identity("svc", "acct");
    const std::vector<std::pair<const char*, KeychainItemIdentity>> variants = {
        {"base", base},
        {"service", identity("svc2", "acct")},
        {"account", identity("svc", "acct2")},
        {"synchronizable", identity("svc", "acct", true)},
        {"data-protection", identity("svc", "acct", false, KeychainNamespace::dataProtection)},
        {"access group", identity("svc", "acct", false, KeychainNamespace::file, "TEAM.app.kestrow")},
    };
    // The name doubles as the stored data, so a later read shows which of the six items answered.
    for (const auto& [name, id] : variants) {
        SCOPED_TRACE(name);
        EXPECT_EQ(this->keychain->add(item(id, QByteArray(name))), errSecSuccess);
    }
    // A second pass, once all six are stored, so that each lookup has five near neighbours it
    // could wrongly pick.
    for (const auto& [name, id] : variants) {
        SCOPED_TRACE(name);
        EXPECT_EQ(this->keychain->add(item(id, "again")), errSecDuplicateItem);
        // exactly() has to pin the empty group of the base as well; a query with the group left
        // open would also fit the access group variant. Reading the name back rather than "again"
        // shows that the refused add did not overwrite the value.
        EXPECT_EQ(this->dataOf(KeychainQuery::exactly(id)), QByteArray(name));
    }
}

// The accounts go in as b, then a, so that the order of insertion and the alphabetical order
// differ and the checks can tell them apart.
TYPED_TEST(KeychainContractTest, CopyMatchingFindsTheFirstOrAllAndAbsentFieldsMatchAnything)
{
    ASSERT_EQ(this->keychain->add(item(identity("svc", "b", false, KeychainNamespace::file, "G1"), "1")),
              errSecSuccess);
    // A non-default accessibility, so that the attribute check below cannot pass on a default
    // filled in by the store.
    ASSERT_EQ(this->keychain->add(item(identity("svc", "a", false, KeychainNamespace::file, "G2"), "2",
                                       KeychainAccessibility::afterFirstUnlockThisDeviceOnly)),
              errSecSuccess);
    // Same namespace and flags but another service; it has to stay out of the two matches expected
    // below.
    ASSERT_EQ(this->keychain->add(item(identity("other", "c"), "3")), errSecSuccess);

    const auto all = this->keychain->copyMatching(queryFor("svc", std::nullopt), KeychainReturn{true, true},
                                                  KeychainMatchLimit::all);
    ASSERT_EQ(all.status, errSecSuccess);
    ASSERT_EQ(all.matches.size(), 2u);
    EXPECT_EQ(all.matches[0].data, QByteArray("1")); // in the order added
    EXPECT_EQ(all.matches[1].attributes, (KeychainAttributes{identity("svc", "a", false, KeychainNamespace::file, "G2"),
                                                             KeychainAccessibility::afterFirstUnlockThisDeviceOnly}));

    // With the limit at one, the earliest added match wins: b, although a would sort first.
    const auto first =
        this->keychain->copyMatching(queryFor("svc", std::nullopt), kAttributes, KeychainMatchLimit::one);
    ASSERT_EQ(first.matches.size(), 1u);
    EXPECT_EQ(first.matches[0].attributes->identity.account, "b");
    EXPECT_FALSE(first.matches[0].data) << "data was not asked for";

    // With neither data nor attributes requested, the status alone carries the answer.
    const auto existence = this->keychain->copyMatching(queryFor("svc", "a"), kNothing, KeychainMatchLimit::one);
    EXPECT_EQ(existence.status, errSecSuccess);

    EXPECT_EQ(this->dataOf(queryFor("svc", "a", false, KeychainNamespace::file, QStringLiteral("G2"))), "2");
    // Account a exists in G2 only. Naming G1 has to be honoured as a condition, not skipped
    // because service and account already fit.
    EXPECT_EQ(this->keychain
                  ->copyMatching(queryFor("svc", "a", false, KeychainNamespace::file, QStringLiteral("G1")), kData,
                                 KeychainMatchLimit::one)
                  .status,
              errSecItemNotFound);
    // Neither synchronizable nor the namespace can be left open in a query, so an item differing
    // in just one of them is reported as not found.
    EXPECT_EQ(this->keychain->copyMatching(queryFor("svc", "a", true), kData, KeychainMatchLimit::one).status,
              errSecItemNotFound);
    EXPECT_EQ(this->keychain
                  ->copyMatching(queryFor("svc", "a", false, KeychainNamespace::dataProtection), kData,
                                 KeychainMatchLimit::all)
                  .status,
              errSecItemNotFound);
}

// forEachValue streams matches to a callback instead of returning them, and its return status
// still tells whether there was anything to visit.
TYPED_TEST(KeychainContractTest, ForEachValueHandsOverEveryMatchWithItsAccountInTheOrderAdded)
{
    Keychain& store = *this->keychain;
    // A large value is read apart by the database store.
    const QByteArray large(70 * 1024, 'L');
    ASSERT_EQ(store.add(item(identity("svc", "b"), "1")), errSecSuccess);
    ASSERT_EQ(store.add(item(identity("svc", "a", false, KeychainNamespace::file, "G2"), large)), errSecSuccess);
    ASSERT_EQ(store.add(item(identity("other", "c"), "3")), errSecSuccess);
    // A two-byte UTF-8 account with an empty value: the callback has to receive the account's
    // bytes unchanged and an engaged, empty value rather than nullopt.
    ASSERT_EQ(store.add(item(identity("svc", QString::fromUtf8("\xc3\xa9")), QByteArray())), errSecSuccess);
    ASSERT_EQ(store.add(item(identity("svc", "d", true), "4")), errSecSuccess);

    using Seen = std::vector<std::pair<QByteArray, std::optional<QByteArray>>>;
    // The account comes as a view, so it is copied to be kept in seen; the value comes as a
    // non-const reference, which lets the callback move it out without copying the large one.
    const auto walk = [&](const KeychainQuery& query, Seen& seen) {
        return store.forEachValue(query, [&](QByteArrayView account, std::optional<QByteArray>& value) {
            seen.emplace_back(account.toByteArray(), std::move(value));
        });
    };
    Seen seen;
    EXPECT_EQ(walk(queryFor("svc", std::nullopt), seen), errSecSuccess);
    // Three of the five items, in insertion order: c is left out by its service and d by being
    // synchronizable.
    EXPECT_EQ(seen, (Seen{{"b", QByteArray("1")}, {"a", large}, {"\xc3\xa9", QByteArray()}}));

    seen.clear();
    EXPECT_EQ(walk(queryFor("svc", std::nullopt, true), seen), errSecSuccess);
    EXPECT_EQ(seen, (Seen{{"d", QByteArray("4")}}));

    seen.clear();
    // No match is an error status and no callback call, the same answer copyMatching gives.
    EXPECT_EQ(walk(queryFor("none", std::nullopt), seen), errSecItemNotFound);
    EXPECT_TRUE(seen.empty());
}

TYPED_TEST(KeychainContractTest, BinaryAndEmptyValuesComeBackExactly)
{
    // The explicit length of 11 is needed because the bytes begin with a NUL: taken as a C string,
    // the value would be empty. The last NUL is one of the 11 and has to survive too.
    const QByteArray binary("\0\x01\xff secret\0", 11);
    ASSERT_EQ(this->keychain->add(item(identity("svc", "binary"), binary)), errSecSuccess);
    ASSERT_EQ(this->keychain->add(item(identity("svc", "empty"), QByteArray())), errSecSuccess);
    EXPECT_EQ(this->dataOf(queryFor("svc", "binary")), binary);
    const auto empty = this->dataOf(queryFor("svc", "empty"));
    ASSERT_TRUE(empty.has_value()) << "an empty value is a value, not an absent one";
    EXPECT_TRUE(empty->isEmpty());
}

// Two items share service and account but sit in different groups, and a third is synchronizable.
// An update by service and account must reach the first two and miss the third.
TYPED_TEST(KeychainContractTest, UpdateChangesEveryMatchAndOnlyWhatItNames)
{
    ASSERT_EQ(this->keychain->add(item(identity("svc", "x", false, KeychainNamespace::file, "G1"), "old")),
              errSecSuccess);
    ASSERT_EQ(this->keychain->add(item(identity("svc", "x", false, KeychainNamespace::file, "G2"), "old")),
              errSecSuccess);
    ASSERT_EQ(this->keychain->add(item(identity("svc", "x", true), "untouched")), errSecSuccess);

    // KeychainUpdate names the new data first and the new accessibility second; nullopt means
    // leave that part as it is.
    EXPECT_EQ(this->keychain->update(queryFor("svc", "x"), KeychainUpdate{QByteArray("new"), std::nullopt}),
              errSecSuccess);
    const auto both =
        this->keychain->copyMatching(queryFor("svc", "x"), KeychainReturn{true, true}, KeychainMatchLimit::all);
    ASSERT_EQ(both.matches.size(), 2u);
    for (const auto& match : both.matches) {
        EXPECT_EQ(match.data, QByteArray("new"));
        EXPECT_EQ(match.attributes->accessible, KeychainAccessibility::whenUnlocked);
    }
    EXPECT_EQ(this->dataOf(queryFor("svc", "x", true)), "untouched");

    // The reverse of the update above: only the accessibility is named, so the data has to come
    // through unchanged.
    EXPECT_EQ(this->keychain->update(queryFor("svc", "x", true),
                                     KeychainUpdate{std::nullopt, KeychainAccessibility::afterFirstUnlock}),
              errSecSuccess);
    const auto changed =
        this->keychain->copyMatching(queryFor("svc", "x", true), KeychainReturn{true, true}, KeychainMatchLimit::one);
    EXPECT_EQ(changed.matches.at(0).data, QByteArray("untouched"));
    EXPECT_EQ(changed.matches.at(0).attributes->accessible, KeychainAccessibility::afterFirstUnlock);

    // An update never creates an item; with nothing to change it reports not found.
    EXPECT_EQ(this->keychain->update(queryFor("svc", "missing"), KeychainUpdate{QByteArray("v"), std::nullopt}),
              errSecItemNotFound);
}

// The third item shares its account with the first but lies in the data-protection namespace, so
// it has to survive a removal that names no account.
TYPED_TEST(KeychainContractTest, RemoveTakesEveryMatchThenFindsNothing)
{
    ASSERT_EQ(this->keychain->add(item(identity("svc", "a"), "1")), errSecSuccess);
    ASSERT_EQ(this->keychain->add(item(identity("svc", "b"), "2")), errSecSuccess);
    ASSERT_EQ(this->keychain->add(item(identity("svc", "a", false, KeychainNamespace::dataProtection), "3")),
              errSecSuccess);

    EXPECT_EQ(this->keychain->remove(queryFor("svc", std::nullopt)), errSecSuccess);
    // Removing from what is now an empty match set is reported as not found rather than as
    // success.
    EXPECT_EQ(this->keychain->remove(queryFor("svc", std::nullopt)), errSecItemNotFound);
    EXPECT_EQ(this->dataOf(queryFor("svc", "a", false, KeychainNamespace::dataProtection)), "3");
    // Removal has to free the identity as well: a leftover row would make this add a duplicate.
    EXPECT_EQ(this->keychain->add(item(identity("svc", "a"), "again")), errSecSuccess);
}

// Three stages on one counter, which moves from 1 to 2, stays at 2 through the failed body, and
// ends at 4; each stage starts from what the one before left.
TYPED_TEST(KeychainContractTest, TransactionNestsAndUndoesAllOfABodyThatThrows)
{
    const auto id = identity("svc", "counter");
    const OSStatus status = this->keychain->transaction([&] {
        EXPECT_EQ(this->keychain->add(item(id, "1")), errSecSuccess);
        // A transaction begun inside another joins it as an inner level instead of failing or
        // waiting for the outer one to end.
        EXPECT_EQ(this->keychain->transaction([&] {
            EXPECT_EQ(this->keychain->update(KeychainQuery::exactly(id), KeychainUpdate{QByteArray("2"), std::nullopt}),
                      errSecSuccess);
        }),
                  errSecSuccess);
        EXPECT_EQ(this->dataOf(KeychainQuery::exactly(id)), "2") << "the body reads its own writes";
    });
    EXPECT_EQ(status, errSecSuccess);

    // A body that fails after two writes stores neither: not the update, not the add.
    const auto other = identity("svc", "other");
    // The exception has to travel out through transaction() to the caller, after the writes are
    // undone, rather than be turned into a status.
    EXPECT_THROW(this->keychain->transaction([&] {
        EXPECT_EQ(this->keychain->update(KeychainQuery::exactly(id), KeychainUpdate{QByteArray("3"), std::nullopt}),
                  errSecSuccess);
        EXPECT_EQ(this->keychain->add(item(other, "x")), errSecSuccess);
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(id)), "2");
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(other)), std::nullopt);

    // A nested body that throws, caught by the outer one, undoes only its own writes.
    EXPECT_EQ(this->keychain->transaction([&] {
        EXPECT_EQ(this->keychain->update(KeychainQuery::exactly(id), KeychainUpdate{QByteArray("4"), std::nullopt}),
                  errSecSuccess);
        // Catching here keeps the exception from reaching the outer transaction, which would
        // otherwise undo the update to 4 as well.
        try {
            this->keychain->transaction([&] {
                this->keychain->add(item(other, "inner"));
                throw std::runtime_error("inner failed");
            });
        } catch (const std::runtime_error&) {}
        // Checked while the outer level is still open, so the inner writes have to be gone at once
        // and not just when the outer level ends.
        EXPECT_EQ(this->dataOf(KeychainQuery::exactly(other)), std::nullopt);
    }),
              errSecSuccess);
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(id)), "4");
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(other)), std::nullopt);
}

// A refused call answers with a status and does not throw, so the body runs to its end and the
// transaction is kept. What this pins down is that such a refusal does not spoil the writes around
// it.
TYPED_TEST(KeychainContractTest, InsideATransactionACallThatFailsLeavesNothingOfItselfAndKeepsTheRest)
{
    const auto first = identity("svc", "first");
    const auto kept = identity("svc", "kept");
    const auto after = identity("svc", "after");
    const OSStatus status = this->keychain->transaction([&] {
        EXPECT_EQ(this->keychain->add(item(first, "1")), errSecSuccess);
        EXPECT_EQ(this->keychain->add(item(first, "again")), errSecDuplicateItem);
        EXPECT_EQ(this->keychain->remove(queryFor("svc", "missing")), errSecItemNotFound);
        // A batch stops at the duplicate and keeps what it added before it.
        const KeychainItem batch[] = {item(kept, "k"), item(first, "batch"), item(after, "a")};
        // Two statuses for three items: kept is added, first is refused as a duplicate, and after
        // is not attempted, so it has no status at all. A caller can tell where the batch stopped
        // from the length of the answer.
        EXPECT_EQ(this->keychain->addMany(batch), (std::vector<OSStatus>{errSecSuccess, errSecDuplicateItem}));
        EXPECT_EQ(this->dataOf(KeychainQuery::exactly(kept)), "k");
    });
    EXPECT_EQ(status, errSecSuccess);
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(first)), "1");
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(kept)), "k");
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(after)), std::nullopt);
    // Counting without asking for data or attributes: first and kept make two, and a stray row
    // left by a refused call would make it more.
    EXPECT_EQ(
        this->keychain->copyMatching(queryFor("svc", std::nullopt), kNothing, KeychainMatchLimit::all).matches.size(),
        2u);

    // A body that throws after a batch, an add and a remove undoes all three.
    const auto undone = identity("svc", "undone");
    EXPECT_THROW(this->keychain->transaction([&] {
        const KeychainItem more[] = {item(undone, "u")};
        EXPECT_EQ(this->keychain->addMany(more), (std::vector<OSStatus>{errSecSuccess}));
        EXPECT_EQ(this->keychain->add(item(after, "a")), errSecSuccess);
        // Undoing has to work in both directions: the adds disappear, and the removed item returns
        // with its old value.
        EXPECT_EQ(this->keychain->remove(KeychainQuery::exactly(kept)), errSecSuccess);
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(undone)), std::nullopt);
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(after)), std::nullopt);
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(kept)), "k");
}

// Transactions nested in every shape a caller builds them: levels begun one inside another with
// nothing written between them, a level begun after its outer one wrote, levels that only read,
// siblings. Whatever shares a starting point, an undone level takes back exactly its own writes.
TYPED_TEST(KeychainContractTest, NestedLevelsUndoExactlyTheirOwnWritesInEveryShape)
{
    Keychain& store = *this->keychain;
    // The body gets the store and a service name as parameters, so the same table works for both
    // stores and each case writes under its own service.
    struct Case {
        const char* name;
        std::function<void(Keychain&, const QString& service)> body;
        std::map<QString, QByteArray> stored; // every item of the case's service afterwards
    };
    // Checks with EXPECT and does not throw, so the only exceptions that undo a level are the ones
    // failing() raises deliberately.
    const auto add = [](Keychain& k, const QString& service, const char* account, const char* value) {
        EXPECT_EQ(k.add(item(identity(service, QString::fromLatin1(account)), value)), errSecSuccess) << account;
    };
    const auto set = [](Keychain& k, const QString& service, const char* value) {
        EXPECT_EQ(k.update(queryFor(service, QStringLiteral("base")), KeychainUpdate{QByteArray(value), std::nullopt}),
                  errSecSuccess);
    };
    // Runs the body as a level that is undone. EXPECT_THROW also catches the exception, so the
    // enclosing level carries on and may still be kept.
    const auto failing = [](Keychain& k, const std::function<void()>& body) {
        EXPECT_THROW(k.transaction([&] {
            body();
            throw std::runtime_error("level failed");
        }),
                     std::runtime_error);
    };
    // Runs the body as a level that succeeds; its writes last only if the levels around it succeed
    // too.
    const auto nested = [](Keychain& k, const std::function<void()>& body) {
        EXPECT_EQ(k.transaction(body), errSecSuccess);
    };
    // Each service starts with base = "0", and each body already runs inside one transaction
    // opened by the loop below, so the levels written here are added to that one.
    const std::vector<Case> cases = {
        {"two levels begun together, the inner undone",
         [&](Keychain& k, const QString& s) {
             nested(k, [&] {
                 // The outer level has written nothing yet, so both levels start from the same
                 // state. Undoing the inner one removes b but must leave the outer level open and
                 // usable for c.
                 failing(k, [&] { add(k, s, "b", "B"); });
                 add(k, s, "c", "C");
             });
         },
         {{"base", "0"}, {"c", "C"}}},
        {"two levels begun together, undone one after the other",
         [&](Keychain& k, const QString& s) {
             // Two undos in a row back to the same starting state: first b goes, then c. The write
             // of d afterwards shows that the surrounding level is still in working order.
             failing(k, [&] {
                 failing(k, [&] { add(k, s, "b", "B"); });
                 add(k, s, "c", "C");
             });
             add(k, s, "d", "D");
         },
         {{"base", "0"}, {"d", "D"}}},
        {"two levels begun together, the outer undone after the inner kept its write",
         [&](Keychain& k, const QString& s) {
             // The inner level succeeded, yet b belongs to the outer level from then on and goes
             // when that one fails.
             failing(k, [&] { nested(k, [&] { add(k, s, "b", "B"); }); });
             add(k, s, "c", "C");
         },
         {{"base", "0"}, {"c", "C"}}},
        {"a level begun after its outer one wrote",
         [&](Keychain& k, const QString& s) {
             nested(k, [&] {
                 // This write puts the inner level's starting point after b, so undoing c must not
                 // reach back past it.
                 add(k, s, "b", "B");
                 failing(k, [&] { add(k, s, "c", "C"); });
             });
         },
         {{"base", "0"}, {"b", "B"}}},
        {"a level that only read, then failed",
         [&](Keychain& k, const QString& s) {
             add(k, s, "b", "B");
             // A level without writes has nothing of its own to undo; the risk here is that its
             // failure takes back b, which the level around it wrote.
             failing(k, [&] {
                 EXPECT_EQ(k.copyMatching(queryFor(s, QStringLiteral("base")), kData, KeychainMatchLimit::one).status,
                           errSecSuccess);
             });
             add(k, s, "c", "C");
         },
         {{"base", "0"}, {"b", "B"}, {"c", "C"}}},
        {"siblings, the second undone",
         [&](Keychain& k, const QString& s) {
             nested(k, [&] { add(k, s, "b", "B"); });
             // The undone sibling changed an existing row, so base has to return to "0" while the
             // first sibling's b stays.
             failing(k, [&] { set(k, s, "2"); });
         },
         {{"base", "0"}, {"b", "B"}}},
        {"three levels, the middle one undone after both inner ones kept their writes",
         [&](Keychain& k, const QString& s) {
             add(k, s, "b", "B");
             // Both inner levels succeed, one with an add and one with an update, and the failure
             // around them has to reverse the two together: c disappears and base goes from "1"
             // back to "0".
             failing(k, [&] {
                 nested(k, [&] { add(k, s, "c", "C"); });
                 nested(k, [&] { set(k, s, "1"); });
             });
             add(k, s, "d", "D");
         },
         {{"base", "0"}, {"b", "B"}, {"d", "D"}}},
        {"a refused call first in a fresh level, then a write the level keeps",
         [&](Keychain& k, const QString& s) {
             // The level's first calls are refused and change nothing. They must neither end the
             // level nor keep the add that follows from being stored.
             nested(k, [&] {
                 EXPECT_EQ(k.add(item(identity(s, QStringLiteral("base")), "again")), errSecDuplicateItem);
                 EXPECT_EQ(k.remove(queryFor(s, QStringLiteral("missing"))), errSecItemNotFound);
                 add(k, s, "b", "B");
             });
             // The same refused start, but the level fails: its undo has to cover c even though
             // the first call in it wrote nothing.
             failing(k, [&] {
                 EXPECT_EQ(k.add(item(identity(s, QStringLiteral("base")), "again")), errSecDuplicateItem);
                 add(k, s, "c", "C");
             });
         },
         {{"base", "0"}, {"b", "B"}}},
        {"an update and a remove three levels down, undone by the outermost level",
         [&](Keychain& k, const QString& s) {
             // Base is set to "9" and then removed, both inside levels that succeed. The failure
             // at the top has to bring back the row with its value from before the update, "0",
             // not "9".
             failing(k, [&] {
                 nested(k, [&] {
                     nested(k, [&] {
                         set(k, s, "9");
                         EXPECT_EQ(k.remove(queryFor(s, QStringLiteral("base"))), errSecSuccess);
                     });
                 });
             });
         },
         {{"base", "0"}}},
    };
    // All cases share one store, so a level left open or wrongly undone by one case can show up in
    // the next; the service name keeps their rows apart.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString service = QStringLiteral("case%1").arg(i);
        ASSERT_EQ(store.add(item(identity(service, QStringLiteral("base")), "0")), errSecSuccess);
        // The extra level has to succeed whatever happened inside it, since the failures were
        // caught within the body.
        EXPECT_EQ(store.transaction([&] { c.body(store, service); }), errSecSuccess);
        std::map<QString, QByteArray> stored;
        // Read after the outermost transaction has ended, so this is the stored result and not a
        // body's view of its own writes.
        const KeychainCopyResult all =
            store.copyMatching(queryFor(service, std::nullopt), KeychainReturn{true, true}, KeychainMatchLimit::all);
        for (const KeychainMatch& match : all.matches)
            stored[match.attributes->identity.account] = match.data.value_or("(no data)");
        // Comparing whole maps catches a row that should be gone as well as one that is missing.
        EXPECT_EQ(stored, c.stored);
    }
}

// Reading and writing back in one transaction has to exclude other writers for its whole length.
// If two threads could both read 7, both would store 8 and one increment would be lost.
TYPED_TEST(KeychainContractTest, ReadModifyWriteInsideTransactionsLosesNoIncrementAcrossThreads)
{
    const auto id = identity("svc", "counter");
    ASSERT_EQ(this->keychain->add(item(id, "0")), errSecSuccess);
    // Four threads of 25 rounds each, so the counter has to end at exactly 100.
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                this->keychain->transaction([&] {
                    // A read that fails must not pass for a small number. With the fallback, the
                    // next write is -999, and the increments left cannot bring that up to 100.
                    const int value = this->dataOf(KeychainQuery::exactly(id)).value_or("-1000").toInt();
                    // The statuses of the update and the transaction are not looked at here; a
                    // refused one shows as a total short of 100.
                    this->keychain->update(KeychainQuery::exactly(id),
                                           KeychainUpdate{QByteArray::number(value + 1), std::nullopt});
                });
            }
        });
    }
    // The total may be read only once all writers have finished, and the threads refer to locals
    // of this test, so they have to be joined before it ends.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(this->dataOf(KeychainQuery::exactly(id)), QByteArray::number(kThreads * kRounds));
}

} // namespace

namespace {

// The answer copyMatching gives for one account of `query`: what presence must repeat.
OSStatus singleLookup(Keychain& keychain, KeychainQuery query, const QString& account)
{
    // The query was taken by value, so this changes a local copy. It replaces whatever account the
    // query named, and presence() and dataFor() have to do the same.
    query.account = account;
    return keychain.copyMatching(query, kNothing, KeychainMatchLimit::one).status;
}

} // namespace

// Both batch calls take a query and a list of accounts and answer by position. The expected
// answers are worked out by single lookups on the same store, so the batch path is held to the
// ordinary one for each kind of query.
TYPED_TEST(KeychainContractTest, PresenceAndDataAnswerEachAccountAsItsOwnLookupWould)
{
    Keychain& store = *this->keychain;
    const QString service = QStringLiteral("svc");
    // Each item's data names where it is, so an answer given to the wrong account shows.
    for (const char* account : {"password-A", "password-AB", "password-C", "apikey-A", "passwore-Z", "password",
                                "pässword-1", "password-\xc3\xa9"})
        ASSERT_EQ(store.add(item(identity(service, QString::fromUtf8(account)), QByteArray("svc ") + account)),
                  errSecSuccess);
    // From here on, each password item differs from the plain ones in a single respect: service,
    // synchronizable, namespace or group. D, E, F and G are thus found by some of the queries
    // below and missed by others.
    ASSERT_EQ(store.add(item(identity(QStringLiteral("other"), QStringLiteral("password-D")), "other D")),
              errSecSuccess);
    ASSERT_EQ(store.add(item(identity(service, QStringLiteral("password-E"), true), "sync E")), errSecSuccess);
    ASSERT_EQ(store.add(item(identity(service, QStringLiteral("password-F"), false, KeychainNamespace::dataProtection),
                             "protected F")),
              errSecSuccess);
    ASSERT_EQ(store.add(item(identity(service, QStringLiteral("password-G"), false, KeychainNamespace::file,
                                      QStringLiteral("group")),
                             "group G")),
              errSecSuccess);
    // A second password-A, in a group and added after the plain one. A query that leaves the group
    // open fits both, so a batch lookup has to choose the same one as a single lookup limited to
    // one.
    ASSERT_EQ(store.add(item(identity(service, QStringLiteral("password-A"), false, KeychainNamespace::file,
                                      QStringLiteral("group")),
                             "group A")),
              errSecSuccess);

    // The list tests the edges of a batch: password-A appears twice and needs two answers,
    // password-B is stored nowhere, password- is a mere beginning of other accounts, and the last
    // name is not ASCII.
    const QStringList asked{
        QStringLiteral("password-A"), QStringLiteral("password-B"),          QStringLiteral("password-AB"),
        QStringLiteral("password-D"), QStringLiteral("password-E"),          QStringLiteral("password-F"),
        QStringLiteral("password-G"), QStringLiteral("password-A"),          QStringLiteral("password-"),
        QStringLiteral("password"),   QString::fromUtf8("password-\xc3\xa9")};
    // Most cases ask for the same accounts and vary the query. The one naming the account
    // "ignored" shows that the list takes the place of the query's own account, and the one with
    // no service makes password-D findable.
    const struct {
        const char* name;
        KeychainQuery query;
        QStringList accounts;
    } cases[] = {
        {"shared prefix", queryFor(service, std::nullopt), asked},
        {"no shared prefix", queryFor(service, std::nullopt),
         asked +
             QStringList{QStringLiteral("apikey-A"), QString::fromUtf8("pässword-1"), QStringLiteral("passwore-Z")}},
        {"one account", queryFor(service, QStringLiteral("ignored")), {QStringLiteral("password-C")}},
        {"synchronizable", queryFor(service, std::nullopt, true), asked},
        {"data protection", queryFor(service, std::nullopt, false, KeychainNamespace::dataProtection), asked},
        {"access group", queryFor(service, std::nullopt, false, KeychainNamespace::file, QStringLiteral("group")),
         asked},
        {"any service", KeychainQuery{std::nullopt, std::nullopt, std::nullopt, false, KeychainNamespace::file}, asked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OSStatus> expected;
        for (const QString& account : c.accounts)
            expected.push_back(singleLookup(store, c.query, account));
        // One status for each account asked, in the order asked, repeats included.
        EXPECT_EQ(store.presence(c.query, c.accounts), expected);

        // Status and data are compared as pairs, so an account that is missing and one whose data
        // went astray do not look alike.
        std::vector<std::pair<OSStatus, std::optional<QByteArray>>> expectedData, data;
        for (const QString& account : c.accounts) {
            KeychainQuery one = c.query;
            one.account = account;
            const KeychainCopyResult found =
                store.copyMatching(one, KeychainReturn{true, false}, KeychainMatchLimit::one);
            expectedData.emplace_back(found.status, found.matches.empty() ? std::nullopt : found.matches.front().data);
        }
        for (const KeychainCopyResult& found : store.dataFor(c.query, c.accounts)) {
            // Account A can fit two items, yet its entry may carry no more than one, as with a
            // lookup limited to one.
            EXPECT_LE(found.matches.size(), 1u);
            data.emplace_back(found.status, found.matches.empty() ? std::nullopt : found.matches.front().data);
        }
        EXPECT_EQ(data, expectedData);
    }
    // An empty list gives an empty answer, not a single not-found status and not a search of the
    // whole service.
    EXPECT_TRUE(store.presence(queryFor(service, std::nullopt), {}).empty());
    EXPECT_TRUE(store.dataFor(queryFor(service, std::nullopt), {}).empty());
    // Written out once, so both stores are held to the same answer and not only to themselves.
    const std::vector<KeychainCopyResult> found =
        store.dataFor(queryFor(service, std::nullopt), {QStringLiteral("password-A"), QStringLiteral("password-B")});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].status, errSecSuccess);
    ASSERT_EQ(found[0].matches.size(), 1u);
    EXPECT_EQ(found[0].matches[0].data, QByteArray("svc password-A")) << "the copy without a group comes first";
    EXPECT_EQ(found[1].status, errSecItemNotFound);
}

// A batch of adds answers and stores what the same adds one by one answer and store: every item
// up to the first that is not added, and none after it, whose rows and values read back exactly.
TYPED_TEST(KeychainContractTest, AddManyAnswersAndStoresWhatAddsOneByOneDo)
{
    const QString service = QStringLiteral("svc");
    // Each value is derived from its account, so a batch that paired values with the wrong rows
    // would be seen.
    const auto batchOf = [&](std::initializer_list<const char*> accounts) {
        std::vector<KeychainItem> items;
        for (const char* account : accounts)
            items.push_back(
                item(identity(service, QString::fromUtf8(account), false, KeychainNamespace::dataProtection),
                     QByteArray("value of ") + account));
        return items;
    };
    // Rows are sorted before they are compared: what counts here is which accounts and values are
    // stored, not the order they come back in.
    const auto rowsOf = [](Keychain& store) {
        std::vector<std::pair<QString, std::optional<QByteArray>>> rows;
        const KeychainCopyResult all =
            store.copyMatching(queryFor(QStringLiteral("svc"), std::nullopt, false, KeychainNamespace::dataProtection),
                               KeychainReturn{true, true}, KeychainMatchLimit::all);
        for (const KeychainMatch& match : all.matches)
            rows.emplace_back(match.attributes->identity.account, match.data);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The expected list ends with the first status that is not success, so it can be shorter than
    // the items. For a, b, a, c it holds three: two successes, then the duplicate, and c is not
    // tried.
    const struct {
        const char* name;
        std::vector<KeychainItem> items;
        std::vector<OSStatus> expected;
    } rows[] = {
        {"every item new", batchOf({"a", "b", "c"}), {errSecSuccess, errSecSuccess, errSecSuccess}},
        {"a stored account stops the batch", batchOf({"a", "held", "c"}), {errSecSuccess, errSecDuplicateItem}},
        {"an account twice stops at its second add",
         batchOf({"a", "b", "a", "c"}),
         {errSecSuccess, errSecSuccess, errSecDuplicateItem}},
        {"the stored account first", batchOf({"held", "a"}), {errSecDuplicateItem}},
        {"nothing to add", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // New homes for each row, so nothing stored for an earlier row causes a duplicate, and one
        // for each store, so the two do not share a database.
        kestrow::testing::TempHome batchHome;
        kestrow::testing::TempHome singleHome;
        const std::unique_ptr<Keychain> batched = makeKeychain<TypeParam>(batchHome);
        const std::unique_ptr<Keychain> single = makeKeychain<TypeParam>(singleHome);
        // Both stores begin with the same held item; its value "held before" also reveals a batch
        // that overwrote it instead of refusing.
        for (Keychain* store : {batched.get(), single.get()})
            ASSERT_EQ(
                store->add(item(identity(service, QStringLiteral("held"), false, KeychainNamespace::dataProtection),
                                "held before")),
                errSecSuccess);

        EXPECT_EQ(batched->addMany(row.items), row.expected);
        std::vector<OSStatus> oneByOne;
        // Repeats by hand the rule addMany has to follow: record the status first, then stop if it
        // was not success, so the failing status is the last one in the list.
        for (const KeychainItem& each : row.items) {
            oneByOne.push_back(single->add(each));
            if (oneByOne.back() != errSecSuccess)
                break;
        }
        EXPECT_EQ(oneByOne, row.expected);
        EXPECT_EQ(rowsOf(*batched), rowsOf(*single));
    }
    // Written out once for one batch, so neither store is held only to itself.
    kestrow::testing::TempHome onceHome;
    const std::unique_ptr<Keychain> store = makeKeychain<TypeParam>(onceHome);
    ASSERT_EQ(store->addMany(batchOf({"x", "y"})), (std::vector<OSStatus>{errSecSuccess, errSecSuccess}));
    EXPECT_EQ(rowsOf(*store),
              (std::vector<std::pair<QString, std::optional<QByteArray>>>{
                  {QStringLiteral("x"), QByteArray("value of x")}, {QStringLiteral("y"), QByteArray("value of y")}}));
}

// A failure part-way ends the batch there and keeps the items before it.
TEST(MemoryKeychainAddManyTest, AFailingAddEndsTheBatchAndKeepsTheItemsBeforeIt)
{
    MemoryKeychain store;
    // The fault applies to adds whose account is b, gives back errSecIO, and is good for one use.
    // An add is shown to the predicate as a query, which is how the account can be tested.
    store.injectFault({KeychainOperation::add,
                       [](const KeychainQuery& query) { return query.account == QStringLiteral("b"); }, errSecIO, 1});
    const std::vector<KeychainItem> items{item(identity("svc", "a"), "A"), item(identity("svc", "b"), "B"),
                                          item(identity("svc", "c"), "C")};
    // The failed add leaves a in place and c untried, the same rule as for a duplicate but with an
    // error that has nothing to do with the item itself.
    EXPECT_EQ(store.addMany(items), (std::vector<OSStatus>{errSecSuccess, errSecIO}));
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items().at(0).identity.account, QStringLiteral("a"));
}

// presence() in this store has to go through injected faults and the call log account by account,
// so that code using the batch call can be tested with the same faults as code using single
// lookups.
TEST(MemoryKeychainPresenceTest, InjectedStatusesReachEachAccountAsInItsOwnLookup)
{
    MemoryKeychain keychain;
    const QString service = QStringLiteral("svc");
    for (const char* account : {"a", "b", "c"})
        keychain.put(item(identity(service, QString::fromLatin1(account)), "x"));
    // Good for one use, and b is asked for twice: the first time meets the fault, the second finds
    // the stored item.
    keychain.injectFault({KeychainOperation::copyMatching,
                          [](const KeychainQuery& query) { return query.account == QStringLiteral("b"); },
                          errSecInteractionNotAllowed, 1});
    // Success is injected for an account that was not stored, so the answer for d can only have
    // come from the fault.
    keychain.injectFault({KeychainOperation::copyMatching,
                          [](const KeychainQuery& query) { return query.account == QStringLiteral("d"); },
                          errSecSuccess, -1});
    // Empties the log so that the calls counted below come from presence() alone.
    keychain.clearCalls();
    const QStringList accounts{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e"),
                               QStringLiteral("b")};
    // In turn: a is stored, b meets its fault, d gets the injected success, e is not stored, and b
    // is found now that its fault is spent.
    EXPECT_EQ(keychain.presence(queryFor(service, std::nullopt), accounts),
              (std::vector<OSStatus>{errSecSuccess, errSecInteractionNotAllowed, errSecSuccess, errSecItemNotFound,
                                     errSecSuccess}))
        << "a fault used up by one account is not met by the next";
    const std::vector<MemoryKeychain::Call> calls = keychain.calls();
    ASSERT_EQ(calls.size(), std::size_t(accounts.size())) << "each account is logged as its own lookup";
    // The log has to keep the order of the list, with the second b as an entry of its own.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].operation, KeychainOperation::copyMatching);
        EXPECT_EQ(calls[i].query.account, accounts[qsizetype(i)]);
    }
}

// A store that cannot be opened has to say so for each account. Answering not found instead would
// lead a caller to believe the items do not exist.
TEST(SqliteKeychainPresenceTest, AStoreThatCannotOpenRefusesEveryAccount)
{
    kestrow::testing::TempHome home;
    const QString db = SqliteKeychain::databasePath(home.paths());
    {
        // The inner scope destroys this store before the key file is removed, so the second one
        // has to open the existing database from disk.
        SqliteKeychain keychain(home.paths(), SqliteKeychain::Options{});
        ASSERT_EQ(keychain.add(item(identity(QStringLiteral("svc"), QStringLiteral("a")), "x")), errSecSuccess);
    }
    // Takes away the key file and leaves the database, so there is stored data that the reopened
    // store can no longer get at.
    QFile::remove(SqliteKeychain::keyFilePath(db));
    // Construction itself succeeds; the trouble is reported as a status by the calls made on the
    // store.
    SqliteKeychain reopened(home.paths(), SqliteKeychain::Options{});
    EXPECT_EQ(
        reopened.presence(queryFor(QStringLiteral("svc"), std::nullopt), {QStringLiteral("a"), QStringLiteral("b")}),
        (std::vector<OSStatus>{errSecNotAvailable, errSecNotAvailable}));
}
