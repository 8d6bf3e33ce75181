/*
 * Exercises the account repository on its own, over the fixture's stores, with a clock the tests
 * control. Changes go in through the repository and are checked in three places: its held lists, a
 * second repository built over the same stores, and the stored items themselves. Some tests write
 * to the stores directly, which plays the part of another process or sets up a state the
 * repository must repair. Much of the behaviour rests on comparing an account's lastUsed with the
 * time of its tombstone.
 */
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::AccountStoreFixture;
using testing::makeAccount;
using testing::utc;
using Copy = AccountStoreFixture::Copy;

// The stores, the keychain and the logger come from the base fixture. Helpers here look past the
// repository at what is stored, so a test does not have to trust the object it is testing.
class AccountRepositoryTest : public AccountStoreFixture {
protected:
    // The repository reads this member through a callback at the time of each operation, so
    // expected times can be stated exactly.
    QDateTime clock = utc(2025, 3, 14, 10);
    VaultChangeNotificationCenter center;
    // Its initialiser hands out a pointer to the center and a callback onto the clock, so both are
    // declared above it and outlive it.
    std::unique_ptr<AccountRepository> repository = makeRepository();

    // Can be called again for a second repository that shares the stores but none of the held
    // lists, much like a restarted program.
    std::unique_ptr<AccountRepository> makeRepository()
    {
        return std::make_unique<AccountRepository>(
            AccountRepository::Collaborators{store, metadataStore, [this] { return clock; }, &logger, &center});
    }
    bool hasSecret(const QUuid& id) const
    {
        return stored(Copy::deviceOnly, AccountKeychainStore::secretKey(id)).has_value();
    }
    // Gives no value when the id has no tombstone, so comparing the result with a date also checks
    // that one exists.
    std::optional<QDateTime> tombstoneOf(const QUuid& id)
    {
        for (const AccountDeletionTombstone& tombstone : metadataStore->loadTombstones())
            if (tombstone.id == id)
                return tombstone.deletedAt;
        return std::nullopt;
    }
};

TEST_F(AccountRepositoryTest, AddEditDeleteWriteThroughToTheStores)
{
    // The untidy folder path has to end up as Work/Code, without the blanks and the trailing
    // slash.
    const Account github = makeAccount("GitHub", "dev", "seed-1", utc(2025, 1, 1), QStringLiteral(" Work / Code /"));
    repository->addAccount(github);
    EXPECT_TRUE(repository->hasLoadedState()) << "the first change loads the state";
    ASSERT_EQ(repository->accounts().size(), 1);
    EXPECT_EQ(repository->folders(), QStringList{"Work/Code"});
    EXPECT_EQ(repository->loadAccount(repository->accounts().front()), github);

    Account edited = github;
    edited.label = QStringLiteral("renamed");
    edited.secret = "seed-2";
    repository->updateAccount(edited);
    // Knows nothing but what was stored, so the checks below prove that the edit reached both the
    // metadata and the secret.
    auto fresh = makeRepository();
    fresh->loadState();
    ASSERT_EQ(fresh->accounts().size(), 1);
    EXPECT_EQ(fresh->accounts().front().label, QStringLiteral("renamed"));
    EXPECT_EQ(fresh->loadAllAccounts().front().secret, QByteArray("seed-2"));

    AccountMetadata favourite = fresh->accounts().front();
    favourite.isFavorite = true;
    favourite.folderPath = QStringLiteral("Personal");
    fresh->updateMetadata(favourite);
    // The list is sorted, and Work/Code stays in it although its only account has just moved to
    // Personal.
    EXPECT_EQ(fresh->folders(), (QStringList{"Personal", "Work/Code"}));
    EXPECT_TRUE(fresh->accounts().front().isFavorite);

    fresh->deleteAccount(github.id);
    EXPECT_TRUE(fresh->accounts().isEmpty());
    EXPECT_FALSE(hasSecret(github.id));
    EXPECT_TRUE(metadataStore->loadMetadata().isEmpty());
    // The clock is later than the account's last use, so the tombstone takes the clock's time
    // unchanged.
    EXPECT_EQ(tombstoneOf(github.id), clock);
}

