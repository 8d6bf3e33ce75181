/*
 * Drives an AccountListViewModel on top of an AccountRepository and the fixture's stores, with a
 * fixed clock and a fake sync identity. Tests usually put accounts in through the repository, call
 * load() so the model picks them up, act on the model, then compare its lists with what the
 * metadata store holds. The model's loads and some of its writes are queued on the Qt event loop,
 * so settle() has to run before their effects are checked. Order changes, by contrast, are
 * expected in the store as soon as the call returns. A second fixture starts from five loaded
 * accounts, two of them favourites, for the reordering rules.
 */
#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/CloudIdentityMonitor.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

using testing::AccountStoreFixture;
using testing::utc;
using Filter = AccountListViewModel::ListFilter;
using Row = AccountListViewModel::FolderTreeRow;

// This is the usual HOTP test key, so the codes for counters 0 and 1 are the well-known 755224 and
// 287082 expected further down.
const QByteArray kSeed = "12345678901234567890";

// Member order matters here. The repository is built from the clock and center, and the model from
// the repository, defaults, identity and center, so each must be declared after what it uses.
// Destruction runs the other way, which removes the model before the repository it refers to.
class AccountListViewModelTest : public AccountStoreFixture {
protected:
    QDateTime clock = utc(2025, 3, 14, 10);
    VaultChangeNotificationCenter center;
    std::unique_ptr<AccountRepository> repository = makeRepository();
    std::shared_ptr<SettingsStore> defaults = std::make_shared<SettingsStore>(paths());
    std::shared_ptr<testing::FakeICloudIdentitySource> identity = std::make_shared<testing::FakeICloudIdentitySource>();
    std::unique_ptr<AccountListViewModel> model = makeModel();

