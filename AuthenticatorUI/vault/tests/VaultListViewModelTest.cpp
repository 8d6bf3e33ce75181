// The vault list model over a real repository on an in-memory keychain: what it lists, how it
// searches and arranges, and that its writes keep what another writer stored meanwhile.
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;
using design::BrowseSortOrder;
using design::SyncStatus;
using ::testing::ElementsAre;
using Row = VaultListViewModel::FolderTreeRow;
using Move = VaultItemMoveDirection;

namespace {

class VaultListViewModelTest : public VaultRepositoryFixture {
protected:
    bool syncAvailable = false;
    std::unique_ptr<VaultListViewModel> model = makeModel();

    std::unique_ptr<VaultListViewModel> makeModel()
    {
        return std::make_unique<VaultListViewModel>(*repository, &center, nullptr, [this] { return syncAvailable; });
    }

    // Lets the queued work of the model run (its writes and the reloads their notices cause).
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    QUuid addPassword(const QString& name, std::optional<QString> folder = std::nullopt, bool favorite = false)
    {
        PasswordItem item = makePassword(name, "s3cret-" + name.toUtf8(), std::move(folder));
        item.isFavorite = favorite;
        item.isCliEnabled = false;
        repository->addPassword(item);
        return item.id;
    }

    // The whole stored state as a fresh reader of the keychain sees it.
    std::unique_ptr<VaultRepository> storedState()
    {
        auto reader = makeRepository();
        reader->loadVaultState();
        return reader;
    }

    static QStringList ids(const QList<Row>& rows)
    {
        QStringList result;
        for (const Row& row : rows)
            result.append(row.id);
        return result;
    }
};

TEST(VaultFolderPathNormalForm, PathsAndListsNormaliseByOneRule)
{
    struct Case {
        std::optional<QString> path;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral(" Team / API "), QStringLiteral("Team/API")},
        {QStringLiteral("/Team//API/"), QStringLiteral("Team/API")},
        {QStringLiteral("Team/ API x"), QStringLiteral("Team/API x")},
        {QStringLiteral("\nTeam\n/API"), QStringLiteral("Team/API")},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("/"), std::nullopt},
        {QStringLiteral(" / / "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VaultListViewModel::normalizeFolderPath(c.path), c.expected)
            << c.path.value_or("<none>").toStdString();
        EXPECT_EQ(normalizeVaultFolderPath(c.path), c.expected);
    }
    EXPECT_EQ(VaultListViewModel::normalizeFolderList({"b", " a", "A/x", "a", "", "b "}),
              (QStringList{"a", "A/x", "b"}));
}

TEST_F(VaultListViewModelTest, ANewModelIsEmptyUntilItLoads)
{
    addPassword("GitHub");
    EXPECT_TRUE(model->isEmpty());
    EXPECT_EQ(model->totalItemCount(), 0);
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(model->syncStatus(), SyncStatus::offline);
    EXPECT_FALSE(model->loadError());
    model->loadItems();
    EXPECT_EQ(model->totalItemCount(), 1);
    EXPECT_EQ(namesOf(model->passwords()), QStringList{"GitHub"});
}

TEST_F(VaultListViewModelTest, SyncStatusFollowsTheLoadAndFailuresKeepTheLastGoodState)
{
    addPassword("GitHub");
    struct Case {
        bool sync;
        bool fails;
        SyncStatus during;
        SyncStatus after;
    };
    const Case cases[] = {
        {false, false, SyncStatus::offline, SyncStatus::offline},
        {false, true, SyncStatus::offline, SyncStatus::offline},
        {true, false, SyncStatus::syncing, SyncStatus::synced},
        {true, true, SyncStatus::syncing, SyncStatus::error},
    };
    for (const Case& c : cases) {
        model->loadItems();
        ASSERT_EQ(model->totalItemCount(), 1);
        syncAvailable = c.sync;
        QList<SyncStatus> seen;
        const auto connection = QObject::connect(model.get(), &VaultListViewModel::changed, [&] {
            if (model->isLoading())
                seen.append(model->syncStatus());
        });
        if (c.fails)
            keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection,
                             errSecInteractionNotAllowed);
        model->loadItems();
        keychain->clearFaults();
        QObject::disconnect(connection);
        EXPECT_THAT(seen, ElementsAre(c.during));
        EXPECT_EQ(model->syncStatus(), c.after);
        EXPECT_FALSE(model->isLoading());
        EXPECT_EQ(model->loadError().has_value(), c.fails);
        EXPECT_EQ(model->totalItemCount(), 1) << "a failed load keeps what was listed";
    }
    model->loadItems();
    EXPECT_FALSE(model->loadError()) << "a good load clears the failure";
}

TEST_F(VaultListViewModelTest, NoticesReloadLaterAndOtherProcessesBurstsReloadOnce)
{
    model->loadItems();
    const int before = model->loadCount();
    center.post(kPasswords);
    center.post(kFolders);
    EXPECT_EQ(model->loadCount(), before) << "never inside the posting call";
    settle();
    EXPECT_EQ(model->loadCount(), before + 2);

    VaultExternalChangeNotifier notifier(std::make_shared<DistributedNotificationCenter>());
    VaultListViewModel watching(*repository, nullptr, &notifier, {});
    for (int i = 0; i < 3; ++i)
        Q_EMIT notifier.externalChange(DistributedNotification{});
    settle();
    EXPECT_EQ(watching.loadCount(), 1);
    Q_EMIT notifier.externalChange(DistributedNotification{});
    settle();
    EXPECT_EQ(watching.loadCount(), 2);
}

