// The three sheets as a user drives them: clicks and keys on the shipped views (real ones from
// xdotool under Xvfb, the WorkspaceWizardSheets.UnderXvfb test; synthesized ones offscreen).
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsModule.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "AuthenticatorUI/vault/tests/VaultFixtures.h"
#include "AuthenticatorUI/workspaces/wizards/tests/WizardFixtures.h"
#include "platform/MemoryKeychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;
using namespace kestrow::wizards;

namespace {

// The window has no model of its own: wizardsModel is a required property and has to be supplied
// when the window is created. The fixed size gives the sheets the same room in each test.
constexpr char kWindow[] = "import QtQuick\nimport QtQuick.Controls\nimport Kestrow.Workspaces.Wizards\n"
                           "ApplicationWindow { id: window; width: 1000; height: 900; visible: true\n"
                           "  required property var wizardsModel\n"
                           "  WorkspaceWizardSheets { anchors.fill: parent; wizards: window.wizardsModel } }\n";

// Builds a plan whose positions the setup test relies on. File 0 holds a new password and, at
// index 1, an API key that conflicts with an existing one; file 1 suggests an environment and
// holds one password. Only the folder varies, so the same plan can answer the first preview and
// the refreshed one.
WorkspaceSetupPlanPayload planFor(const QString& folder)
{
    WorkspaceSetupPlanPayload plan;
    plan.workspace = {"shop", "/home/ana/src/shop", folder};
    WorkspaceSetupPlanSecret fresh;
    fresh.id = "sec-a";
    fresh.key = "DB_PASSWORD";
    fresh.type = "password";
    fresh.confidence = "high";
    fresh.selectedByDefault = true;
    // The copies start from fresh, so a field set there applies to the other secrets unless it is
    // overridden.
    WorkspaceSetupPlanSecret taken = fresh;
    taken.id = "sec-b";
    taken.key = "STRIPE_KEY";
    taken.type = "api-key";
    taken.hasConflict = true;
    taken.conflict = QStringLiteral("API key STRIPE_KEY already exists");
    WorkspaceSetupEnvFile env;
    env.id = "env-a";
    env.relativePath = ".env";
    env.selectedByDefault = true;
    env.reviewItems = {fresh, taken};
    WorkspaceSetupEnvFile production;
    production.id = "env-b";
    production.relativePath = ".env.production";
    production.selectedByDefault = true;
    production.suggestedEnvironment = QStringLiteral("production");
    WorkspaceSetupPlanSecret session = fresh;
    session.id = "sec-c";
    session.key = "SESSION_SECRET";
    production.reviewItems = {session};
    plan.envFiles = {env, production};
    return plan;
}

// The engine is declared after the view model and the warnings list, so it is destroyed before
// them and the QML bindings never outlive the model they read.
struct SheetsFixture : ::testing::Test {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    VaultChangeNotificationCenter notices;
    std::unique_ptr<VaultRepository> vault = makeKeychainVault(keychain, policy, &notices);
    FakeWorkspaceCenter center;
    std::unique_ptr<WorkspaceWizardsViewModel> wizards;
    QStringList warnings;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    void SetUp() override
    {
        vault->loadVaultState();
        auto services = center.services();
        services.vault = vault.get();
        wizards = std::make_unique<WorkspaceWizardsViewModel>(services);
        // The engine is prepared before the window is loaded, because the window's QML imports the
        // wizards module.
        prepareWorkspaceWizardsEngine(engine);
        window =
            showQmlWindow(engine, kWindow, {{"wizardsModel", QVariant::fromValue<QObject*>(wizards.get())}}, &warnings);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // window without checking it.
        ASSERT_NE(window, nullptr) << warnings.join('\n').toStdString();
    }

    // Waits for the item to turn up, which suits controls that appear after a change of state. The
    // result can be null, so check it before use; to see that something has gone, the tests call
    // findItem instead.
    QQuickItem* item(const QString& name) { return waitForItem(window, name); }
    // Returns false when the item is missing as well as when the click fails, so an assertion on
    // it stops the test at that step.
    bool click(const QString& name)
    {
        QQuickItem* found = item(name);
        return found && clickItem(window, found);
    }
};

} // namespace