    std::unique_ptr<AccountRepository> makeRepository()
    {
        // The clock lambda captures this, so a repository made here must not outlive the fixture.
        // It reads the member at each call, so a test that changed clock would affect later calls.
        return std::make_unique<AccountRepository>(
            AccountRepository::Collaborators{store, metadataStore, [this] { return clock; }, &logger, &center});
    }
    std::unique_ptr<AccountListViewModel> makeModel()
    {
        return std::make_unique<AccountListViewModel>(
            *repository, AccountListViewModel::Environment{defaults, identity, &center, std::chrono::milliseconds(0),
                                                           [this] { return clock; }});
    }
    // Lets the scheduled loads and writes run.
    static void settle()
    {
        // Handling one event may queue another, so several passes are made. Nothing here waits for
        // time to pass: work that needs a longer chain of events, or a real delay, could still be
        // pending afterwards.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void load()
    {
        model->reload();
        settle();
    }
    // Writes through the repository and not the model, so tests call load() before they look for
    // the account. The returned copy carries the id needed to delete its secret or look up its
    // code. Accounts made here share one secret and one creation date, so neither can explain a
    // difference in order.
    Account add(const QString& issuer, const QString& label, bool favourite = false,
                const std::optional<QString>& folder = std::nullopt)
    {
        Account account = testing::makeAccount(issuer, label, kSeed, utc(2025, 1, 1), folder);
        account.isFavorite = favourite;
        repository->addAccount(account);
        return account;
    }
    QStringList issuers(const QList<Account>& list) const
    {
        QStringList names;
        for (const Account& account : list)
            names.append(account.issuer);
        return names;
    }
    // Reads the metadata store directly, past both model and repository. A record whose secret is
    // gone is still listed here, which is how tests tell "hidden" from "deleted".
    QStringList storedOrder()
    {
        QStringList names;
        for (const AccountMetadata& record : metadataStore->loadMetadata())
            names.append(record.issuer);
        return names;
    }
    // Searches the visible list, so an account hidden by the current search is not found. A miss
    // records a failure but does not stop the test, which goes on with a default Account. Callers
    // fetch again after each change because the result is a copy.
    Account listed(const QString& issuer) const
    {
        for (const Account& account : model->accounts())
            if (account.issuer == issuer)
                return account;
        ADD_FAILURE() << "no account " << issuer.toStdString();
        return {};
    }
};

TEST_F(AccountListViewModelTest, LoadPutsFavouritesFirstAndLeavesOutAnAccountWhoseSecretIsUnreadable)
{
    // Favourites and others are added interleaved to show that each block keeps its insertion
    // order: B, A, Lost, D, C becomes B, D and then A, C. Lost drops out without a load error.
    add("B", "b", true);
    add("A", "a");
    const Account lost = add("Lost", "x");
    add("D", "d", true);
    add("C", "c");
    store->deleteSecret(lost.id);

    load();
    EXPECT_EQ(issuers(model->allAccounts()), (QStringList{"B", "D", "A", "C"}));
    EXPECT_EQ(issuers(model->accounts()), (QStringList{"B", "D", "A", "C"}));
    EXPECT_FALSE(model->loadError().has_value());
    EXPECT_EQ(model->syncStatus(), SyncStatus::offline);
    ASSERT_EQ(model->codes().size(), 4);
    // 2025-03-14 10:00:00 UTC is an exact 30-second step: the whole period is left.
    EXPECT_DOUBLE_EQ(model->remainings().value(listed("A").id), 30.0);
    EXPECT_EQ(model->codes().value(listed("A").id).size(), 6);
}

TEST_F(AccountListViewModelTest, SearchMatchesIssuerOrLabelWithoutRegardToCaseAndUsesTheTextUntrimmed)
{
    add("Webmail", "me");
    add("Bank", "MAIL box");
    add("Git Hub", "dev");
    add("Other", "x", true);
    load();

    model->setSearchText(QStringLiteral("mail"));
    EXPECT_EQ(issuers(model->accounts()), (QStringList{"Webmail", "Bank"}));
    // A single blank is a real search text: it matches the label "MAIL box" and the issuer "Git
    // Hub". If it were trimmed to nothing, the whole list would come back.
    model->setSearchText(QStringLiteral(" "));
    EXPECT_EQ(issuers(model->accounts()), (QStringList{"Bank", "Git Hub"}));
    model->refreshCodes(clock);
    EXPECT_EQ(model->codes().size(), 2) << "hidden accounts lose their codes at the next refresh";
    model->setSearchText(QString());
    EXPECT_EQ(issuers(model->accounts()), (QStringList{"Other", "Webmail", "Bank", "Git Hub"}));
}

TEST_F(AccountListViewModelTest, DisplayedAccountsSortByNameThenLabelOrByLastUse)
{
    Account a = add("bank", "zed");
    Account b = add("Bank", "alpha");
    Account c = add("Acme", "x");
    c.lastUsed = utc(2025, 2, 1);
    repository->updateAccount(c);
    load();
    EXPECT_EQ(issuers(model->displayedAccounts(Filter::all, BrowseSortOrder::name)),
              (QStringList{"Acme", "Bank", "bank"}));
    // Only Acme has a last use, so it leads. The other two have none and come out in the order
    // they were added, bank before Bank, the reverse of the name order above.
    EXPECT_EQ(issuers(model->displayedAccounts(Filter::all, BrowseSortOrder::recent)),
              (QStringList{"Acme", "bank", "Bank"}));
    EXPECT_TRUE(model->displayedAccounts(Filter::favorites, std::nullopt).isEmpty());
}

// The tree as the browser draws it: each line is depth, id and, for folders, the count.
QStringList describe(const QList<Row>& rows, int depth = 0)
{
    QStringList lines;
    for (const Row& row : rows) {
        QString line = QString(depth * 2, QLatin1Char(' ')) + row.id;
        // folder() is null for an account row. Such a row prints its issuer instead of its id,
        // since the tests do not fix the ids of these accounts.
        if (const Row::Folder* folder = row.folder())
            line += QStringLiteral(" (%1, %2)").arg(folder->name).arg(folder->itemCount);
        else
            line = QString(depth * 2, QLatin1Char(' ')) + row.account()->issuer;
        lines.append(line);
        if (row.children)
            lines += describe(*row.children, depth + 1);
    }
    return lines;
}

TEST_F(AccountListViewModelTest, FolderTreeHoldsEveryKnownFolderTheUnfiledBucketLastAndCountsBelow)
{
    model->createFolder(QStringLiteral("Work"));
    // Work/Team is not created by itself; it has to appear as the missing parent of Work/Team/Ops.
    // With no accounts yet, there is no unfiled bucket either.
    model->createFolder(QStringLiteral("Work/Team/Ops"));
    settle();
    EXPECT_EQ(
        describe(model->folderTreeRows(Filter::all, std::nullopt)),
        (QStringList{"folder:Work (Work, 0)", "  folder:Work/Team (Team, 0)", "    folder:Work/Team/Ops (Ops, 0)"}));
    EXPECT_EQ(model->allFolderPaths(), (QStringList{"Work", "Work/Team", "Work/Team/Ops"}));

    add("TeamAcct", "t", false, QStringLiteral("Work/Team"));
    add("Loose", "l");
    // Untidy paths on stored accounts are normalised as well: " Personal /" counts as Personal,
    // while " / " has no usable segment and puts Blank in the unfiled bucket.
    add("Fav", "f", true, QStringLiteral(" Personal /"));
    add("Blank", "b", false, QStringLiteral(" / "));
    load();
    // Created out of order and in mixed case to show that sorting ignores case. A plain character
    // comparison would put Beta ahead of alpha.
    model->createFolder(QStringLiteral("gamma"));
    model->createFolder(QStringLiteral("alpha"));
    model->createFolder(QStringLiteral("Beta"));
    settle();
    // Work counts 1 because of TeamAcct, which lies one level down in Work/Team. Within a folder,
    // subfolders come before accounts, so Ops precedes TeamAcct.
    EXPECT_EQ(describe(model->folderTreeRows(Filter::all, std::nullopt)),
              (QStringList{"folder:alpha (alpha, 0)", "folder:Beta (Beta, 0)", "folder:gamma (gamma, 0)",
                           "folder:Personal (Personal, 1)", "  Fav", "folder:Work (Work, 1)",
                           "  folder:Work/Team (Team, 1)", "    folder:Work/Team/Ops (Ops, 0)", "    TeamAcct",
                           "folder:__unfiled__ (Unfiled, 2)", "  Loose", "  Blank"}));
    // With the favourites filter, folders without a matching account are left out, unlike the
    // empty ones kept above.
    EXPECT_EQ(describe(model->folderTreeRows(Filter::favorites, std::nullopt)),
              (QStringList{"folder:Personal (Personal, 1)", "  Fav"}));
    EXPECT_TRUE(model->hasSubfolders(QStringLiteral("Work")));
    EXPECT_FALSE(model->hasSubfolders(QStringLiteral("Work/Team/Ops")));
    EXPECT_FALSE(model->hasSubfolders(QStringLiteral(" / ")));
    EXPECT_EQ(issuers(model->accountsInFolder(QStringLiteral("Work"))), QStringList{"TeamAcct"});
    // Folder matching goes by whole path segments: "Wor" is a prefix of the text "Work" but not a
    // parent of it.
    EXPECT_TRUE(model->accountsInFolder(QStringLiteral("Wor")).isEmpty());

    // A search keeps every folder in the tree but flattens only those with matches.
    model->setSearchText(QStringLiteral("a"));
    QStringList flat;
    for (const auto& line : model->presentationRows(Filter::all, std::nullopt))
        flat.append(
            QStringLiteral("%1 %2").arg(line.depth).arg(line.row.folder() ? line.row.id : line.row.account()->issuer));
    // The search looks at accounts, not folder names: alpha, Beta and gamma contain an "a" yet are
    // dropped for having no matching account. The unfiled bucket gives no row of its own here, but
    // Blank keeps the depth it has inside it.
    EXPECT_EQ(flat, (QStringList{"0 folder:Personal", "1 Fav", "0 folder:Work", "1 folder:Work/Team", "2 TeamAcct",
                                 "1 Blank"}));
}

TEST_F(AccountListViewModelTest, FolderNamesCompareDigitsAsCharactersAndRowIdsUseUpperCaseUuids)
{
    // "Folder 10" sorts first because the character 1 comes before 9; number-aware sorting would
    // swap them. folders() is read without settle(), so createFolder has to update the model
    // before it returns.
    model->createFolder(QStringLiteral("Folder 9"));
    model->createFolder(QStringLiteral("Folder 10"));
    EXPECT_EQ(model->folders(), (QStringList{"Folder 10", "Folder 9"}));
    // QUuid::toString gives lower case with braces by default, so the row id needs its own
    // formatting. A fixed id makes the exact text checkable.
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f}"));
    EXPECT_EQ(AccountListViewModel::accountRowId(id), QStringLiteral("account:6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"));
    // Segments are trimmed and blank ones dropped: " Work ", " " and " Mail " leave Work/Mail.
    // When no segment is left, the result is nullopt and not an empty path.
    EXPECT_EQ(AccountListViewModel::normalizeFolderPath(QStringLiteral(" Work / / Mail ")),
              QStringLiteral("Work/Mail"));
    EXPECT_EQ(AccountListViewModel::normalizeFolderPath(QStringLiteral(" / ")), std::nullopt);
}