TEST_F(VaultListViewModelTest, SearchLooksOnlyAtEachKindsOwnFields)
{
    PasswordItem password = makePassword("Mail", "p");
    password.username = QStringLiteral("alice");
    password.website = QStringLiteral("https://mail.example.com");
    password.notes = QStringLiteral("zebra");
    repository->addPassword(password);
    APIKeyItem apiKey = makeAPIKey("Stripe", "k");
    apiKey.website = QStringLiteral("https://dashboard.stripe.com");
    apiKey.notes = QStringLiteral("zebra");
    repository->addAPIKey(apiKey);
    CertificateItem certificate = makeCertificate("Edge", "c", std::nullopt);
    certificate.issuer = QStringLiteral("Let's Encrypt R3");
    certificate.subject = QStringLiteral("CN=edge.example.net");
    repository->addCertificate(certificate);
    repository->addNote(makeNote("Café wifi", "zebra"));
    SSHKeyItem sshKey = makeSSHKey("Deploy", "private");
    sshKey.comment = QStringLiteral("ci@build");
    sshKey.fingerprint = QStringLiteral("SHA256:q1w2e3");
    repository->addSSHKey(sshKey);
    model->loadItems();

    struct Case {
        const char* search;
        QStringList expected; // kind:name
    };
    const Case cases[] = {
        {"", {"p:Mail", "a:Stripe", "c:Edge", "n:Café wifi", "s:Deploy"}},
        {"ALICE", {"p:Mail"}},
        {"mail.example", {"p:Mail"}},
        {"dashboard", {"a:Stripe"}},
        {"encrypt", {"c:Edge"}},
        {"edge.example", {"c:Edge"}},
        {"CAFÉ", {"n:Café wifi"}},
        {"cafe", {}},
        {"ci@", {"s:Deploy"}},
        {"q1w2", {"s:Deploy"}},
        {"zebra", {}},                    // notes and note contents are not searched
        {"AAAAC3", {}},                   // nor the public key
        {" ", {"c:Edge", "n:Café wifi"}}, // a space is a search of its own
    };
    for (const Case& c : cases) {
        model->setSearchText(QString::fromUtf8(c.search));
        QStringList found;
        for (const auto& r : model->filteredPasswords())
            found.append("p:" + r.name);
        for (const auto& r : model->filteredAPIKeys())
            found.append("a:" + r.name);
        for (const auto& r : model->filteredCertificates())
            found.append("c:" + r.name);
        for (const auto& r : model->filteredNotes())
            found.append("n:" + r.title);
        for (const auto& r : model->filteredSSHKeys())
            found.append("s:" + r.name);
        EXPECT_EQ(found, c.expected) << "search '" << c.search << "'";
        // The tree's search finds the same items.
        QStringList inTree;
        for (const auto& item : model->filteredFolderItems())
            inTree.append(QString(QChar("pacns"[static_cast<int>(item.itemType())])) + ":" + item.name());
        EXPECT_EQ(inTree, c.expected) << "tree search '" << c.search << "'";
    }
}

TEST_F(VaultListViewModelTest, SearchAndNameOrderFollowAnotherWritersRenameAndTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    addPassword("Zebra");
    addPassword("\u00c4pple");
    PasswordItem mango = makePassword("Mango", "s3cret-mango");
    mango.username = QStringLiteral("fruit");
    mango.website.reset();
    repository->addPassword(mango);
    model->loadItems();
    const auto names = [&] {
        QStringList result;
        for (const Row& row : model->folderTreeRows(VaultItemType::password, true, false, BrowseSortOrder::name))
            for (const Row& child : *row.children)
                result.append(child.item()->name());
        return result;
    };
    model->setSearchText(QStringLiteral("ANGO"));
    EXPECT_EQ(names(), QStringList{"Mango"});
    model->setSearchText(QString());
    EXPECT_EQ(names(), (QStringList{"\u00c4pple", "Mango", "Zebra"}));

    // Another writer renames an item: the next load searches and sorts by the new name.
    mango.name = QStringLiteral("Banana");
    makeRepository()->updatePassword(mango);
    model->loadItems();
    model->setSearchText(QStringLiteral("ango"));
    EXPECT_EQ(names(), QStringList{});
    model->setSearchText(QStringLiteral("nan"));
    EXPECT_EQ(names(), QStringList{"Banana"});

    // Swedish sorts "\u00e4" after "z".
    model->setSearchText(QString());
    EXPECT_EQ(names(), (QStringList{"\u00c4pple", "Banana", "Zebra"}));
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(names(), (QStringList{"Banana", "Zebra", "\u00c4pple"}));
    QLocale::setDefault(saved);
}

TEST_F(VaultListViewModelTest, TheTreePutsWorkspacesFirstAndUnfiledLast)
{
    for (const char* folder :
         {"beta", "Alpha", "workspaces", "Workspaces", "Zeta/Workspaces", "Zeta/Alpha", "Clients/Acme"})
        repository->createFolder(QString::fromLatin1(folder), VaultItemType::password);
    const QUuid acme = addPassword("Acme portal", QStringLiteral("Clients//Acme/"));
    const QUuid loose = addPassword("Loose", QStringLiteral("/"));
    const QUuid none = addPassword("Nowhere");
    model->loadItems();

    const QList<Row> rows = model->folderTreeRows(VaultItemType::password, true, false, BrowseSortOrder::name);
    EXPECT_EQ(ids(rows), (QStringList{"folder:Workspaces", "folder:Alpha", "folder:beta", "folder:Clients",
                                      "folder:workspaces", "folder:Zeta", VaultListViewModel::kUnfiledRowId}));
    const Row& zeta = rows[5];
    EXPECT_EQ(ids(*zeta.children), (QStringList{"folder:Zeta/Alpha", "folder:Zeta/Workspaces"}));
    const Row& clients = rows[3];
    ASSERT_EQ(clients.children->size(), 1);
    const Row& acmeRow = clients.children->first();
    EXPECT_EQ(acmeRow.id, "folder:Clients/Acme");
    EXPECT_EQ(acmeRow.folder()->itemCount, 1);
    EXPECT_EQ(clients.folder()->itemCount, 1);
    EXPECT_EQ(ids(*acmeRow.children), QStringList{"item:" + acme.toString(QUuid::WithoutBraces).toUpper()});
    const Row& unfiled = rows.last();
    EXPECT_EQ(unfiled.folder()->name, "Unfiled");
    EXPECT_FALSE(unfiled.folder()->fullPath);
    EXPECT_EQ(unfiled.folder()->itemCount, 2);
    EXPECT_EQ(ids(*unfiled.children), (QStringList{"item:" + loose.toString(QUuid::WithoutBraces).toUpper(),
                                                   "item:" + none.toString(QUuid::WithoutBraces).toUpper()}));

    // Favourites only: the empty folders go, the Unfiled bucket goes with its last item.
    EXPECT_TRUE(model->folderTreeRows(VaultItemType::password, true, true, BrowseSortOrder::name).isEmpty());
    EXPECT_EQ(ids(model->folderTreeRows(VaultItemType::password, false, false, BrowseSortOrder::name)),
              (QStringList{"folder:Clients", VaultListViewModel::kUnfiledRowId}));
}

