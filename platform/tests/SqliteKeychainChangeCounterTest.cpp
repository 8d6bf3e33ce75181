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

constexpr KeychainReturn kData{true, false};
constexpr KeychainReturn kAttributes{false, true};

KeychainItemIdentity identity(const QString& account, const QString& group = {})
{
    return KeychainItemIdentity{QStringLiteral("svc"), account, group, false, KeychainNamespace::file};
}

OSStatus addItem(Keychain& keychain, const QString& account, const QByteArray& data, const QString& group = {})
{
    return keychain.add(KeychainItem{identity(account, group), KeychainAccessibility::whenUnlocked, data});
}

class SqliteKeychainChangeCounterTest : public TempHomeTest {
public:
    SqliteKeychain keychain{paths(), SqliteKeychain::Options{}};
    SqliteKeychain other{paths(), SqliteKeychain::Options{}};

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
        const std::optional<std::uint64_t> before = keychain.changeCounter();
        ASSERT_TRUE(before.has_value());
        c.step(*this);
        EXPECT_EQ(keychain.changeCounter() != before, c.moves);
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
        inside = keychain.changeCounter();
    }),
              errSecSuccess);
    EXPECT_EQ(keychain.changeCounter(), inside);

    EXPECT_THROW(keychain.transaction([&] {
        addItem(keychain, QStringLiteral("c"), "3");
        inside = keychain.changeCounter();
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    EXPECT_NE(keychain.changeCounter(), inside);
    EXPECT_EQ(
        keychain.copyMatching(KeychainQuery::exactly(identity(QStringLiteral("c"))), kData, KeychainMatchLimit::one)
            .status,
        errSecItemNotFound);
}

// A list answers in the order items were added, not in the order of their names; a lookup by key
// finds every copy of the item, whatever its access group.
TEST_F(SqliteKeychainChangeCounterTest, ListsKeepTheOrderOfAddingAndLookupsByKeyFindEveryCopy)
{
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
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (QList<QByteArray>{"in group a", "in group b"}));
    const KeychainCopyResult one = keychain.copyMatching(byKey, kData, KeychainMatchLimit::one);
    ASSERT_EQ(one.status, errSecSuccess);
    EXPECT_EQ(one.matches.size(), 1u);

    byKey.accessGroup = QStringLiteral("group.b");
    EXPECT_EQ(keychain.copyMatching(byKey, kData, KeychainMatchLimit::one).matches.at(0).data, "in group b");
    EXPECT_EQ(keychain.remove(byKey), errSecSuccess);
    byKey.accessGroup.reset();
    EXPECT_EQ(keychain.copyMatching(byKey, kData, KeychainMatchLimit::all).matches.size(), 1u);
}

} // namespace
