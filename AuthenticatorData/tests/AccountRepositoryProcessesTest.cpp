// Two and three Kestrow processes changing the same accounts at once, over the production
// keychain store: nothing one of them does may be lost or undone by another.

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "AccountTestSupport.h"

#include "platform/SqliteKeychain.h"
#include "testing/PeerProcess.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

namespace kestrow {
namespace {

using testing::makeAccount;

// Indexes run from 0 to 17. Each writer edits 6 accounts, deletes 5 and adds 4 extra folders,
// which leaves 13 accounts per writer and 39 for three writers.
constexpr int kAccountsPerWriter = 18;

// The stores and a repository of one process over the keychain database of `home`, sync on so
// both copies of every item are written and merged.
struct ProcessStores {
    // Members are initialised in declaration order, and the constructor builds each from the ones
    // above it: keychain, store, metadata, repository. Keep this order when adding a member.
    std::shared_ptr<SqliteKeychain> keychain;
    std::shared_ptr<AccountKeychainStore> store;
    testing::RecordingLogger logger;
    std::shared_ptr<AccountMetadataStore> metadata;
    VaultChangeNotificationCenter center;
    // Declared last so that it is destroyed first, while the logger and the center it points to
    // still exist.
    std::unique_ptr<AccountRepository> repository;

    explicit ProcessStores(const QString& home)
        : keychain(std::make_shared<SqliteKeychain>(Paths::forHome(home), SqliteKeychain::Options{})),
          store(std::make_shared<AccountKeychainStore>(keychain, KeychainSyncPolicy{[] { return true; }})),
          metadata(std::make_shared<AccountMetadataStore>(store, &logger)),
          repository(std::make_unique<AccountRepository>(
              AccountRepository::Collaborators{store, metadata, {}, &logger, &center}))
    {}
};

// A version 5 UUID is computed from its inputs, so the same writer and index give the same id in
// each process. The checking process can work out what the peers created without any message from
// them.
QUuid accountId(const QString& writer, int index)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("{5d2c6b1e-0f4a-4c2b-9e7d-3a1f0b2c4d5e}")),
                               QStringLiteral("%1-%2").arg(writer).arg(index));
}
// The label is the same for all writers; only the issuer, which is the writer's name, keeps user-2
// of A apart from user-2 of B.
QString label(int index)
{
    return QStringLiteral("user-%1").arg(index);
}
// Unique per writer and index, so that no fresh account matches another by its secret.
QByteArray secret(const QString& writer, int index)
{
    return QStringLiteral("seed-%1-%2").arg(writer).arg(index).toUtf8();
}
// Three folders per writer, each shared by six accounts: indexes 0, 3, 6 and so on go to F0.
QString folder(const QString& writer, int index)
{
    return QStringLiteral("%1/F%2").arg(writer).arg(index % 3);
}
// No account is filed in these folders, so they survive only if concurrent changes to the folder
// list itself are merged.
QString extraFolder(const QString& writer, int index)
{
    return QStringLiteral("%1/extra-%2").arg(writer).arg(index);
}
// True for 0, 3, 6, 9, 12 and 15.
bool isEdited(int index)
{
    return index % 3 == 0;
}
// True for 1, 5, 9, 13 and 17. Index 9 is also edited, so one account per writer is changed and
// then deleted.
bool isDeleted(int index)
{
    return index % 4 == 1;
}
// True for 2, 7, 12 and 17. Index 17 is deleted as well, yet its extra folder must remain.
bool addsFolder(int index)
{
    return index % 5 == 2;
}