TEST_F(VaultListViewModelTest, SearchRowsFlattenOnlyFoldersWithMatches)
{
    repository->createFolder(QStringLiteral("C"), VaultItemType::password);
    addPassword("match one", QStringLiteral("A/B"));
    addPassword("other", QStringLiteral("A"));
    addPassword("match two");
    model->loadItems();
    model->setSearchText(QStringLiteral("match"));
    QStringList flat;
    for (const auto& row : model->searchPresentationRows(VaultItemType::password, false, BrowseSortOrder::name)) {
        const QString label = row.row.folder() ? row.row.id : "item " + row.row.item()->name();
        flat.append(QString::number(row.depth) + " " + label);
    }
    EXPECT_EQ(flat, (QStringList{"0 folder:A", "1 folder:A/B", "2 item match one", "1 item match two"}));
    // The tree itself keeps every folder while searching.
    EXPECT_EQ(ids(model->folderTreeRows(VaultItemType::password, true, false, BrowseSortOrder::name)),
              (QStringList{"folder:A", "folder:C", VaultListViewModel::kUnfiledRowId}));
}

TEST_F(VaultListViewModelTest, TreeAndSearchRowsReferToTheLoadedRecordsUntilTheNextLoad)
{
    addPassword("GitHub", QStringLiteral("Work"));
    addPassword("Mail");
    model->loadItems();
    const auto recordOf = [](const Row& row) { return row.item()->recordIf<PasswordMetadata>(); };
    const Row github = model->folderTreeRows(std::nullopt, true, false, BrowseSortOrder::name)[0].children->at(0);
    const auto* loaded = recordOf(github);
    model->setSearchText(QStringLiteral("git"));
    const QList<VaultListViewModel::SearchPresentationRow> found =
        model->searchPresentationRows(std::nullopt, false, BrowseSortOrder::name);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(recordOf(found[1].row), loaded) << "a keystroke copies no record";
    EXPECT_EQ(model->item(github.item()->id())->recordIf<PasswordMetadata>(),
              model->item(github.item()->id())->recordIf<PasswordMetadata>())
        << "nor does a lookup by id";

    // Another writer renames the item: the next load shows the new record, not the old one.
    PasswordMetadata renamed = repository->passwords()[0];
    PasswordItem item = repository->loadPassword(renamed);
    item.name = QStringLiteral("GitLab");
    repository->updatePassword(item);
    model->loadItems();
    const QList<VaultListViewModel::SearchPresentationRow> after =
        model->searchPresentationRows(std::nullopt, false, BrowseSortOrder::name);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[1].row.item()->name(), "GitLab");
}

TEST_F(VaultListViewModelTest, SortOrdersAndTheItemsOfAFolder)
{
    const QUuid ten = addPassword("Folder 10", QStringLiteral("A"));
    advance(60);
    const QUuid two = addPassword("Folder 2", QStringLiteral("A/B"));
    addPassword("Elsewhere", QStringLiteral("AB"));
    model->loadItems();
    const auto names = [](const QList<VaultListViewModel::FolderItem>& items) {
        QStringList result;
        for (const auto& item : items)
            result.append(item.name());
        return result;
    };
    const auto items = model->folderItems(VaultItemType::password);
    EXPECT_EQ(names(VaultListViewModel::sortedFolderItems(items, BrowseSortOrder::name)),
              (QStringList{"Elsewhere", "Folder 10", "Folder 2"}));
    // Equal dates keep the model order.
    EXPECT_EQ(names(VaultListViewModel::sortedFolderItems(items, BrowseSortOrder::recent)),
              (QStringList{"Elsewhere", "Folder 2", "Folder 10"}));
    model->setSearchText(QStringLiteral("nothing matches"));
    const auto inA = model->itemsInFolder(QStringLiteral(" A "));
    ASSERT_EQ(inA.size(), 2);
    EXPECT_EQ(inA[0].id(), ten);
    EXPECT_EQ(inA[1].id(), two);
}

TEST_F(VaultListViewModelTest, FolderQueriesForTheMenus)
{
    for (const char* folder : {"Team/API/prod", "Ops", "Teamwork"})
        repository->createFolder(QString::fromLatin1(folder), VaultItemType::password);
    const QUuid id = addPassword("Item", QStringLiteral("Only/Here"));
    model->loadItems();
    EXPECT_EQ(model->folderPathsWithAncestors(VaultItemType::password),
              (QStringList{"Only", "Only/Here", "Ops", "Team", "Team/API", "Team/API/prod", "Teamwork"}));
    EXPECT_EQ(model->folderDestinations(QStringLiteral("Team"), VaultItemType::password),
              (QStringList{"Only", "Only/Here", "Ops", "Teamwork"}));
    EXPECT_EQ(VaultListViewModel::parentFolderPath(QStringLiteral("Team/API/prod")), QStringLiteral("Team/API"));
    EXPECT_FALSE(VaultListViewModel::parentFolderPath(QStringLiteral("Team")));
    EXPECT_FALSE(VaultListViewModel::parentFolderPath(QString()));
    EXPECT_TRUE(model->hasSubfolders(QStringLiteral("Team"), VaultItemType::password));
    EXPECT_FALSE(model->hasSubfolders(QStringLiteral("Ops"), VaultItemType::password));
    EXPECT_EQ(model->moveFolderOptions(id).size(), 7);
    EXPECT_TRUE(model->moveFolderOptions(QUuid::createUuid()).isEmpty());
    EXPECT_TRUE(model->itemFolderHasSubfolders(QStringLiteral("Team"), id));
}