// Walks through one setup: change the folder, refresh the preview, settle the conflict, confirm
// the environment, then apply. Runs 0 and 1 are the two previews and run 2 is the apply.
TEST_F(SheetsFixture, SetupFolderConflictTagAndApply)
{
    wizards->openSetup("/home/ana/src/shop");
    center.succeed(0, QString::fromUtf8(planFor("Workspaces/shop").encode()));
    ASSERT_TRUE(click("setupFolderToggle"));
    QQuickItem* field = item("setupFolderField");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(clickItem(window, field));
    // Selecting the old text first makes the typed name replace it instead of being added to it.
    QMetaObject::invokeMethod(field, "selectAll");
    ASSERT_TRUE(typeText(window, "Billing"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizards->setup()->folderNeedsRefresh(); }, 5000));
    EXPECT_NE(item("setupNeedsRefresh"), nullptr);
    // The preview on screen belongs to the old folder, so Apply stays disabled until the plan has
    // been fetched again.
    EXPECT_FALSE(item("setupApply")->isEnabled());
    ASSERT_TRUE(click("setupUpdatePreview"));
    ASSERT_EQ(center.runs.size(), 2);
    // The user typed just "Billing"; the command gets it with the Workspaces/ prefix.
    EXPECT_TRUE(center.runs[1].words.contains("Workspaces/Billing"));
    center.succeed(1, QString::fromUtf8(planFor("Workspaces/Billing").encode()));

    // The numbers in the name stand for the file, the secret and the option: file 0, secret 1,
    // option 1. The wait that follows checks the same file and secret in the model.
    ASSERT_TRUE(click("setupSecretAction0_1_1")); // "Reuse" of the conflict row
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wizards->setup()->secretAction(0, 1) == WorkspaceSetupSecretAction::reuse; }, 5000));
    // The plan merely suggests production for file 1; clicking the tag confirms it.
    ASSERT_TRUE(click("setupEnvTag1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizards->setup()->isEnvironmentSuggestionConfirmed(1); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("setupApply")->isEnabled(); }, 5000));
    ASSERT_TRUE(click("setupApply"));
    ASSERT_EQ(center.runs.size(), 3);
    // The last word of the apply command is the path of the selection file, and the fake center
    // keeps the contents under that path.
    const QJsonObject selection =
        QJsonDocument::fromJson(center.writtenSelections.value(center.runs[2].words.last())).object();
    EXPECT_EQ(selection.value("kestrowFolder").toString(), "Workspaces/Billing");
    const QJsonArray files = selection.value("envFiles").toArray();
    EXPECT_EQ(files.at(0).toObject().value("secrets").toArray().at(1).toObject().value("action").toString(), "reuse");
    // The environment was confirmed once for the file, but the selection carries it on the file's
    // secret.
    EXPECT_EQ(
        files.at(1).toObject().value("secrets").toArray().at(0).toObject().value("selectedEnvironments").toArray(),
        QJsonArray{"production"});
    center.succeed(2, "");
    // Success should take the sheet away. The button may be destroyed or just hidden, so either
    // counts.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* apply = findItem(window, "setupApply");
            return !apply || !apply->isVisible();
        },
        5000));
    // QML reports broken bindings as warnings without failing, so this check covers the whole
    // walk.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The preview output warns that one file will keep unusable references, so the confirm button is
// disabled until the user acknowledges it. The reset itself is the second run, and --yes is
// expected on that one.
TEST_F(SheetsFixture, ResetWaitsForTheAcknowledgement)
{
    wizards->openReset("/home/ana/src/shop");
    center.succeed(0, "Env file restore:\n- .env: restore unavailable\n"
                      "Warning: 1 managed .env file will keep unusable kestrow:// references after reset: .env\n");
    QQuickItem* confirm = item("resetApply");
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isEnabled());
    ASSERT_TRUE(click("resetAcknowledge"));
    // The click reaches the button through the model and its bindings, so the test waits for the
    // button to be enabled before clicking it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isEnabled(); }, 5000));
    ASSERT_TRUE(clickItem(window, confirm));
    ASSERT_EQ(center.runs.size(), 2);
    EXPECT_EQ(center.runs[1].words, (QStringList{"workspace", "reset", "--yes"}));
}

// Repeats the typed-secret rule through the real field: keys typed into the view must reach the
// vault but neither the selection file nor the command line.
TEST_F(SheetsFixture, SyncTypedValueGoesToTheVaultOnly)
{
    WorkspaceSyncPlanPayload plan;
    plan.workspace = {"shop", "/home/ana/src/shop", "Workspaces/shop"};
    WorkspaceSyncRowPayload row;
    row.id = "row-db";
    row.envName = "DB_PASSWORD";
    row.itemName = "db";
    row.itemType = "password";
    row.folderPath = "Workspaces/shop";
    row.status = WorkspaceSyncStatus::missingLocally;
    row.selected = true;
    plan.rows = {row};
    wizards->openSync("/home/ana/src/shop");
    // The plan is encoded to text and handed over as tool output, so the view model has to parse
    // it as it would a real review.
    center.succeed(0, QString::fromUtf8(plan.encode()));
    QQuickItem* field = item("syncSecret_row-db");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("echoMode").toInt(), 2); // TextInput.Password
    ASSERT_TRUE(clickAndType(window, field, "typed-by-keys-7"));
    // The typed keys must have reached the model before Apply is clicked, or the row would count
    // as empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizards->sync()->secretValue("row-db") == "typed-by-keys-7"; }, 5000));
    ASSERT_TRUE(click("syncApply"));
    // The item is in the vault before the tool's run is answered, since storing comes first.
    ASSERT_EQ(vault->passwords().size(), 1);
    EXPECT_EQ(vault->loadPassword(vault->passwords().front()).password, QByteArray("typed-by-keys-7"));
    ASSERT_EQ(center.runs.size(), 2);
    EXPECT_FALSE(center.writtenSelections.value(center.runs[1].words.last()).contains("typed-by-keys"));
    EXPECT_FALSE(center.runs[1].words.join(' ').contains("typed-by-keys"));
    // Empty output still counts as success; that wipes the typed value, and the field then
    // disappears with the sheet.
    center.succeed(1, "");
    EXPECT_FALSE(wizards->sync()->holdsTypedSecrets());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* gone = findItem(window, "syncSecret_row-db");
            return !gone || !gone->isVisible();
        },
        5000));
}