// Starting order is A, B as favourites at positions 0 and 1, then C, D, E at 2 to 4. The boundary
// between the blocks is therefore index 2, which the expected results below rely on.
class AccountOrderTest : public AccountListViewModelTest {
protected:
    void SetUp() override
    {
        add("A", "a", true);
        add("B", "b", true);
        add("C", "c");
        add("D", "d");
        add("E", "e");
        load();
    }
    QStringList order() const { return issuers(model->accounts()); }
};

TEST_F(AccountOrderTest, OneStepMovesStayInsideTheirBlockAndAreStored)
{
    EXPECT_FALSE(model->canMoveUp(listed("A")));
    // C has rows above it, but they are favourites, so it is already at the top of its own block.
    // B is in the same position at the bottom of the favourites.
    EXPECT_FALSE(model->canMoveUp(listed("C")));
    EXPECT_TRUE(model->canMoveUp(listed("D")));
    EXPECT_FALSE(model->canMoveDown(listed("B")));
    EXPECT_FALSE(model->canMoveDown(listed("E")));
    EXPECT_TRUE(model->canMoveDown(listed("A")));

    model->moveToTop(listed("E"));
    EXPECT_EQ(order(), (QStringList{"A", "B", "E", "C", "D"}));
    // Read without settle(): a move must have reached the store by the time the call returns,
    // unlike the queued deletions tested further down.
    EXPECT_EQ(storedOrder(), order());
    model->moveToBottom(listed("A"));
    EXPECT_EQ(order(), (QStringList{"B", "A", "E", "C", "D"}));
    // From B, A, E, C, D, moving E down gives B, A, C, E, D, and moving A up then gives A, B, C,
    // E, D.
    model->moveDown(listed("E"));
    model->moveUp(listed("A"));
    EXPECT_EQ(order(), (QStringList{"A", "B", "C", "E", "D"}));
    EXPECT_EQ(issuers(model->allAccounts()), order());

    load();
    EXPECT_EQ(order(), (QStringList{"A", "B", "C", "E", "D"})) << "a reload shows the stored order";
}