// A metadata update never adds an account. The stored item must not even exist afterwards, which
// shows that no empty list was written either.
TEST_F(AccountRepositoryTest, UpdatingAnUnlistedIdChangesNothing)
{
    repository->updateMetadata(AccountMetadata::fromAccount(makeAccount("Ghost", "x", "k")));
    EXPECT_TRUE(repository->accounts().isEmpty());
    EXPECT_FALSE(stored(Copy::deviceOnly, QString::fromLatin1(AccountMetadataStore::kMetadataKey)));
}

// An account counts as alive only if its lastUsed is strictly later than its tombstone. Both
// adding and deleting therefore step one second past the other time when the clock alone would not
// settle the order.
TEST_F(AccountRepositoryTest, TombstoneRules)
{
    // Equal times count as deleted: the first load removes the secret, a merge skips the account.
    const Account gone = makeAccount("Gone", "a", "s", utc(2025, 1, 1));
    // Written straight to the stores to create a state with a secret, a listing and a tombstone at
    // once, which loading then has to clean up.
    store->saveSecret(gone.secret, gone.id);
    metadataStore->saveMetadata({AccountMetadata::fromAccount(gone)});
    metadataStore->saveTombstones({{gone.id, gone.lastUsed}});
    repository->loadState();
    EXPECT_TRUE(repository->accounts().isEmpty());
    EXPECT_FALSE(hasSecret(gone.id));
    repository->mergeAccounts({gone});
    EXPECT_TRUE(repository->accounts().isEmpty());
    EXPECT_FALSE(hasSecret(gone.id));

    // Adding over a tombstone an hour ahead moves lastUsed one second past it, not to now.
    const Account back = makeAccount("Back", "b", "s", utc(2025, 1, 1));
    metadataStore->saveTombstones({{back.id, clock.addSecs(3600)}});
    repository->addAccount(back);
    // The clock reads 10:00 and the tombstone 11:00, so the account gets 11:00:01. Using the
    // current time would leave it deleted.
    EXPECT_EQ(repository->accounts().back().lastUsed, clock.addSecs(3601));

    // Deleting an account used "in the future" dates its tombstone one second after that use.
    const Account ahead = makeAccount("Ahead", "c", "s", clock.addDays(2));
    repository->addAccount(ahead);
    repository->deleteAccount(ahead.id);
    // With the clock's own time the tombstone would be two days older than the last use, and the
    // account would count as alive.
    EXPECT_EQ(tombstoneOf(ahead.id), clock.addDays(2).addSecs(1));
}

TEST_F(AccountRepositoryTest, SavingWithoutOverridingNeverBringsADeletedAccountBack)
{
    // Stored and used after its tombstone, so still listed; the copy handed in predates it.
    const Account listed = makeAccount("Listed", "a", "s1", utc(2025, 3, 1));
    repository->addAccount(listed);
    // The tombstone of 1 February lies between the stale copy of 1 January and the stored use of 1
    // March: the copy is outdated, the listed account is not.
    metadataStore->saveTombstones({{listed.id, utc(2025, 2, 1)}});
    Account stale = listed;
    stale.label = QStringLiteral("stale");
    stale.lastUsed = utc(2025, 1, 1);
    repository->saveAccount(stale, false);
    ASSERT_EQ(metadataStore->loadMetadata().size(), 1);
    EXPECT_EQ(metadataStore->loadMetadata().front().label, QStringLiteral("a")) << "nothing at all was done";
    // A rejected save must not remove the secret here, because the listed account still needs it.
    EXPECT_TRUE(hasSecret(listed.id));

    // Not listed: its stray secret goes.
    const Account stray = makeAccount("Stray", "b", "s2", utc(2025, 1, 1));
    // Only the secret is stored, with no metadata, so the repository does not list this account.
    store->saveSecret(stray.secret, stray.id);
    const QDateTime deletedAt = clock.addSecs(3600);
    metadataStore->saveTombstones({{stray.id, deletedAt}});
    repository->saveAccount(stray, false);
    // Nothing lists this id and its tombstone is newer, so the refused save also removes the
    // leftover secret.
    EXPECT_FALSE(hasSecret(stray.id));
    EXPECT_EQ(repository->accounts().size(), 1);

    // Overriding the deletion brings it back just after the tombstone.
    repository->saveAccount(stray, true);
    ASSERT_EQ(repository->accounts().size(), 2);
    EXPECT_EQ(repository->accounts().back().lastUsed, deletedAt.addSecs(1));
    EXPECT_TRUE(hasSecret(stray.id));
}