TEST_F(VaultListViewModelTest, ItemsMoveOnlyAmongTheirSiblingsAndTheOrderIsStored)
{
    struct Case {
        const char* item;
        Move direction;
        QStringList expected;
    };
    // A, C and D share folder x; B is alone in y.
    const Case cases[] = {
        {"D", Move::up, {"A", "B", "D", "C"}},       {"D", Move::toTop, {"D", "A", "B", "C"}},
        {"A", Move::toBottom, {"B", "C", "D", "A"}}, {"A", Move::down, {"B", "C", "A", "D"}},
        {"B", Move::down, {"A", "B", "C", "D"}},     {"A", Move::up, {"A", "B", "C", "D"}},
        {"D", Move::toBottom, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        repository->deleteAllItems();
        QHash<QString, QUuid> idOf;
        idOf["A"] = addPassword("A", QStringLiteral("x"));
        idOf["B"] = addPassword("B", QStringLiteral("y"));
        idOf["C"] = addPassword("C", QStringLiteral("x/"));
        idOf["D"] = addPassword("D", QStringLiteral(" x"));
        model->loadItems();
        model->moveItem(idOf[c.item], c.direction);
        EXPECT_EQ(namesOf(model->passwords()), c.expected) << c.item;
        // Kept across a reload, and read so by another window on the same vault.
        model->loadItems();
        EXPECT_EQ(namesOf(model->passwords()), c.expected) << c.item << " after a reload";
        auto otherVault = makeRepository();
        VaultListViewModel other(*otherVault, nullptr, nullptr, {});
        other.loadItems();
        EXPECT_EQ(namesOf(other.passwords()), c.expected) << c.item << " as another window reads it";
    }

    // An item added after the order was stored comes after the ordered ones; its own order is
    // the name order it was stored in.
    repository->deleteAllItems();
    const QUuid b = addPassword("B");
    addPassword("A");
    model->loadItems();
    model->moveItem(b, Move::toTop);
    addPassword("C");
    addPassword("0");
    model->loadItems();
    EXPECT_EQ(namesOf(model->passwords()), (QStringList{"B", "A", "0", "C"}));

    // Favourites first, and never across the favourite line; no move while searching.
    repository->deleteAllItems();
    const QUuid plain = addPassword("plain");
    const QUuid star = addPassword("star", std::nullopt, true);
    model->loadItems();
    EXPECT_FALSE(model->canMoveItemUp(star));
    EXPECT_FALSE(model->canMoveItemUp(plain));
    EXPECT_FALSE(model->canMoveItemDown(star));
    model->setSearchText(QStringLiteral(" "));
    EXPECT_FALSE(model->canMoveItemDown(plain));
    EXPECT_FALSE(model->canMoveItemUp(QUuid::createUuid()));
}

TEST_F(VaultListViewModelTest, FolderChangesShowAtOnceAndAreStored)
{
    for (const char* folder : {"Team", "Team/API", "Other"})
        repository->createFolder(QString::fromLatin1(folder), VaultItemType::password);
    repository->createFolder(QStringLiteral("Team/API"), VaultItemType::apiKey);
    const QUuid inApi = addPassword("in api", QStringLiteral(" Team / API "));
    APIKeyItem key = makeAPIKey("key", "k", QStringLiteral("Team/API"));
    repository->addAPIKey(key);
    model->loadItems();

    model->moveFolder(QStringLiteral("Team"), QStringLiteral("Team/Sub"), VaultItemType::password);
    EXPECT_EQ(model->folders().value(VaultItemType::password), (QStringList{"Other", "Team", "Team/API"}));
    model->moveFolder(QStringLiteral("Team"), QStringLiteral("Group"), VaultItemType::password);
    EXPECT_EQ(model->folders().value(VaultItemType::password), (QStringList{"Group", "Group/API", "Other"}));
    EXPECT_EQ(model->item(inApi)->folderPath(), QStringLiteral("Group/API"));
    settle();
    auto stored = storedState();
    EXPECT_EQ(stored->folders().value(VaultItemType::password), (QStringList{"Group", "Group/API", "Other"}));
    EXPECT_EQ(stored->passwords().first().folderPath, QStringLiteral("Group/API"));
    EXPECT_EQ(stored->apiKeys().first().folderPath, QStringLiteral("Team/API")) << "other kinds stay";

    model->moveFolderToParent(QStringLiteral("Group/API"), std::nullopt, VaultItemType::password);
    settle();
    EXPECT_EQ(storedState()->passwords().first().folderPath, QStringLiteral("API"));

    model->createFolder(QStringLiteral("New/One"), VaultItemType::password);
    EXPECT_TRUE(model->folders().value(VaultItemType::password).contains("New/One"));
    settle();
    EXPECT_TRUE(storedState()->folders().value(VaultItemType::password).contains("New/One"));

    model->deleteFolder(QStringLiteral("API"), VaultItemType::password);
    EXPECT_EQ(model->passwords().size(), 0);
    settle();
    EXPECT_TRUE(waitUntil([&] { return storedState()->passwords().isEmpty(); }));
    EXPECT_EQ(storedState()->apiKeys().size(), 1);
}

TEST_F(VaultListViewModelTest, WritesKeepWhatAnotherWriterStoredMeanwhile)
{
    repository->createFolder(QStringLiteral("Team"), VaultItemType::password);
    const QUuid first = addPassword("first", QStringLiteral("Team"));
    const QUuid second = addPassword("second", QStringLiteral("Team"));
    const QUuid third = addPassword("third");
    const QUuid fourth = addPassword("fourth");
    model->loadItems();

    // Another process, with its own lists, changes the vault after the window last loaded; its
    // notice has not arrived yet.
    VaultChangeNotificationCenter otherCenter;
    VaultRepository::Collaborators elsewhere = collaborators();
    elsewhere.notificationCenter = &otherCenter;
    elsewhere.postExternalChange = {};
    auto other = std::make_unique<VaultRepository>(elsewhere);
    other->loadVaultState();
    advance(5);
    other->addPassword(makePassword("added elsewhere", "x", QStringLiteral("Team")));
    other->enableCLIAccess({third});
    ASSERT_FALSE(model->item(third)->isCliEnabled());

    // The window works from its older copy, without reloading in between.
    model->moveItemToFolder(third, QStringLiteral("Inbox"));
    model->toggleFavorite(first);
    model->moveFolder(QStringLiteral("Team"), QStringLiteral("Crew"), VaultItemType::password);
    settle();

    // And once more for the order, which is stored at once.
    other->reload();
    other->addPassword(makePassword("added later", "x"));
    other->enableCLIAccess({fourth});
    ASSERT_FALSE(model->item(fourth)->isCliEnabled());
    model->moveItem(second, Move::toTop);
    settle();

    auto stored = storedState();
    QHash<QString, PasswordMetadata> byName;
    for (const auto& record : stored->passwords())
        byName.insert(record.name, record);
    ASSERT_TRUE(byName.contains("added elsewhere"));
    ASSERT_TRUE(byName.contains("added later"));
    EXPECT_EQ(byName["added elsewhere"].folderPath, QStringLiteral("Crew"));
    EXPECT_TRUE(byName["third"].isCliEnabled);
    EXPECT_EQ(byName["third"].folderPath, QStringLiteral("Inbox"));
    EXPECT_TRUE(byName["fourth"].isCliEnabled);
    EXPECT_TRUE(byName["first"].isFavorite);
    EXPECT_EQ(byName["second"].folderPath, QStringLiteral("Crew"));
    EXPECT_FALSE(stored->folders().value(VaultItemType::password).contains("Team"));
    EXPECT_EQ(stored->passwords().size(), 6);
    EXPECT_EQ(model->passwords().size(), 6) << "the window reloaded the stored state";
}

TEST_F(VaultListViewModelTest, EachArrangingWriteRereadsTheStoredRecords)
{
    repository->createFolder(QStringLiteral("Team"), VaultItemType::password);
    const QUuid a = addPassword("a", QStringLiteral("Team"));
    const QUuid b = addPassword("b", QStringLiteral("Team"));
    repository->loadVaultState();
    struct Case {
        const char* operation;
        std::function<void(VaultRepository&)> run;
    };
    const Case cases[] = {
        {"order", [&](VaultRepository& r) { r.moveItemAmongSiblings(b, Move::up); }},
        {"item folder", [&](VaultRepository& r) { r.moveItemToFolder(a, QStringLiteral("Inbox")); }},
        {"folder",
         [&](VaultRepository& r) {
             r.moveFolder(QStringLiteral("Team"), QStringLiteral("Crew"), VaultItemType::password);
         }},
    };
    for (const Case& c : cases) {
        // Another writer stores a new item and a flag this repository has not read.
        auto other = makeRepository();
        other->loadVaultState();
        advance(1);
        PasswordItem added = makePassword(QStringLiteral("added before ") + c.operation, "x", QStringLiteral("Team"));
        added.isCliEnabled = false;
        other->addPassword(added);
        other->enableCLIAccess({a, b});
        c.run(*repository);
        auto stored = storedState();
        int enabled = 0;
        bool found = false;
        for (const auto& record : stored->passwords()) {
            enabled += (record.id == a || record.id == b) && record.isCliEnabled;
            found = found || record.id == added.id;
        }
        EXPECT_TRUE(found) << c.operation;
        EXPECT_EQ(enabled, 2) << c.operation;
        other->disableCLIAccess({a, b});
        repository->loadVaultState();
    }
}

TEST_F(VaultListViewModelTest, AFolderMoveThatCannotStoreItsFoldersLeavesTheItemsWhereTheyWere)
{
    repository->createFolder(QStringLiteral("Team"), VaultItemType::password);
    const QUuid id = addPassword("item", QStringLiteral("Team"));
    model->loadItems();
    const auto foldersBlob = [](const KeychainQuery& query) {
        return query.account && query.account->contains(QLatin1String(VaultMetadataStore::kFoldersKey));
    };
    keychain->injectFault({KeychainOperation::update, foldersBlob, errSecInteractionNotAllowed, -1});
    keychain->injectFault({KeychainOperation::add, foldersBlob, errSecInteractionNotAllowed, -1});
    model->moveFolder(QStringLiteral("Team"), QStringLiteral("Crew"), VaultItemType::password);
    settle();
    keychain->clearFaults();
    EXPECT_TRUE(model->loadError());
    auto stored = storedState();
    EXPECT_EQ(stored->passwords().first().folderPath, QStringLiteral("Team"));
    EXPECT_EQ(stored->folders().value(VaultItemType::password), QStringList{"Team"});
    EXPECT_EQ(model->item(id)->folderPath(), QStringLiteral("Team"));
}

TEST_F(VaultListViewModelTest, AFailedDeleteLeavesTheItemListedWithItsError)
{
    const QUuid id = addPassword("keep me");
    model->loadItems();
    keychain->injectFault({KeychainOperation::update, nullptr, errSecInteractionNotAllowed, -1});
    keychain->injectFault({KeychainOperation::add, nullptr, errSecInteractionNotAllowed, -1});
    model->deleteItem(id);
    settle();
    keychain->clearFaults();
    ASSERT_TRUE(model->loadError());
    EXPECT_FALSE(model->loadError()->isEmpty());
    EXPECT_TRUE(model->item(id));
    EXPECT_EQ(storedState()->passwords().size(), 1);
}

TEST_F(VaultListViewModelTest, AFailedFavouriteToggleOrMoveShowsItsErrorAndTheStoredState)
{
    const QUuid id = addPassword("item", QStringLiteral("Here"));
    model->loadItems();
    keychain->injectFault({KeychainOperation::update, nullptr, errSecInteractionNotAllowed, -1});
    keychain->injectFault({KeychainOperation::add, nullptr, errSecInteractionNotAllowed, -1});
    model->moveItemToFolder(id, QStringLiteral("There"));
    EXPECT_EQ(model->item(id)->folderPath(), QStringLiteral("There")) << "shown at once";
    settle();
    EXPECT_EQ(model->item(id)->folderPath(), QStringLiteral("Here")) << "back to what is stored";
    ASSERT_TRUE(model->loadError());
    model->loadItems();
    model->toggleFavorite(id);
    settle();
    EXPECT_TRUE(model->loadError());
    EXPECT_FALSE(model->item(id)->isFavorite());
}

TEST_F(VaultListViewModelTest, OpeningManyItemsToTheCommandLineAsksFirst)
{
    repository->createFolder(QStringLiteral("Work"), VaultItemType::password);
    const QUuid a = addPassword("a", QStringLiteral("Work"));
    const QUuid b = addPassword("b", QStringLiteral("Work/Sub"));
    const QUuid c = addPassword("c", QStringLiteral("Workspace"));
    model->loadItems();
    QList<int> asked;
    bool answer = false;
    model->setBulkCLIAccessAuthorizer([&](int count, std::function<void(bool)> done) {
        asked.append(count);
        done(answer);
    });

    model->enableCLIAccessForSelection({a, b});
    model->enableCLIAccessForFolder(QStringLiteral("Work"), std::nullopt);
    settle();
    EXPECT_THAT(asked, ElementsAre(2, 2));
    EXPECT_FALSE(storedState()->passwords()[0].isCliEnabled) << "refused: nothing changes";

    answer = true;
    model->enableCLIAccessForFolder(QStringLiteral(" Work /"), std::nullopt);
    settle();
    auto stored = storedState();
    EXPECT_TRUE(stored->passwords()[0].isCliEnabled);
    EXPECT_TRUE(stored->passwords()[1].isCliEnabled);
    EXPECT_FALSE(stored->passwords()[2].isCliEnabled) << "Workspace is not inside Work";

    // One item is its own switch; switching off never asks.
    asked.clear();
    model->enableCLIAccessForSelection({c});
    model->disableCLIAccessForFolder(QStringLiteral("Work"), std::nullopt);
    settle();
    EXPECT_TRUE(asked.isEmpty());
    stored = storedState();
    EXPECT_FALSE(stored->passwords()[0].isCliEnabled);
    EXPECT_TRUE(stored->passwords()[2].isCliEnabled);
}

TEST_F(VaultListViewModelTest, ItemReferencesEncodeNameAndFolder)
{
    struct Case {
        const char* name;
        std::optional<QString> folder;
        const char* expected;
    };
    const Case cases[] = {
        {"GitHub", std::nullopt, "kestrow://password/GitHub/password"},
        {"My Mail", QStringLiteral("Team/API"), "kestrow://password/My%20Mail/password?folder=Team%2FAPI"},
        {"a-b.c_d~e", QStringLiteral("   "), "kestrow://password/a-b.c_d~e/password"},
        {"Zürich", QStringLiteral("Ops"), "kestrow://password/Z%C3%BCrich/password?folder=Ops"},
        // The folder as the reader takes it: trimmed, around each "/" too.
        {"x", QStringLiteral(" Team / Ops \n"), "kestrow://password/x/password?folder=Team%2FOps"},
    };
    for (const Case& c : cases) {
        PasswordMetadata record;
        record.name = QString::fromUtf8(c.name);
        record.folderPath = c.folder;
        EXPECT_EQ(VaultListViewModel::itemReference({record}), QString::fromLatin1(c.expected));
    }
    SSHKeyMetadata key;
    key.name = QStringLiteral("deploy");
    EXPECT_EQ(VaultListViewModel::itemReference({key}), "kestrow://ssh/deploy/privateKey");
    SecureNoteMetadata note;
    note.title = QStringLiteral("wifi");
    EXPECT_EQ(VaultListViewModel::itemReference({note}), "kestrow://note/wifi/content");
    EXPECT_EQ(VaultListViewModel::deleteItemsTitle(3), "Delete 3 Items?");
    EXPECT_EQ(VaultListViewModel::deleteItemsTitle(1), "Delete Item?");
}

TEST_F(VaultListViewModelTest, SecretsAreCopiedOnlyWhileUnlockedAndOnlyAsValidText)
{
    auto& clipboard = design::ClipboardService::shared();
    QStringList failures;
    const auto connection = QObject::connect(&clipboard, &design::ClipboardService::copyFailed,
                                             [&](const QString& message) { failures.append(message); });
    const QUuid password = addPassword("GitHub");
    SSHKeyItem broken = makeSSHKey("broken", QByteArray("\xff\xfe not text", 11));
    repository->addSSHKey(broken);
    model->loadItems();

    model->setLocked(true);
    EXPECT_FALSE(model->copySecret(password.toString()));
    model->setLocked(false);
    EXPECT_TRUE(model->copySecret(password.toString()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "s3cret-GitHub");
    EXPECT_FALSE(model->copySecret(broken.id.toString()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "s3cret-GitHub") << "nothing replaced the last copy";
    EXPECT_THAT(failures, ElementsAre("Unlock Kestrow to copy secrets", "Invalid SSH key data"));
    QObject::disconnect(connection);
    QGuiApplication::clipboard()->clear();
}

TEST_F(VaultListViewModelTest, PathsCopyAsAReferenceOrAShellExportLine)
{
    using Format = VaultListViewModel::PathFormat;
    struct Case {
        const char* name;
        std::optional<QString> folder;
        const char* uri;
        const char* shell;
    };
    const Case cases[] = {
        {"GitHub", std::nullopt, "kestrow://password/GitHub/password",
         "export GitHub='kestrow://password/GitHub/password'"},
        {"My Mail", QStringLiteral("Team/API"), "kestrow://password/My%20Mail/password?folder=Team%2FAPI",
         "export My_Mail='kestrow://password/My%20Mail/password?folder=Team%2FAPI'"},
        {"  2fa key ", std::nullopt, "kestrow://password/%20%202fa%20key%20/password",
         "export _2fa_key='kestrow://password/%20%202fa%20key%20/password'"},
        {" \n ", std::nullopt, "kestrow://password/%20%0A%20/password",
         "export KESTROW_REF='kestrow://password/%20%0A%20/password'"},
        {"Zürich-Ops", std::nullopt, "kestrow://password/Z%C3%BCrich-Ops/password",
         "export Z_rich_Ops='kestrow://password/Z%C3%BCrich-Ops/password'"},
    };
    for (const Case& c : cases) {
        PasswordMetadata record;
        record.name = QString::fromUtf8(c.name);
        record.folderPath = c.folder;
        EXPECT_EQ(VaultListViewModel::itemPathText({record}, Format::uri), QString::fromUtf8(c.uri)) << c.name;
        EXPECT_EQ(VaultListViewModel::itemPathText({record}, Format::shellExport), QString::fromUtf8(c.shell))
            << c.name;
    }
    // The reference encodes a quote, so the shell line's own quoting is never broken open.
    SecureNoteMetadata note;
    note.title = QStringLiteral("it's");
    EXPECT_EQ(VaultListViewModel::itemPathText({note}, Format::shellExport),
              "export it_s='kestrow://note/it%27s/content'");

    // Copying: one item, or the items filed directly in a folder, one a line.
    repository->createFolder(QStringLiteral("Team/Sub"), VaultItemType::password);
    const QUuid mail = addPassword("Mail", QStringLiteral("Team"));
    addPassword("Bank", QStringLiteral("Team"));
    addPassword("Deep", QStringLiteral("Team/Sub"));
    repository->addAPIKey(makeAPIKey("Stripe", "sk", QStringLiteral("Team")));
    model->loadItems();
    ASSERT_TRUE(model->copyPathOf(mail.toString(), 1));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "export Mail='kestrow://password/Mail/password?folder=Team'");
    ASSERT_TRUE(model->copyFolderPathsOf(QStringLiteral("Team"), VaultKind::Password, 0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "kestrow://password/Bank/password?folder=Team\nkestrow://password/Mail/password?folder=Team");
    ASSERT_TRUE(model->copyFolderPathsOf(QStringLiteral("Team"), VaultKind::AllKinds, 0));
    EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), 3)
        << "every kind, the subfolder's item left out";
    EXPECT_FALSE(model->copyFolderPathsOf(QStringLiteral("Team"), VaultKind::SSHKey, 0));
    EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), 3) << "an empty folder copies nothing";
    QGuiApplication::clipboard()->clear();
}

