// Vault folders: the path rule, the folder lists and their upkeep, and the deletion of a folder
// whose secrets are removed on a worker thread while the main thread goes on.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/KeychainError.h"

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;
using ::testing::ElementsAre;

namespace {

// Turns the repository's callback-style folder deletion into a call that returns its outcome, so
// the tests below read in sequence.
class VaultRepositoryFoldersTest : public VaultRepositoryFixture {
protected:
    // Runs a folder deletion to its end; the error it completed with, if any.
    std::exception_ptr deleteFolder(const QString& path, VaultItemType type,
                                    const std::function<void()>& meanwhile = {})
    {
        // The callback writes to these locals by reference, which is why the function waits for it
        // before returning.
        bool done = false;
        std::exception_ptr result;
        repository->deleteFolder(path, type, [&](std::exception_ptr error) {
            result = error;
            done = true;
        });
        // Runs after the deletion has started but before the event loop turns, so a completion
        // queued to this thread cannot have been delivered yet.
        if (meanwhile)
            meanwhile();
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. A timeout
        // fails the test here, even though the null result returned then looks like success to the
        // caller.
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    }

    // Reads the list the repository holds in memory; tests ask the metadata store separately for
    // what was saved. A type without folders gives an empty list.
    QStringList passwordFolders() const { return repository->folders().value(VaultItemType::password); }
};

TEST(VaultFolderPathTest, NormalisesPathsAndLists)
{
    struct Row {
        const char* input;
        std::optional<QString> expected;
    };
    // The rows pin one rule: cut at slashes, trim each part, drop the empty ones. The first gives
    // " ", "Work", "", " Clients " and "", which leaves "Work/Clients". Spaces inside a part stay,
    // and a path with no part left becomes nullopt instead of an empty string.
    const Row rows[] = {
        {" /Work// Clients /", QStringLiteral("Work/Clients")},
        {"a/ /b", QStringLiteral("a/b")},
        {"My Clients/2024", QStringLiteral("My Clients/2024")},
        {"Work", QStringLiteral("Work")},
        {"/", std::nullopt},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(VaultRepository::normalizeFolderPath(QString::fromUtf8(row.input)), row.expected);
    }
    EXPECT_FALSE(VaultRepository::normalizeFolderPath(std::nullopt).has_value());
    // Entries are normalised before duplicates are dropped, so "zeta/" becomes "zeta" and merges
    // with the first entry.
    EXPECT_THAT(VaultRepository::normalizeFolderList({QStringLiteral("zeta"), QStringLiteral("Alpha"),
                                                      QStringLiteral(" alpha/x "), QStringLiteral("zeta/")}),
                ElementsAre("Alpha", "alpha/x", "zeta"));

    // Membership goes by whole path parts and respects case: "Workshop/x" merely begins with the
    // same letters as "Work", and "work" is a different folder.
    EXPECT_TRUE(VaultRepository::isInFolder(QStringLiteral(" Work / A "), QStringLiteral("Work")));
    EXPECT_FALSE(VaultRepository::isInFolder(QStringLiteral("Workshop/x"), QStringLiteral("Work")));
    EXPECT_FALSE(VaultRepository::isInFolder(QStringLiteral("work"), QStringLiteral("Work")));
    EXPECT_FALSE(VaultRepository::isInFolder(std::nullopt, QStringLiteral("Work")));
}

TEST_F(VaultRepositoryFoldersTest, SavingFoldersNormalisesStoresPublishesAndAnnounces)
{
    // The password list shrinks to "a" and "b". The API key list holds only a path that normalises
    // to nothing, so its type must vanish from the dictionary rather than stay with an empty list.
    repository->saveFolders(
        {{VaultItemType::password, {QStringLiteral(" b "), QStringLiteral("a//"), QStringLiteral("b")}},
         {VaultItemType::apiKey, {QStringLiteral(" / ")}}});
    const VaultFolderDictionary expected{{VaultItemType::password, {QStringLiteral("a"), QStringLiteral("b")}}};
    EXPECT_EQ(repository->folders(), expected);
    EXPECT_EQ(metadata->loadFolders(), expected);
    EXPECT_THAT(events, ElementsAre(kFolders, kExternal));
    expectSnapshotMatches(*repository);
}

TEST_F(VaultRepositoryFoldersTest, CreatingAFolderRecordsItsStateAndAnnouncesEvenWhenItExists)
{
    repository->createFolder(QStringLiteral(" Clients / Acme "), VaultItemType::certificate);
    EXPECT_EQ(repository->folders().value(VaultItemType::certificate), QStringList{QStringLiteral("Clients/Acme")});
    EXPECT_THAT(events, ElementsAre(kFolders, kExternal));
    // Moves the time to 10:00:05 so that the state left by the second creation can be told from
    // the first.
    advance(5);
    repository->createFolder(QStringLiteral("Clients/Acme"), VaultItemType::certificate);
    // The count includes the first creation: two notices then and two more for the repeat.
    EXPECT_EQ(events.size(), 4);
    const QList<VaultFolderState> states = metadata->loadFolderStates();
    ASSERT_EQ(states.size(), 1);
    // The repeat replaced the state instead of adding another: there is one entry, and it carries
    // the later time. The last field is false for a folder that exists and true for a deleted one.
    EXPECT_EQ(states[0], (VaultFolderState{VaultItemType::certificate, QStringLiteral("Clients/Acme"), clock, false}));

    events.clear();
    repository->createFolder(QStringLiteral(" / "), VaultItemType::certificate);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryFoldersTest, SavingAnItemFilesItsOwnFolderOnlyAndOnlyOnce)
{
    repository->addPassword(makePassword(QStringLiteral("p"), "p", QStringLiteral("Clients/Acme")));
    // Only the full path is listed; the parent "Clients" gets no entry of its own.
    EXPECT_EQ(passwordFolders(), QStringList{QStringLiteral("Clients/Acme")});
    EXPECT_EQ(metadata->loadFolders().value(VaultItemType::password), QStringList{QStringLiteral("Clients/Acme")});

    // Forgets the calls made by the add, so the check below sees only what ensureFolder() does for
    // a folder already known.
    keychain->clearCalls();
    repository->ensureFolder(QStringLiteral("Clients/Acme"), VaultItemType::password);
    EXPECT_TRUE(keychain->calls().empty());

    // Folders another process saved are kept when this one files a new folder.
    metadata->mergeAndSaveFolders({{VaultItemType::password, {QStringLiteral("Elsewhere")}}});
    repository->ensureFolder(QStringLiteral("Mine"), VaultItemType::password);
    EXPECT_THAT(metadata->loadFolders().value(VaultItemType::password),
                ElementsAre("Clients/Acme", "Elsewhere", "Mine"));
    // The merge goes one way: the saved list keeps "Elsewhere", but filing "Mine" does not bring
    // it into this repository's own list.
    EXPECT_THAT(passwordFolders(), ElementsAre("Clients/Acme", "Mine"));
}

TEST_F(VaultRepositoryFoldersTest, SyncAddsEachItemsOwnFolderAndWritesOnlyOnAChange)
{
    PasswordItem item = makePassword(QStringLiteral("p"), "p");
    repository->addPassword(item);
    item.folderPath = QStringLiteral("Clients/Acme");
    // Writes behind the repository's back, which leaves a stored item whose folder is in no folder
    // list.
    metadata->writePasswords({PasswordMetadata::initFromItem(item)});
    repository->reload();
    // Reloading takes in the item but does not derive folders from it; that is left to the sync
    // below.
    EXPECT_TRUE(passwordFolders().isEmpty());

    repository->syncFoldersFromItems();
    EXPECT_EQ(passwordFolders(), QStringList{QStringLiteral("Clients/Acme")});
    EXPECT_EQ(metadata->loadFolders().value(VaultItemType::password), QStringList{QStringLiteral("Clients/Acme")});
    keychain->clearCalls();
    repository->syncFoldersFromItems();
    EXPECT_TRUE(keychain->calls().empty());
    EXPECT_TRUE(events.size() == 2); // the add only: upkeep announces nothing
}

TEST_F(VaultRepositoryFoldersTest, DeletingAFolderRemovesItsItemsAndSubfoldersButNotLookAlikes)
{
    struct Placed {
        const char* folder;
        bool deleted;
    };
    // Covers the folder itself, a nested path, a name that only shares the first letters, and one
    // that differs only in case.
    const Placed placed[] = {{"Work", true}, {"Work/A/B", true}, {"Workshop", false}, {"work", false}};
    QList<PasswordItem> items;
    for (const Placed& p : placed) {
        items.append(makePassword(QString::fromLatin1(p.folder), "s", QString::fromLatin1(p.folder)));
        repository->addPassword(items.back());
    }
    // A subfolder with no item directly in it, so it has to be removed through the folder list and
    // not by way of an item.
    repository->createFolder(QStringLiteral("Work/A"), VaultItemType::password);
    // The same path under another item type; folders are kept per type, so this key and its folder
    // must survive.
    const APIKeyItem sameNamedKey = makeAPIKey(QStringLiteral("key"), "k", QStringLiteral("Work"));
    repository->addAPIKey(sameNamedKey);
    // Dates the deletion a minute after the items and folders, so its state cannot be mistaken for
    // one left by their creation.
    advance(60);
    events.clear();

    EXPECT_EQ(deleteFolder(QStringLiteral(" Work "), VaultItemType::password), nullptr);

    // Two passwords and several folders go, yet each kind of notice is posted once, with the
    // cross-process one last.
    EXPECT_THAT(events, ElementsAre(kPasswords, kFolders, kExternal));
    // The order ignores case: by plain character codes "Workshop" would come before "work".
    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("work", "Workshop"));
    EXPECT_THAT(passwordFolders(), ElementsAre("work", "Workshop"));
    EXPECT_EQ(metadata->loadPasswords().size(), 2);
    // The items were appended in the order of the table, so one index serves both.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(hasSecret(VaultKeychainStore::kPasswordPrefix, items[i].id), !placed[i].deleted) << placed[i].folder;
    EXPECT_EQ(repository->apiKeys().size(), 1);
    EXPECT_EQ(repository->folders().value(VaultItemType::apiKey), QStringList{QStringLiteral("Work")});
    EXPECT_EQ(metadata->loadPasswordTombstones().size(), 2);
    const QList<VaultFolderState> states = metadata->loadFolderStates();
    // Searches the list because other folders have states too; the one wanted is marked deleted
    // and dated at the time of the deletion.
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [&](const VaultFolderState& s) {
        return s == VaultFolderState{VaultItemType::password, QStringLiteral("Work"), clock, true};
    }));
    expectSnapshotMatches(*repository);
}