// One writer's share of the work: add, look for a duplicate, edit, delete, add a folder.
void runWriter(AccountRepository& repository, const QString& writer)
{
    for (int i = 0; i < kAccountsPerWriter; ++i) {
        const Account account = makeAccount(writer, label(i), secret(writer, i), QDateTime::currentDateTimeUtc(),
                                            folder(writer, i), accountId(writer, i));
        // Picks up what the other processes have stored so far, so the duplicate search runs
        // against their accounts too.
        repository.reload();
        // An exception is used instead of a gtest check because this also runs in peer processes,
        // where the handler turns it into a message and exit code 1.
        if (repository.findDuplicate(account))
            throw std::runtime_error("a fresh account was taken for a duplicate");
        repository.addAccount(account);
        if (isEdited(i)) {
            // Reloads again so that the edit starts from the stored record, not from an older held
            // one.
            repository.reload();
            // Each entry is a copy; changing it has no effect until updateMetadata is called.
            for (AccountMetadata entry : repository.accounts()) {
                if (entry.id != account.id)
                    continue;
                entry.label = QStringLiteral("edited-%1").arg(i);
                entry.isFavorite = true;
                repository.updateMetadata(entry);
            }
        }
        if (isDeleted(i))
            repository.deleteAccount(account.id);
        if (addsFolder(i))
            repository.ensureFolder(extraFolder(writer, i));
    }
}

// Expects the home path and the writer's name as arguments. The returned number is what
// expectSucceeded checks as the exit code, so failures must be reported through it and not by an
// escaping exception.
KESTROW_TEST_PEER("account-writer", [](const QStringList& args) {
    try {
        ProcessStores process(args.value(0));
        runWriter(*process.repository, args.value(1));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "account-writer: %s\n", error.what());
        return 1;
    }
});

// Expects the home path and the account id. The deletion is the first call on a newly built
// repository, without an explicit load before it.
KESTROW_TEST_PEER("account-deleter", [](const QStringList& args) {
    try {
        ProcessStores process(args.value(0));
        process.repository->deleteAccount(QUuid(args.value(1)));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "account-deleter: %s\n", error.what());
        return 1;
    }
});