TEST(VaultListTitle, NamesTheKindAndWhetherOnlyFavouritesShow)
{
    struct Case {
        VaultKind::Kind kind;
        bool favorites;
        const char* title;
    };
    const Case cases[] = {
        {VaultKind::AllKinds, false, "All Items"},
        {VaultKind::Password, false, "Passwords"},
        {VaultKind::APIKey, false, "API Keys"},
        {VaultKind::Certificate, false, "Certificates"},
        {VaultKind::SecureNote, false, "Notes"},
        {VaultKind::SSHKey, false, "SSH Keys"},
        {VaultKind::AllKinds, true, "Favorites"},
        {VaultKind::Password, true, "Favorite Passwords"},
        {VaultKind::APIKey, true, "Favorite API Keys"},
        {VaultKind::Certificate, true, "Favorite Certificates"},
        {VaultKind::SecureNote, true, "Favorite Notes"},
        {VaultKind::SSHKey, true, "Favorite SSH Keys"},
        {static_cast<VaultKind::Kind>(7), false, "All Items"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultListViewModel::listTitle(c.kind, c.favorites), QString::fromLatin1(c.title))
            << c.kind << c.favorites;
}

TEST_F(VaultListViewModelTest, SelectedPathsCopyInTheOrderOfTheKindsNotOfThePicking)
{
    const QUuid mail = addPassword("Mail", QStringLiteral("Team"));
    const QUuid bank = addPassword("Bank");
    SSHKeyItem deploy = makeSSHKey(QStringLiteral("Deploy"), "key");
    repository->addSSHKey(deploy);
    model->loadItems();
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // The SSH key picked first, then a password: the password's line comes first.
    ASSERT_TRUE(
        model->copySelectedPathsOf({deploy.id.toString(QUuid::WithoutBraces), mail.toString(QUuid::WithoutBraces)}, 0));
    EXPECT_EQ(clipboard->text(), "kestrow://password/Mail/password?folder=Team\nkestrow://ssh/Deploy/privateKey");
    ASSERT_TRUE(model->copySelectedPathsOf({bank.toString(QUuid::WithoutBraces)}, 1));
    EXPECT_EQ(clipboard->text(), "export Bank='kestrow://password/Bank/password'");

    // Selected items that are gone since: nothing to copy, and the clipboard keeps what it had.
    EXPECT_FALSE(model->copySelectedPathsOf({QUuid::createUuid().toString()}, 0));
    EXPECT_FALSE(model->copySelectedPathsOf({}, 0));
    EXPECT_EQ(clipboard->text(), "export Bank='kestrow://password/Bank/password'");
    clipboard->clear();
}

TEST_F(VaultListViewModelTest, CommandSheetsNameTheItemOrTheFolderTheyWereOpenedOn)
{
    const QUuid mail = addPassword("Mail's", QStringLiteral("Team"));
    // Adopted on another machine: found by the tool only across every machine.
    SSHKeyItem adopted = makeSSHKey(QStringLiteral("Deploy"), "key");
    adopted.isScraped = true;
    adopted.scrapeMachineId = QStringLiteral("0F6D2B9A-elsewhere");
    adopted.scrapeMachineName = QStringLiteral("no-such-host-kestrow-test.local");
    repository->addSSHKey(adopted);
    model->loadItems();

    const auto sheetOf = [](QObject* made) { return std::unique_ptr<QObject>(made); };
    const auto preview = [](QObject* sheet) { return sheet->property("preview").toString(); };
    auto item = sheetOf(model->makeItemCommandSheet(mail.toString(QUuid::WithoutBraces)));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("title").toString(), "Generate Command");
    EXPECT_FALSE(item->property("showsTypePicker").toBool());
    EXPECT_EQ(item->property("actionTitles").toStringList(), (QStringList{"List", "Get", "Load", "Exec"}));
    EXPECT_EQ(preview(item.get()), "kestrow list passwords --folder 'Team' --format table");
    item->setProperty("actionIndex", 1);
    EXPECT_EQ(preview(item.get()), "kestrow get password 'Mail'\"'\"'s' --folder 'Team'");

    auto foreign = sheetOf(model->makeItemCommandSheet(adopted.id.toString(QUuid::WithoutBraces)));
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(foreign->property("actionTitles").toStringList(), (QStringList{"List", "Get"}));
    EXPECT_EQ(preview(foreign.get()), "kestrow list ssh --all-machines --format table");

    auto folder = sheetOf(model->makeFolderCommandSheet(QStringLiteral("Team"), VaultKind::Password));
    EXPECT_FALSE(folder->property("showsTypePicker").toBool());
    EXPECT_EQ(preview(folder.get()), "kestrow list passwords --folder 'Team' --format table");
    auto every = sheetOf(model->makeFolderCommandSheet(QStringLiteral("Team"), VaultKind::AllKinds));
    EXPECT_EQ(every->property("typeTitles").toStringList(),
              (QStringList{"Password", "API Key", "Certificate", "Note", "SSH Key"}));

    // Copy puts the previewed command on the clipboard.
    QMetaObject::invokeMethod(folder.get(), "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kestrow list passwords --folder 'Team' --format table");
    QGuiApplication::clipboard()->clear();

    EXPECT_EQ(model->makeItemCommandSheet(QUuid::createUuid().toString()), nullptr);
}