TEST_F(AccountRepositoryTest, FindDuplicatePrefersNamesThenSecrets)
{
    // This account is added first and holds the secret searched for below. A search that tested
    // name and secret together, account by account, would stop here; the expected GitHub result
    // shows that names are tried over the whole list first.
    repository->addAccount(makeAccount("Other", "x", "shared-secret"));
    repository->addAccount(makeAccount("GitHub", "Dev@Example.com", "unique"));

    // Issuer and label both differ from the stored ones in letter case only.
    const auto byName = repository->findDuplicate(makeAccount("github", "dev@example.COM", "shared-secret"));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->issuer, QStringLiteral("GitHub"));

    const auto bySecret = repository->findDuplicate(makeAccount("New", "y", "shared-secret"));
    ASSERT_TRUE(bySecret);
    EXPECT_EQ(bySecret->issuer, QStringLiteral("Other"));

    EXPECT_FALSE(repository->findDuplicate(makeAccount("New", "y", "different")));
}

TEST_F(AccountRepositoryTest, FolderUpkeep)
{
    // Blanks around each part are trimmed and empty parts dropped, which leaves Clients/Acme.
    repository->ensureFolder(QStringLiteral("  Clients //  Acme  "));
    EXPECT_EQ(metadataStore->loadFolders(), QStringList{"Clients/Acme"});
    // Nothing remains of this path after the same tidying, so no folder is added; a missing path
    // is ignored as well.
    repository->ensureFolder(QStringLiteral(" / // "));
    repository->ensureFolder(std::nullopt);
    EXPECT_EQ(repository->folders(), QStringList{"Clients/Acme"});

    // Another process adds a folder the held list does not know; upkeep keeps it.
    metadataStore->saveFolders({QStringLiteral("Clients/Acme"), QStringLiteral("Elsewhere")});
    repository->addAccount(makeAccount("A", "a", "1", utc(2025, 1, 1), QStringLiteral("Mine")));
    repository->syncFoldersFromAccounts();
    EXPECT_EQ(repository->folders(), (QStringList{"Clients/Acme", "Elsewhere", "Mine"}));
    EXPECT_EQ(metadataStore->loadFolders(), repository->folders());
    // Forgets the calls made so far, so that the count below covers the second sync alone.
    keychain->clearCalls();
    repository->syncFoldersFromAccounts();
    EXPECT_EQ(writeCalls(), 0) << "nothing new: nothing written";

    // Unlike the upkeep above, this replaces the list: the three earlier folders go, even Mine, in
    // which an account is still filed. The names are trimmed and sorted on the way.
    repository->saveFolders({QStringLiteral("z "), QStringLiteral("y")});
    EXPECT_EQ(repository->folders(), (QStringList{"y", "z"}));
    EXPECT_EQ(repository->reloadFolders(), (QStringList{"y", "z"}));
}