TEST_F(AccountOrderTest, OffsetAndOntoMovesRefuseCrossingTheFavouritesBoundary)
{
    // Offsets and destination both refer to the list before the move, and the destination is an
    // insertion point. For {2, 3} to 5, C and D are taken out and put in after E, giving A, B, E,
    // C, D. Index 2 is both the end of the favourites and the start of the rest, so either block
    // may move there.
    const struct {
        QList<qsizetype> offsets;
        qsizetype destination;
        QStringList result;
    } rows[] = {
        {{0, 2}, 4, {"A", "B", "C", "D", "E"}}, // mixed blocks: nothing
        {{2}, 1, {"A", "B", "C", "D", "E"}},    // another account into the favourites: nothing
        {{0}, 2, {"B", "A", "C", "D", "E"}},    // the boundary itself is allowed
        {{3}, 2, {"A", "B", "D", "C", "E"}},    {{2, 3}, 5, {"A", "B", "E", "C", "D"}},
    };
    QList<QUuid> original;
    for (const QString& name : QStringList{"A", "B", "C", "D", "E"})
        original.append(listed(name).id);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result.join(QLatin1Char(',')).toStdString());
        // Accepted moves are stored, so each round first writes the original order back, and the
        // load brings the model in line with it.
        repository->reorderAccounts(original);
        load();
        model->moveAccountsAtOffsets(row.offsets, row.destination);
        EXPECT_EQ(order(), row.result);
        EXPECT_EQ(storedOrder(), row.result);
    }

    repository->reorderAccounts(original);
    load();
    // The moved account takes the target's position, so the direction decides the side. C dropped
    // on E moves down and lands after it; C dropped on D then moves up and lands before it.
    // Dropping on itself or on a favourite is refused with false.
    EXPECT_TRUE(model->reorderAccount(listed("C"), listed("E")));
    EXPECT_EQ(order(), (QStringList{"A", "B", "D", "E", "C"}));
    EXPECT_TRUE(model->reorderAccount(listed("C"), listed("D")));
    EXPECT_EQ(order(), (QStringList{"A", "B", "C", "D", "E"}));
    EXPECT_FALSE(model->reorderAccount(listed("C"), listed("C")));
    EXPECT_FALSE(model->reorderAccount(listed("C"), listed("A")));
    EXPECT_EQ(order(), (QStringList{"A", "B", "C", "D", "E"}));
}