TEST_F(VaultListViewModelTest, RowMenusCopyTheFieldsOfTheirKind)
{
    const auto titles = [](VaultItemType kind) {
        QStringList result;
        for (const QVariant& entry : VaultListViewModel::copyEntries(VaultKind::of(kind)))
            result.append(entry.toMap().value("title").toString());
        return result;
    };
    EXPECT_EQ(titles(VaultItemType::password), (QStringList{"Copy Username", "Copy Password"}));
    EXPECT_EQ(titles(VaultItemType::apiKey), QStringList{"Copy API Key"});
    EXPECT_EQ(titles(VaultItemType::certificate), QStringList{});
    EXPECT_EQ(titles(VaultItemType::secureNote), QStringList{});
    EXPECT_EQ(titles(VaultItemType::sshKey), (QStringList{"Copy Public Key", "Copy Private Key", "Copy Fingerprint"}));

    PasswordItem password = makePassword("GitHub", "hunter2");
    password.username = QStringLiteral("octocat");
    repository->addPassword(password);
    SSHKeyItem key = makeSSHKey("deploy", "-----BEGIN OPENSSH PRIVATE KEY-----");
    repository->addSSHKey(key);
    model->loadItems();
    auto* clipboard = QGuiApplication::clipboard();
    const struct {
        QUuid id;
        int index;
        QString expected;
    } copies[] = {
        {password.id, 0, "octocat"},
        {password.id, 1, "hunter2"},
        {key.id, 0, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOr deploy"},
        {key.id, 1, "-----BEGIN OPENSSH PRIVATE KEY-----"},
        {key.id, 2, "SHA256:deploy"},
    };
    for (const auto& copy : copies) {
        clipboard->clear();
        EXPECT_TRUE(model->copyEntryOf(copy.id.toString(), copy.index)) << copy.expected.toStdString();
        EXPECT_EQ(clipboard->text(), copy.expected);
    }
    EXPECT_FALSE(model->copyEntryOf(password.id.toString(), 2));
    model->setLocked(true);
    clipboard->clear();
    EXPECT_FALSE(model->copyEntryOf(password.id.toString(), 1)) << "no secret leaves a locked vault";
    EXPECT_EQ(clipboard->text(), "");
    model->setLocked(false);
    clipboard->clear();
}

TEST_F(VaultListViewModelTest, FolderExportsProposeTheirNameAndAlwaysSeal)
{
    struct Case {
        const char* path;
        std::optional<VaultItemType> kind;
        const char* expected;
    };
    const Case cases[] = {
        {"Team/API Keys", VaultItemType::apiKey, "kestrow-vault-apiKey-folder-team-api-keys-backup"},
        {"Ops", std::nullopt, "kestrow-vault-all-folder-ops-backup"},
        {"A & B", VaultItemType::password, "kestrow-vault-password-folder-a---b-backup"},
        {"Ops_2024", VaultItemType::sshKey, "kestrow-vault-sshKey-folder-ops-2024-backup"},
        {"//", VaultItemType::secureNote, "kestrow-vault-secureNote-folder-folder-backup"},
        {"Équipe/Café", VaultItemType::certificate, "kestrow-vault-certificate-folder-équipe-café-backup"},
        {"$$", VaultItemType::password, "kestrow-vault-password-folder----backup"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultListViewModel::folderExportFileNamePrefix(QString::fromUtf8(c.path), c.kind),
                  QString::fromUtf8(c.expected))
            << c.path;

    repository->createFolder(QStringLiteral("Team"), VaultItemType::password);
    addPassword("Mail", QStringLiteral("Team"));
    model->loadItems();
    QObject* sheet = model->makeFolderExport(QStringLiteral("Team"), VaultKind::Password);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->property("requiresEncryption").toBool());
    EXPECT_TRUE(sheet->property("allowsSharing").toBool());
    EXPECT_EQ(sheet->property("fileName").toString(),
              "kestrow-vault-password-folder-team-backup-" + QDate::currentDate().toString("yyyy-MM-dd") + ".kestrow");
    QMetaObject::invokeMethod(sheet, "cancel");
    EXPECT_EQ(model->folderExportError(), "");

    // A workspace folder is shared with every kind, whatever the list shows.
    QObject* workspace = model->makeFolderExport(QStringLiteral("Workspaces/Acme"), VaultKind::Password);
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(
        workspace->property("fileName").toString().startsWith("kestrow-vault-all-folder-workspaces-acme-backup-"));
    QMetaObject::invokeMethod(workspace, "cancel");

    EXPECT_EQ(model->makeFolderExport(QStringLiteral(" / "), VaultKind::Password), nullptr);
    EXPECT_EQ(model->folderExportError(), "Invalid folder path");
    model->clearFolderExportError();
    EXPECT_EQ(model->folderExportError(), "");
    EXPECT_EQ(VaultListViewModel::folderDeletionMessage("Team", VaultKind::Password),
              "Delete 'Team' and all items inside it?");
    EXPECT_EQ(VaultListViewModel::folderDeletionMessage("Team", VaultKind::AllKinds),
              "Delete 'Team' and all items inside it across all vault categories?");
}

} // namespace