TEST_F(AccountRepositoryTest, DeleteAllTombstonesEveryAccountAndClearsTheLists)
{
    auto empty = makeRepository();
    empty->deleteAllAccounts();
    EXPECT_TRUE(metadataStore->loadTombstones().isEmpty());
    // The empty list is really stored, in the indented form Qt gives an empty array, and the key
    // is not left absent.
    EXPECT_EQ(stored(Copy::deviceOnly, QString::fromLatin1(AccountMetadataStore::kMetadataKey))->trimmed(),
              QByteArray("[\n]"));
    EXPECT_TRUE(stored(Copy::deviceOnly, QString::fromLatin1(AccountMetadataStore::kFoldersKey)));

    const Account a = makeAccount("A", "a", "1", utc(2025, 1, 1), QStringLiteral("F"));
    const Account b = makeAccount("B", "b", "2");
    repository->addAccounts({a, b});
    EXPECT_EQ(repository->folders(), QStringList{"F"});
    repository->deleteAllAccounts();
    EXPECT_TRUE(repository->accounts().isEmpty());
    EXPECT_TRUE(repository->folders().isEmpty());
    // Empty lists after a full deletion still count as loaded state.
    EXPECT_TRUE(repository->hasLoadedState());
    EXPECT_FALSE(hasSecret(a.id) || hasSecret(b.id));
    EXPECT_EQ(metadataStore->loadTombstones().size(), 2);
}

TEST_F(AccountRepositoryTest, FailuresLeaveTheHeldStateAsItWas)
{
    repository->addAccount(makeAccount("Kept", "a", "1"));
    // Makes adding the device-only copy fail with the keychain's status for an item that cannot be
    // reached without user interaction.
    fail(KeychainOperation::add, Copy::deviceOnly, errSecInteractionNotAllowed);
    EXPECT_THROW(repository->addAccount(makeAccount("Lost", "b", "2")), KeychainError);
    // The failed account must not appear in the held list, which would otherwise show something
    // that was never stored.
    ASSERT_EQ(repository->accounts().size(), 1);
    EXPECT_EQ(repository->accounts().front().issuer, QStringLiteral("Kept"));

    keychain->clearFaults();
    const Account missing = makeAccount("Missing", "c", "3");
    repository->addAccount(missing);
    // Removes the secret behind the repository's back. Loading all accounts then has to throw
    // instead of returning a shorter list, which a caller could mistake for the complete one.
    store->deleteSecret(missing.id);
    EXPECT_THROW(repository->loadAllAccounts(), KeychainError);
}

TEST_F(AccountRepositoryTest, AppleIdRecoveryCountsReadableSecrets)
{
    // With no accounts the result is all zeros and nothing is logged.
    EXPECT_EQ(repository->performAppleIDRecovery(), AccountRepository::RecoveryResult{});
    EXPECT_TRUE(logger.lines.filter(QStringLiteral("Apple ID recovery")).isEmpty());

    QList<Account> accounts;
    for (int i = 0; i < 5; ++i)
        accounts.append(makeAccount(QStringLiteral("Issuer %1").arg(i), "me", QByteArray::number(i)));
    repository->addAccounts(accounts);
    // Two of five secrets disappear while their metadata stays: 5 in total, 3 readable, 2 lost.
    store->deleteSecret(accounts[1].id);
    store->deleteSecret(accounts[3].id);

    auto fresh = makeRepository(); // accounts() empty: reads the store
    const AccountRepository::RecoveryResult result = fresh->performAppleIDRecovery();
    EXPECT_EQ(result.totalCount, 5);
    EXPECT_EQ(result.recoveredCount, 3);
    EXPECT_EQ(result.lostCount, 2);
    ASSERT_EQ(result.lostAccounts.size(), 2);
    // Lost accounts are reported in the order in which they are listed.
    EXPECT_EQ(result.lostAccounts[0].id, accounts[1].id);
    EXPECT_EQ(result.lostAccounts[1].id, accounts[3].id);
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Apple ID recovery: 3/5 accounts recovered")));
    EXPECT_EQ(metadataStore->loadMetadata().size(), 5) << "lost accounts keep their metadata";
}

TEST_F(AccountRepositoryTest, PostsTheAccountsNoticeOnTheInProcessCenter)
{
    QStringList names;
    QObject::connect(&center, &VaultChangeNotificationCenter::posted, [&](const QString& name) { names.append(name); });
    repository->postAccountsDidChange();
    // No event loop runs between posting and this check, so the notice must be delivered during
    // the call itself.
    EXPECT_EQ(names, QStringList{"com.kestrow.accountsDidChange"});
}

} // namespace
} // namespace kestrow