TEST_F(AccountOrderTest, NothingMovesOrIsWrittenWhileASearchIsActive)
{
    model->setSearchText(QStringLiteral("D"));
    const int writesBefore = writeCalls();
    // Only D is visible, so offset 0 means D on screen but A in the full list. Moves are refused
    // during a search, and the unchanged write count shows that nothing was stored.
    model->moveAccountsAtOffsets({0}, 1);
    EXPECT_FALSE(model->canMoveUp(listed("D")));
    EXPECT_FALSE(model->reorderAccount(listed("D"), listed("D")));
    EXPECT_EQ(writeCalls(), writesBefore);
}

TEST_F(AccountOrderTest, AReorderKeepsAnAccountWhoseSecretCouldNotBeReadStored)
{
    const Account lost = add("Lost", "x");
    // Removes only the secret; the metadata record stays. The model then cannot list Lost, yet a
    // reorder has to carry its record along, or the account would vanish from the store.
    store->deleteSecret(lost.id);
    load();
    ASSERT_EQ(order(), (QStringList{"A", "B", "C", "D", "E"}));
    model->moveToTop(listed("E"));
    EXPECT_EQ(storedOrder(), (QStringList{"A", "B", "E", "C", "D", "Lost"}));
    // Putting the secret back under the same id makes the account visible again, which shows that
    // the reorder kept the record.
    store->saveSecret(kSeed, lost.id);
    load();
    EXPECT_EQ(order(), (QStringList{"A", "B", "E", "C", "D", "Lost"}));
}

TEST_F(AccountListViewModelTest, BatchDeletionRemovesAtOnceAndDeletesFromTheStoreAfterwards)
{
    add("One", "1");
    add("Two", "2");
    add("Three", "3");
    add("Four", "4");
    load();
    const int writesBefore = writeCalls();
    model->deleteAccounts({});
    settle();
    EXPECT_EQ(writeCalls(), writesBefore) << "an empty set makes no store call";

    model->setSearchText(QStringLiteral("o")); // One, Two, Four
    // Offsets count within the search result, so 0 and 2 are One and Four. Taken as positions in
    // the full list they would delete Three instead of Four.
    model->deleteAccountsAtOffsets({0, 2});
    EXPECT_EQ(issuers(model->accounts()), QStringList{"Two"});
    EXPECT_EQ(issuers(model->allAccounts()), (QStringList{"Two", "Three"}));
    // The model's lists shrink at once, but the store still holds four records until the event
    // loop runs.
    EXPECT_EQ(storedOrder().size(), 4) << "the store is written after the call returns";
    settle();
    EXPECT_EQ(storedOrder(), (QStringList{"Two", "Three"}));
}

