/*
 * Checks the sync review from its plan rules up to a complete apply. The first two tests call the
 * rules directly on hand-built rows. The others drive the view model over a vault kept in a memory
 * keychain and a fake center that records started runs, which the test answers by index through
 * succeed or fail. Run 0 is the review and the apply follows as a later run, so an unchanged run
 * count proves that the tool was not started. Typed and bundled secrets must end up in the vault,
 * while the tool gets just the config changes.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncPlanRules.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"

#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorUI/vault/tests/VaultFixtures.h"
#include "AuthenticatorUI/workspaces/wizards/tests/WizardFixtures.h"
#include "testing/NotifySignals.h"
#include "platform/MemoryKeychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::wizards;
using kestrow::testing::FakeWorkspaceCenter;
namespace R = kestrow::wizards::WorkspaceSyncPlanRules;

namespace {

using A = WorkspaceSyncAction;
using S = WorkspaceSyncStatus;

// Builds a row from its id: "pw" gives the envName "PW" and the itemName "pw". The defaults
// describe an unticked row set to skip, so a test spells out a tick or an action only where it
// matters.
WorkspaceSyncRowPayload row(const char* id, S status, const char* type = "password", bool selected = false,
                            A action = A::skip)
{
    WorkspaceSyncRowPayload r;
    r.id = QString::fromLatin1(id);
    r.envName = r.id.toUpper();
    r.itemName = r.id;
    r.itemType = QString::fromLatin1(type);
    r.folderPath = "Workspaces/api";
    r.status = status;
    r.selected = selected;
    r.action = action;
    return r;
}

// The review the tool prints for the api project: two missing passwords, a missing API key, a
// missing note, a vault item nothing binds and one in step.
constexpr const char* kReview = R"({
  "rows" : [
    {"action" : "none", "envName" : "DATABASE_URL", "expectedReference" : "kestrow://password/db/password?folder=Workspaces%2Fapi",
     "folderPath" : "Workspaces/api", "id" : "row-db", "itemName" : "db", "itemType" : "password", "selected" : true, "status" : "missingLocally"},
    {"action" : "none", "envName" : "REDIS_URL", "folderPath" : "Workspaces/api", "id" : "row-redis", "itemName" : "redis",
     "itemType" : "password", "selected" : true, "status" : "missingLocally"},
    {"action" : "skip", "envName" : "STRIPE_KEY", "folderPath" : "Workspaces/api", "id" : "row-stripe", "itemName" : "stripe",
     "itemType" : "api-key", "selected" : false, "status" : "missingLocally"},
    {"action" : "skip", "envName" : "SENTRY_DSN", "folderPath" : "Workspaces/api", "id" : "row-sentry", "itemName" : "SENTRY_DSN",
     "itemType" : "api-key", "localReference" : "kestrow://api-key/SENTRY_DSN/key?folder=Workspaces%2Fapi", "selected" : false, "status" : "localExtra"},
    {"action" : "none", "envName" : "SESSION_SECRET", "folderPath" : "Workspaces/api", "id" : "row-session", "itemName" : "session",
     "itemType" : "password", "selected" : false, "status" : "satisfied"}
  ],
  "schemaVersion" : 1,
  "workspace" : {"kestrowFolder" : "Workspaces/api", "name" : "api", "root" : "/home/ana/src/api"}
})";

// Member order matters here: the view model holds a raw pointer to the vault, and the vault is
// given a pointer to notices. Members are destroyed in reverse order, so wizards goes first, then
// the vault, then what the vault was built on.
struct SyncFixture : ::testing::Test {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    VaultChangeNotificationCenter notices;
    std::unique_ptr<VaultRepository> vault = kestrow::testing::makeKeychainVault(keychain, policy, &notices);
    FakeWorkspaceCenter center;
    std::unique_ptr<WorkspaceWizardsViewModel> wizards;
    // Not owned: it points into wizards and is null until SetUp has run.
    WorkspaceSyncWizardViewModel* sync = nullptr;

    void SetUp() override
    {
        // The vault's state is loaded before the view model is built on it. The fake center
        // supplies the remaining services, and only the vault is replaced by this real one.
        vault->loadVaultState();
        auto services = center.services();
        services.vault = vault.get();
        wizards = std::make_unique<WorkspaceWizardsViewModel>(services);
        sync = wizards->sync();
    }

    // Opens the review and answers the run it has just started, found as the last one in the list.
    // On a fresh fixture that is run 0, so the first apply afterwards becomes run 1.
    void openReview()
    {
        wizards->openSync("/home/ana/src/api");
        center.succeed(int(center.runs.size()) - 1, kReview);
    }

    // Seals a vault export of three passwords, two of them under the workspace's folder.
    QString writeBundle(const QString& password)
    {
        // The source vault has a keychain of its own. With the fixture's keychain the bundled
        // items could already be in the vault under test, and an import would prove nothing.
        auto otherKeychain = std::make_shared<MemoryKeychain>();
        VaultChangeNotificationCenter otherNotices;
        auto source = kestrow::testing::makeKeychainVault(otherKeychain, policy, &otherNotices);
        source->loadVaultState();
        // The folders cover three cases: the workspace folder itself, a subfolder that still
        // counts as inside it, and an unrelated folder whose item has to be left out of the
        // import.
        const struct {
            const char* name;
            const char* folder;
            const char* value;
        } items[] = {{"db", "Workspaces/api", "db-from-bundle"},
                     {"redis", "Workspaces/api/cache", "redis-from-bundle"},
                     {"mail", "Personal", "mail"}};
        for (const auto& item : items) {
            PasswordItem fields;
            fields.id = QUuid::createUuid();
            fields.name = item.name;
            fields.password = item.value;
            fields.folderPath = QString::fromLatin1(item.folder);
            fields.createdAt = fields.modifiedAt = QDateTime::currentDateTimeUtc();
            source->addPassword(PasswordItem::make(fields));
        }
        const QString path = center.directory.filePath("api-secrets.kestrow");
        // The QFile closes when the function returns, so the whole bundle is on disk before a
        // caller opens the path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(ExportEncryptor::encrypt(source->exportAllItems(), password));
        return path;
    }

    // Lists the vault as "name@folder", such as "db@Workspaces/api", so one comparison catches a
    // wrong name, a wrong folder and a duplicate. Sorting makes the result independent of the
    // vault's own order; an item without a folder ends in a bare "@".
    QStringList passwordNames() const
    {
        QStringList names;
        for (const PasswordMetadata& item : vault->passwords())
            names.append(item.name + "@" + item.folderPath.value_or(""));
        names.sort();
        return names;
    }

    // Finds the first item with this name and loads its secret separately, since the listing
    // yields metadata. An unknown name gives an empty string, which fails a comparison with any
    // typed value.
    QString storedPassword(const QString& name)
    {
        for (const PasswordMetadata& item : vault->passwords()) {
            if (item.name == name)
                return QString::fromUtf8(vault->loadPassword(item).password);
        }
        return {};
    }
};

} // namespace

// Pins, for a row's status and type, the actions offered and the one a tick chooses. Create needs
// a missing row of type password or api-key; other missing types can come only from a bundle. In
// this table the default is always the first action offered, so reordering a list deserves a look
// at both columns.
TEST(WorkspaceSyncPlanRulesTest, ActionsOfARow)
{
    const struct {
        const char* name;
        WorkspaceSyncRowPayload row;
        QList<A> available;
        A fallback;
    } cases[] = {
        {"missing password", row("a", S::missingLocally), {A::create, A::importEncrypted, A::skip}, A::create},
        {"missing API key", row("a", S::missingLocally, "api-key"), {A::create, A::importEncrypted, A::skip}, A::create},
        {"missing note", row("a", S::missingLocally, "note"), {A::importEncrypted, A::skip}, A::importEncrypted},
        {"type compared exactly",
         row("a", S::missingLocally, "Password"),
         {A::importEncrypted, A::skip},
         A::importEncrypted},
        {"local extra", row("a", S::localExtra), {A::addToConfig, A::skip}, A::addToConfig},
        {"config mismatch", row("a", S::configMismatch), {A::repairConfig, A::skip}, A::repairConfig},
        {"satisfied", row("a", S::satisfied), {A::none}, A::none},
        {"unverified", row("a", S::unverified), {A::skip}, A::skip},
        {"external", row("a", S::external), {A::none}, A::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(R::availableActions(c.row), c.available);
        EXPECT_EQ(R::defaultAction(c.row), c.fallback);
    }
}

// One plan is changed step by step, so each expectation depends on the calls before it. Row "ok"
// is satisfied and therefore locked: bulk operations have to pass over it whatever its tick says.
TEST(WorkspaceSyncPlanRulesTest, TicksPickersAndBulk)
{
    WorkspaceSyncPlanPayload plan;
    plan.rows = {row("pw", S::missingLocally),
                 row("note", S::missingLocally, "note"),
                 row("fix", S::configMismatch, "password", true, A::repairConfig),
                 row("ok", S::satisfied, "password", true, A::none),
                 row("extra", S::localExtra),
                 row("cert", S::missingLocally, "cert")};
    // Ticking replaces skip with the default for the row: create for a password, importEncrypted
    // for a note.
    R::setRowSelected(plan, "pw", true);
    EXPECT_EQ(plan.rows[0].action, A::create);
    R::setRowSelected(plan, "note", true);
    EXPECT_EQ(plan.rows[1].action, A::importEncrypted);
    // This row was ticked already and holds repairConfig; ticking it again must leave that choice
    // alone.
    R::setRowSelected(plan, "fix", true);
    EXPECT_EQ(plan.rows[2].action, A::repairConfig);
    R::setRowSelected(plan, "ok", false);
    EXPECT_FALSE(plan.rows[3].selected);
    EXPECT_EQ(plan.rows[3].action, A::none); // a locked row keeps its action
    plan.rows[3].selected = true;            // as the tool may send it
    // Picking a real action for an unticked row ticks it as well.
    R::setRowAction(plan, "extra", A::addToConfig);
    EXPECT_TRUE(plan.rows[4].selected);
    R::setRowAction(plan, "cert", A::create); // not allowed: nothing changes
    EXPECT_EQ(plan.rows[5].action, A::skip);
    EXPECT_FALSE(plan.rows[5].selected);
    // A mixed selection offers only what every row can take.
    EXPECT_EQ(R::bulkActionChoices(plan), QList<A>{A::skip});
    // The ticked rows are now pw, note, fix and extra, plus the locked ok. The first four share
    // skip alone, and ok is not counted, since its single action none would empty the list.
    // Setting skip also removes the tick from the rows it changes.
    R::setActionForSelectedRows(plan, A::skip);
    EXPECT_FALSE(plan.rows[0].selected);
    EXPECT_TRUE(plan.rows[3].selected); // a locked row is never changed
    // Only the locked row is still ticked. It counts neither for the bulk choices nor as something
    // to apply, so the plan has no actionable selection although one row is selected.
    EXPECT_TRUE(R::bulkActionChoices(plan).isEmpty());
    EXPECT_TRUE(R::hasNoActionableSelection(plan));
    // Ticks the missing rows pw, note and cert and gives each its default action.
    R::selectRows(plan, S::missingLocally);
    EXPECT_EQ(plan.rows[0].action, A::create);
    EXPECT_EQ(plan.rows[5].action, A::importEncrypted);
    EXPECT_FALSE(R::hasNoActionableSelection(plan));
    // Of create, importEncrypted and skip for pw, the note and cert rows allow just the last two,
    // so create drops out of the common choices.
    EXPECT_EQ(R::bulkActionChoices(plan), (QList<A>{A::importEncrypted, A::skip}));
    // Writing the field directly goes round the check in setRowAction, which refused this same
    // action for cert above.
    plan.rows[5].action = A::create; // as a stale tool plan could send it
    EXPECT_TRUE(R::hasUnavailableSelectedAction(plan));
    // Clearing unticks the rows that can be changed and sets them back to skip, even one holding
    // an action it may not have. The locked row keeps its tick.
    R::clearSelection(plan);
    EXPECT_TRUE(plan.rows[3].selected);
    EXPECT_FALSE(plan.rows[5].selected);
    EXPECT_EQ(plan.rows[5].action, A::skip);
}

TEST_F(SyncFixture, ReviewGroupsRowsAndGivesSelectedRowsTheirDefaults)
{
    // The blank second argument must add no word to the command, which is why the whole word list
    // is compared.
    wizards->openSync("/home/ana/src/api", "  ");
    EXPECT_EQ(center.runs[0].words, (QStringList{"workspace", "sync", "--plan-json"}));
    center.succeed(0, kReview);
    EXPECT_EQ(center.statuses.last(), "Workspace vault sync review ready.");
    EXPECT_EQ(sync->rowCountLine(), "Workspace review rows: 5");
    const QVariantList groups = sync->groups();
    // Five rows make three groups: three missing locally, one local extra and one satisfied. A
    // status without rows, such as a config mismatch here, gets no group.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].toMap()["title"], "Missing locally");
    EXPECT_EQ(groups[1].toMap()["title"], "Local extras");
    EXPECT_EQ(groups[2].toMap()["title"], "Satisfied");
    EXPECT_EQ(groups[2].toMap()["explanation"], "");
    // The tool sent this row ticked with the action none; loading the review turned that into
    // create, the default for a missing password.
    EXPECT_EQ(sync->state()->plan->rows[0].action, A::create);
    EXPECT_EQ(sync->state()->plan->rows[2].action, A::skip); // unselected rows keep the tool's action
    // Apply is enabled although no secret has been typed yet. Empty values are reported when apply
    // is called, not by disabling it.
    EXPECT_TRUE(sync->applyEnabled());
}

// The typed value goes into the vault and nowhere else; a retry after the tool failed stores
// nothing twice.
TEST_F(SyncFixture, TypedValueIsStoredOnceAndNeverReachesTheTool)
{
    openReview();
    // The redis row arrives ticked. Without this skip it would be a create row with nothing typed
    // and would stop the apply before the tool ran.
    sync->setRowAction("row-redis", "skip");
    sync->setRowAction("row-sentry", "addToConfig");
    // The surrounding spaces and the line break are there to show that the stored value is
    // trimmed, while the field keeps the text exactly as typed.
    sync->setSecretValue("row-db", "  typed-db-VALUE-42\n");
    sync->apply();
    ASSERT_EQ(center.runs.size(), 2);
    const QStringList words = center.runs[1].words;
    const QString path = words.last();
    EXPECT_EQ(words.mid(0, 3), (QStringList{"workspace", "sync", "--apply-json"}));
    // Compared byte for byte, so an extra field or row would show. The create row row-db is absent
    // because the vault handles it; only the config change for row-sentry is left for the tool.
    EXPECT_EQ(center.writtenSelections.value(path), QByteArray("{\n"
                                                               "  \"rows\" : [\n"
                                                               "    {\n"
                                                               "      \"action\" : \"addToConfig\",\n"
                                                               "      \"id\" : \"row-sentry\"\n"
                                                               "    }\n"
                                                               "  ],\n"
                                                               "  \"schemaVersion\" : 1\n"
                                                               "}\n"));
    EXPECT_FALSE(words.join(' ').contains("typed-db"));
    EXPECT_EQ(passwordNames(), QStringList{"db@Workspaces/api"});
    EXPECT_EQ(storedPassword("db"), "typed-db-VALUE-42");

    // The vault item was stored before this run, so a failure here leaves it in place and the next
    // apply has to cope with it.
    center.fail(1, "kestrow: Row row-sentry is not in the workspace any more; refresh the sync review");
    EXPECT_TRUE(sync->errorMessage().startsWith("Workspace vault sync failed\nkestrow: Row row-sentry"));
    EXPECT_EQ(center.statuses.last(), "Workspace vault sync failed.");
    EXPECT_EQ(sync->secretValue("row-db"), "  typed-db-VALUE-42\n"); // kept for the retry
    // The selection file is removed once the run has ended, after a failure too. The fake center
    // keeps its own copy of the contents, which is what the comparison above read.
    EXPECT_FALSE(QFileInfo::exists(path));

    // A changed value on the retry must replace the password of the stored item. The name list
    // stays at one entry while the secret goes from 42 to 43.
    sync->setSecretValue("row-db", "typed-db-VALUE-43");
    sync->apply();
    EXPECT_EQ(passwordNames(), QStringList{"db@Workspaces/api"});
    EXPECT_EQ(storedPassword("db"), "typed-db-VALUE-43");
    // Success closes the sheet, wipes the typed values and refreshes once. The count of 1 covers
    // both attempts, so the failed run caused no refresh.
    center.succeed(2, "Changed 1 binding.\n");
    EXPECT_FALSE(sync->isOpen());
    EXPECT_FALSE(sync->holdsTypedSecrets());
    EXPECT_EQ(center.statuses.last(), "Workspace vault sync applied.");
    EXPECT_EQ(center.refreshes, 1);
}

// Follows apply through the problems it finds before starting the tool. Rows are handled in order
// and the first one that cannot proceed ends the attempt, so the message names one row at a time.
TEST_F(SyncFixture, StartFailuresComeBeforeAnyWrite)
{
    openReview();
    sync->apply(); // db and redis are create rows with nothing typed
    EXPECT_EQ(
        sync->errorMessage().split('\n').mid(0, 2),
        (QStringList{"Workspace vault sync could not start",
                     "Enter DATABASE_URL in the Secret value field, or change the Action menu before applying sync."}));
    EXPECT_EQ(center.statuses.last(), "Workspace vault sync failed. See details for next steps.");
    // The only run is still the review: the tool was not started.
    EXPECT_EQ(center.runs.size(), 1);
    sync->setSecretValue("row-db", "first");
    // Spaces alone count as nothing typed, because the value is trimmed.
    sync->setSecretValue("row-redis", "   ");
    sync->apply();
    EXPECT_TRUE(sync->errorMessage().contains("Enter REDIS_URL in the Secret value field"));
    EXPECT_EQ(passwordNames(), QStringList{"db@Workspaces/api"}); // the earlier row's item stays
    // Switching the row to a bundle import replaces the missing value with another gap: no bundle
    // has been chosen.
    sync->setRowAction("row-redis", "importEncrypted");
    sync->apply();
    EXPECT_TRUE(sync->errorMessage().contains("Click Choose encrypted bundle"));
    // A failed start must not leave the view model busy, or the user could not correct the row and
    // try again.
    EXPECT_FALSE(sync->applying());
}

// Needs two successful applies: the first opens the bundle and shows a preview, the second imports
// it. Reading the bundle finishes later, so the test waits for applying to clear before it looks
// at the outcome.
TEST_F(SyncFixture, BundleIsPreviewedThenImportedOnceWithOnlyTheWorkspaceItems)
{
    const QString bundle = writeBundle("correct horse");
    openReview();
    sync->setRowAction("row-db", "importEncrypted");
    sync->setRowAction("row-redis", "importEncrypted");
    sync->setRowAction("row-stripe", "create");
    sync->setSecretValue("row-stripe", "sk_test_typed");
    // The path is given as a file URL here, while another test passes a plain path; both must
    // yield the bare file name.
    sync->setBundlePath(QUrl::fromLocalFile(bundle).toString());
    EXPECT_EQ(sync->bundleFileName(), "api-secrets.kestrow");

    // A wrong password fails before anything is stored.
    sync->setBundlePassword("wrong horse");
    sync->apply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->applying(); }, 60000));
    EXPECT_TRUE(
        sync->errorMessage().contains(QString::fromUtf8("Failed to decrypt \u2014 wrong password or corrupted file.")));
    // The typed API key needs nothing from the bundle, yet it is held back too, so a wrong
    // password leaves the vault untouched.
    EXPECT_TRUE(vault->passwords().isEmpty());
    EXPECT_TRUE(vault->apiKeys().isEmpty());
    EXPECT_EQ(center.runs.size(), 1);

    sync->setBundlePassword("correct horse");
    sync->apply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->applying(); }, 60000));
    // The item in Workspaces/api/cache counts as under the workspace folder, giving two to import;
    // the mail item in Personal is the one left out.
    EXPECT_EQ(
        sync->bundlePreviewText(),
        "Will import 2 item(s) under Workspaces/api: db, redis. 1 item(s) outside the workspace folder are left out.");
    EXPECT_TRUE(vault->passwords().isEmpty()); // nothing before the preview was seen
    EXPECT_EQ(center.runs.size(), 1);

    // The preview has been shown, so this apply imports at once and no wait is needed. The redis
    // item keeps its subfolder.
    sync->apply();
    EXPECT_EQ(passwordNames(), (QStringList{"db@Workspaces/api", "redis@Workspaces/api/cache"}));
    EXPECT_EQ(vault->apiKeys().size(), 1);
    ASSERT_EQ(center.runs.size(), 2);
    const QByteArray selection = center.writtenSelections.value(center.runs[1].words.last());
    // Import and create rows are settled in the vault, so no rows remain for the tool. It is still
    // run, with an empty list.
    EXPECT_EQ(QJsonDocument::fromJson(selection).object().value("rows").toArray(), QJsonArray{});
    EXPECT_FALSE(selection.contains("sk_test") || selection.contains("horse"));
    center.fail(1, "Workspace command exited with 1.");
    sync->apply(); // a retry: the bundle's items are there already, the typed key is updated
    EXPECT_EQ(passwordNames().size(), 2);
    EXPECT_EQ(vault->apiKeys().size(), 1);
}

// Covers both ways typed secrets are dropped: dismissing the sheet and opening it again. The run
// answered at the end is the second open, already replaced by a third, so the sheet goes on
// loading until that one is answered.
TEST_F(SyncFixture, ClosingWipesWhatWasTyped)
{
    openReview();
    sync->setSecretValue("row-db", "typed");
    sync->setBundlePassword("pw");
    EXPECT_TRUE(sync->holdsTypedSecrets());
    sync->dismiss();
    EXPECT_FALSE(sync->holdsTypedSecrets());
    wizards->openSync("/home/ana/src/api");
    sync->setSecretValue("row-db", "typed");
    wizards->openSync("/home/ana/src/api"); // opening again starts afresh
    EXPECT_FALSE(sync->holdsTypedSecrets());
    center.succeed(1, kReview); // the replaced review's outcome is dropped
    EXPECT_TRUE(sync->loading());
}

// Each change tells the signals of the properties it moved and no other.
TEST_F(SyncFixture, EachChangeTellsOnlyThePropertiesItMoved)
{
    openReview();
    // Apply must be enabled at the start; otherwise the last step could not show it changing to
    // disabled.
    ASSERT_TRUE(sync->applyEnabled());
    // The steps build on each other. Opening the bundle becomes possible only with both a file and
    // a password, so canOpenBundle is told at the password and not at the file. Choosing the same
    // file again changes nothing and must tell nothing.
    const struct {
        const char* what;
        std::function<void()> step;
        QStringList told;
    } steps[] = {
        {"choose a bundle", [&] { sync->setBundlePath("/home/ana/Downloads/api-secrets.kestrow"); }, {"bundleFileName"}},
        {"choose it again", [&] { sync->setBundlePath("/home/ana/Downloads/api-secrets.kestrow"); }, {}},
        {"type its password", [&] { sync->setBundlePassword("correct horse"); }, {"canOpenBundle"}},
        // Apply waits while the bundle is read.
        {"open it",
         [&] { sync->openBundle(); },
         {"applyEnabled", "bundleOpening", "bundlePreviewText", "canOpenBundle"}},
    };
    // The whole list is compared, so a superfluous signal fails the step just as a missing one
    // does.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(kestrow::testing::notifiedProperties(sync, s.step), s.told);
    }
    // The missing file's outcome arrives before the fixture ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sync->bundleOpening(); }));
}