// Only the items collected when the deletion started go: one saved into the folder while the
// secrets were being deleted stays, with its secret.
TEST_F(VaultRepositoryFoldersTest, AnItemAddedWhileTheSecretsAreDeletedIsKept)
{
    const PasswordItem old = makePassword(QStringLiteral("old"), "o", QStringLiteral("Work"));
    repository->addPassword(old);
    advance(60);
    // Built after the clock moved but not stored yet; it is added only once the deletion is under
    // way.
    const PasswordItem fresh = makePassword(QStringLiteral("fresh"), "f", QStringLiteral("Work"));

    // The extra step saves the new password a second after the deletion began, before this thread
    // processes any queued completion.
    EXPECT_EQ(deleteFolder(QStringLiteral("Work"), VaultItemType::password,
                           [&] {
                               advance(1);
                               repository->addPassword(fresh);
                           }),
              nullptr);

    EXPECT_THAT(namesOf(repository->passwords()), ElementsAre("fresh"));
    EXPECT_THAT(namesOf(metadata->loadPasswords()), ElementsAre("fresh"));
    EXPECT_TRUE(hasSecret(VaultKeychainStore::kPasswordPrefix, fresh.id));
    // Shows that the deletion really ran: the old secret is gone although the folder gained an
    // item meanwhile.
    EXPECT_FALSE(hasSecret(VaultKeychainStore::kPasswordPrefix, old.id));
    expectSnapshotMatches(*repository);
}