// Returns as soon as the peer is running, so the caller can work alongside it. The caller has to
// keep the pointer and wait for the peer, because destroying a QProcess kills a child that is
// still running.
std::unique_ptr<QProcess> startPeer(const QString& name, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(kestrow::testing::peerEnvironment(name));
    process->setStandardOutputFile(QProcess::nullDevice());
    // Standard output is discarded, but the peers' error messages go through to the test's own
    // output, where they explain a nonzero exit code.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments(name, arguments));
    EXPECT_TRUE(process->waitForStarted(10'000));
    return process;
}

// The exit status is checked besides the code because the code means nothing after a crash. A
// failed ASSERT leaves only this helper, not the calling test.
void expectSucceeded(QProcess& process)
{
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

using AccountRepositoryProcessesTest = testing::TempHomeTest;

TEST_F(AccountRepositoryProcessesTest, ThreeWritersAtOnceLoseNothing)
{
    // The database and its key exist before anyone races to create them.
    ProcessStores here(home.path());
    here.repository->loadState();

    const QStringList writers{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    auto peerA = startPeer(QStringLiteral("account-writer"), {home.path(), writers[0]});
    auto peerB = startPeer(QStringLiteral("account-writer"), {home.path(), writers[1]});
    // This process acts as writer C while both peers run, so three processes compete for the same
    // items.
    runWriter(*here.repository, writers[2]);
    expectSucceeded(*peerA);
    expectSucceeded(*peerB);

    // Built only after both peers have finished. New stores read what was really saved, not the
    // lists this process held while it was writing.
    ProcessStores after(home.path());
    const QList<Account> accounts = after.repository->loadAllAccounts();
    // A repeated id would overwrite its own entry here, which the later comparison of the two
    // sizes reveals.
    QHash<QUuid, Account> byId;
    for (const Account& account : accounts)
        byId.insert(account.id, account);

    // Three shared and four extra folders per writer make 21 distinct names.
    QStringList expectedFolders;
    QSet<QUuid> expectedTombstones;
    for (const QString& writer : writers) {
        for (int i = 0; i < kAccountsPerWriter; ++i) {
            SCOPED_TRACE(QStringLiteral("%1-%2").arg(writer).arg(i).toStdString());
            const QUuid id = accountId(writer, i);
            // Added before the deletion check on purpose: deleting an account does not remove its
            // folder.
            expectedFolders.append(folder(writer, i));
            if (addsFolder(i))
                expectedFolders.append(extraFolder(writer, i));
            if (isDeleted(i)) {
                expectedTombstones.insert(id);
                EXPECT_FALSE(byId.contains(id));
                // The error code matters: a locked or broken keychain would throw as well, but
                // only itemNotFound shows that the secret is gone.
                try {
                    after.store->loadSecret(id);
                    ADD_FAILURE() << "the secret of a deleted account is still there";
                } catch (const KeychainError& error) {
                    EXPECT_EQ(error.code(), KeychainErrorCode::itemNotFound);
                }
                continue;
            }
            ASSERT_TRUE(byId.contains(id));
            const Account& account = byId[id];
            EXPECT_EQ(account.secret, secret(writer, i));
            EXPECT_EQ(account.label, isEdited(i) ? QStringLiteral("edited-%1").arg(i) : label(i));
            EXPECT_EQ(account.isFavorite, isEdited(i));
            EXPECT_EQ(account.folderPath, folder(writer, i));
        }
    }
    EXPECT_EQ(accounts.size(), byId.size()) << "no id is listed twice";
    expectedFolders.removeDuplicates();
    EXPECT_EQ(QSet<QString>(after.repository->folders().begin(), after.repository->folders().end()),
              QSet<QString>(expectedFolders.begin(), expectedFolders.end()));
    QSet<QUuid> tombstones;
    for (const AccountDeletionTombstone& tombstone : after.metadata->loadTombstones())
        tombstones.insert(tombstone.id);
    // Equality also rules out extra tombstones: there must be exactly 15, five per writer.
    EXPECT_EQ(tombstones, expectedTombstones);

    // Another process's accounts count as duplicates: by name (letter case aside) and by secret.
    const auto byName = after.repository->findDuplicate(makeAccount("a", "USER-2", "other"));
    // Index 2 is neither edited nor deleted, so its label is still user-2.
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->id, accountId(QStringLiteral("A"), 2));
    // Index 6 was renamed to edited-6 but kept its secret, so it can still be found by that.
    const auto bySecret = after.repository->findDuplicate(makeAccount("new", "x", secret(QStringLiteral("B"), 6)));
    ASSERT_TRUE(bySecret);
    EXPECT_EQ(bySecret->id, accountId(QStringLiteral("B"), 6));
}

TEST_F(AccountRepositoryProcessesTest, AnAccountDeletedElsewhereIsNotBroughtBackByAStaleCopy)
{
    ProcessStores here(home.path());
    // Dated a minute back so that a deletion stamped with the current time falls clearly after the
    // last use.
    const Account account = makeAccount("GitHub", "dev", "seed", QDateTime::currentDateTimeUtc().addSecs(-60));
    here.repository->addAccount(account);
    ASSERT_EQ(here.repository->accounts().size(), 1);

    auto deleter = startPeer(QStringLiteral("account-deleter"), {home.path(), account.id.toString()});
    expectSucceeded(*deleter);

    // This process still holds the account; none of its stale copies may revive it.
    ASSERT_EQ(here.repository->accounts().size(), 1);
    // The three ways a stale copy could return are tried in turn: a save that does not override
    // deletions, a merge, and a metadata edit.
    here.repository->saveAccount(account, false);
    here.repository->mergeAccounts({account});
    AccountMetadata stale = AccountMetadata::fromAccount(account);
    stale.label = QStringLiteral("edited after the deletion");
    here.repository->updateMetadata(stale);
    EXPECT_TRUE(here.repository->accounts().isEmpty());
    EXPECT_FALSE(here.repository->findDuplicate(account));

    // The held list being empty is not enough; a separate set of stores confirms that neither the
    // listing nor the secret was written back.
    ProcessStores after(home.path());
    after.repository->loadState();
    EXPECT_TRUE(after.repository->accounts().isEmpty());
    EXPECT_THROW(after.store->loadSecret(account.id), KeychainError);

    // Only an explicit edit overrides the deletion.
    here.repository->updateAccount(account);
    after.repository->reload();
    ASSERT_EQ(after.repository->accounts().size(), 1);
    // The revived account needs a lastUsed later than its tombstone, or the next load would treat
    // it as deleted again. That is why it no longer has the original time.
    EXPECT_GT(after.repository->accounts().front().lastUsed, account.lastUsed);
}

} // namespace
} // namespace kestrow