TEST_F(AccountListViewModelTest, FolderEditsNormaliseWriteOnlyChangesAndDeleteWhatLiesInside)
{
    add("InWork", "w", false, QStringLiteral("Work"));
    add("InMail", "m", false, QStringLiteral("Work/Mail"));
    add("InShop", "s", false, QStringLiteral("Workshop"));
    load();
    // No folder was created explicitly; these come from the accounts' own paths.
    EXPECT_EQ(model->folders(), (QStringList{"Work", "Work/Mail", "Workshop"}));

    model->createFolder(QStringLiteral(" Team / API "));
    settle();
    // Creating one folder leaves the complete known set in the store, including the folders known
    // so far only through accounts.
    EXPECT_EQ(metadataStore->loadFolders(), (QStringList{"Team/API", "Work", "Work/Mail", "Workshop"}));
    const int writesBefore = writeCalls();
    // Neither call may cause a write: the first folder already exists, and the second path
    // normalises to nothing.
    model->createFolder(QStringLiteral("Team/API"));
    model->createFolder(QStringLiteral(" / "));
    settle();
    EXPECT_EQ(writeCalls(), writesBefore);

    // Deletes the folder, its subfolder Work/Mail and the accounts in both. Workshop shares the
    // leading letters but is a different segment, so it and InShop stay.
    model->deleteFolder(QStringLiteral("Work"));
    EXPECT_EQ(model->folders(), (QStringList{"Team/API", "Workshop"}));
    EXPECT_EQ(issuers(model->accounts()), QStringList{"InShop"});
    settle();
    EXPECT_EQ(storedOrder(), QStringList{"InShop"});

    const QUuid shop = listed("InShop").id;
    const int beforeSame = writeCalls();
    model->moveAccountToFolder(shop, QStringLiteral(" Workshop "));
    settle();
    EXPECT_EQ(writeCalls(), beforeSame) << "the same folder with blanks around it changes nothing";
    // Taking the last account out of Workshop must not remove the folder, which stays known while
    // empty.
    model->moveAccountToFolder(shop, std::nullopt);
    settle();
    EXPECT_EQ(model->folders(), (QStringList{"Team/API", "Workshop"}));
    EXPECT_EQ(metadataStore->loadMetadata().front().folderPath, std::nullopt);
}

TEST_F(AccountListViewModelTest, FavouriteEditAndCounterChangesSurviveTheNextLoad)
{
    Account plain = add("Plain", "p");
    Account counter = testing::makeAccount("Counter", "c", kSeed);
    counter.type = OTPType::hotp;
    repository->addAccount(counter);
    load();
    EXPECT_EQ(model->codes().value(counter.id), QStringLiteral("755224")) << "HOTP at counter 0, not a TOTP";
    // A counter-based code has no period that runs out, so its remaining time is 0.
    EXPECT_DOUBLE_EQ(model->remainings().value(counter.id), 0.0);

    model->nextCode(counter.id);
    EXPECT_EQ(model->codes().value(counter.id), QStringLiteral("287082"));
    model->toggleFavorite(plain.id);
    EXPECT_EQ(issuers(model->accounts()).front(), QStringLiteral("Plain"));
    // An id that matches no account must be ignored; the later checks still find just the two
    // accounts.
    model->toggleFavorite(QUuid::createUuid());

    // Fetched again after the toggle so that the copy carries the favourite flag. Editing the
    // earlier copy in plain would write isFavorite back as false.
    Account edited = listed("Plain");
    edited.secret = "another secret 12345";
    edited.label = QStringLiteral("renamed");
    model->updateAccount(edited);
    settle();

    // A new repository and model share only the stores, settings, identity and notification center
    // with the old pair, so the edited values seen below must have been stored and not merely kept
    // in the first model's memory.
    auto freshRepository = makeRepository();
    AccountListViewModel fresh(*freshRepository,
                               {defaults, identity, &center, std::chrono::milliseconds(0), [this] { return clock; }});
    fresh.reload();
    settle();
    ASSERT_EQ(fresh.accounts().size(), 2);
    EXPECT_TRUE(fresh.accounts().front().isFavorite);
    EXPECT_EQ(fresh.accounts().front().label, QStringLiteral("renamed"));
    EXPECT_EQ(fresh.accounts().front().secret, QByteArray("another secret 12345"));
    EXPECT_EQ(fresh.accounts().back().counter, 1u);
    EXPECT_EQ(fresh.codes().value(counter.id), QStringLiteral("287082"));
}