TEST_F(VaultRepositoryFoldersTest, DeletingAnEmptyOrOnlyFolder)
{
    repository->createFolder(QStringLiteral("Empty"), VaultItemType::secureNote);
    advance(1);
    events.clear();
    EXPECT_EQ(deleteFolder(QStringLiteral("Empty"), VaultItemType::secureNote), nullptr);
    // No item was removed, so no notice for notes is expected, only the one for folders.
    EXPECT_THAT(events, ElementsAre(kFolders, kExternal));
    // Checks for the key itself, because reading the value would give an empty list whether or not
    // the type was still there.
    EXPECT_FALSE(repository->folders().contains(VaultItemType::secureNote));

    keychain->clearCalls();
    events.clear();
    // A path that normalises to nothing must still call the completion, without an error;
    // otherwise the helper would wait until its timeout.
    EXPECT_EQ(deleteFolder(QStringLiteral(" / "), VaultItemType::secureNote), nullptr);
    EXPECT_TRUE(keychain->calls().empty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VaultRepositoryFoldersTest, ACertificateWhoseDataCannotBeDeletedFailsTheFolderDeletion)
{
    const CertificateItem certificate =
        makeCertificate(QStringLiteral("c"), "cert", QByteArray("key"), QStringLiteral("Certs"));
    repository->addCertificate(certificate);
    advance(60);
    // Makes removal fail for one account of this certificate and leaves other accounts alone. The
    // account is captured by value because the predicate is used after this lambda has returned.
    const auto refuse = [&](const char* prefix) {
        const QString account = VaultKeychainStore::account(prefix, certificate.id);
        keychain->injectFault({KeychainOperation::remove,
                               [account](const KeychainQuery& q) { return q.account == account; },
                               errSecInteractionNotAllowed, -1});
    };

    refuse(VaultKeychainStore::kCertificatePrefix);
    events.clear();
    const std::exception_ptr error = deleteFolder(QStringLiteral("Certs"), VaultItemType::certificate);
    // Must stop the test on null, since rethrowing a null exception pointer is undefined
    // behaviour.
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), KeychainError);
    EXPECT_TRUE(events.isEmpty());
    // After the failure the item stays in the list in memory and nothing is announced.
    EXPECT_EQ(repository->certificates().size(), 1);
    // Its tombstone hides it from the next load.
    auto fresh = makeRepository();
    // This repository shares the stores but fills its own lists, so it shows what was saved and
    // not what the first one still holds.
    fresh->reload();
    EXPECT_TRUE(fresh->certificates().isEmpty());
}

TEST_F(VaultRepositoryFoldersTest, APrivateKeyThatCannotBeDeletedDoesNotFailTheFolderDeletion)
{
    const CertificateItem certificate =
        makeCertificate(QStringLiteral("c"), "cert", QByteArray("key"), QStringLiteral("Certs"));
    repository->addCertificate(certificate);
    advance(60);
    // Only the private key's account is made to fail; the certificate data, stored under another
    // prefix, can still be removed.
    const QString account = VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, certificate.id);
    keychain->injectFault({KeychainOperation::remove,
                           [account](const KeychainQuery& q) { return q.account == account; },
                           errSecInteractionNotAllowed, -1});
    // In contrast to the test above, the completion carries no error and the certificate leaves
    // the list, though its key could not be removed.
    EXPECT_EQ(deleteFolder(QStringLiteral("Certs"), VaultItemType::certificate), nullptr);
    EXPECT_TRUE(repository->certificates().isEmpty());
}

} // namespace