TEST_F(AccountListViewModelTest, AFailedLoadKeepsTheListsAndReportsByTheSyncSwitch)
{
    add("Kept", "k");
    load();
    // The fault stays in place until clearFaults(), so the next two loads both fail. The account
    // loaded before must stay listed, since a failed read does not mean the accounts are gone.
    fail(KeychainOperation::copyMatching, Copy::deviceOnly, errSecInteractionNotAllowed);
    load();
    EXPECT_EQ(issuers(model->accounts()), QStringList{"Kept"});
    ASSERT_TRUE(model->loadError().has_value());
    EXPECT_FALSE(model->loadError()->isEmpty());
    EXPECT_EQ(model->syncStatus(), SyncStatus::offline);

    // The same failure now reports error instead of offline, because sync is switched on and an
    // identity is signed in. The existing model has to notice both changes at its next load.
    defaults->setValue(QString::fromLatin1(KeychainSyncSettings::defaultsKey), true);
    identity->signIn("someone");
    load();
    EXPECT_EQ(model->syncStatus(), SyncStatus::error);
    keychain->clearFaults();
    load();
    EXPECT_EQ(model->syncStatus(), SyncStatus::synced);
    EXPECT_FALSE(model->loadError().has_value());
}

TEST_F(AccountListViewModelTest, AnIdentityChangeIsAnnouncedOnceWithTheRecoveryCounts)
{
    add("One", "1");
    const Account lost = add("Two", "2");
    add("Three", "3");
    identity->signIn("first");
    // Records "first" as the known identity, which gives the later check something to compare
    // "second" with.
    CloudIdentityMonitor(defaults, identity).checkForIdentityChange(); // an earlier launch's record
    identity->signIn("second");
    // Three records remain but only two have a secret, hence 2 of 3 recovered and 1 not in the
    // message.
    store->deleteSecret(lost.id);

    // The spy must exist before the load, or the announcement would be missed. The extra settle()
    // gives a repeated announcement the chance to show up in the count.
    QSignalSpy alerts(model.get(), &AccountListViewModel::identityChangeAlertChanged);
    load();
    settle();
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_TRUE(model->showIdentityChangeAlert());
    EXPECT_EQ(model->identityChangeMessage(),
              QStringLiteral("Your sync account has changed. 2 of 3 accounts were recovered. 1 accounts could not "
                             "be recovered and will need to be re-added."));
    model->dismissIdentityChangeAlert();
    load();
    EXPECT_FALSE(model->showIdentityChangeAlert()) << "the same identity is not announced again";
}

TEST_F(AccountListViewModelTest, TimerStartsOnceAndAccountsDidChangeReloads)
{
    model->startTimer();
    // A second start or stop must do no harm, and one stop has to be enough after two starts.
    model->startTimer();
    EXPECT_TRUE(model->isTimerRunning());
    model->stopTimer();
    model->stopTimer();
    EXPECT_FALSE(model->isTimerRunning());

    add("Imported", "i");
    // There is no load() here: the repository and the model share center, and the posted change
    // alone has to bring the new account in.
    repository->postAccountsDidChange();
    settle();
    EXPECT_EQ(issuers(model->accounts()), QStringList{"Imported"});
}

} // namespace
} // namespace kestrow::accounts
