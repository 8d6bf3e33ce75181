/*
 * Drives the setup wizard, for a new workspace and for an update, with FakeWorkspaceCenter
 * answering its tool runs by index. Most tests begin with openWithPlan, which answers run 0 with
 * the plan from planObject, then edit choices by file and row position and check the state, the
 * texts or the selection file handed to the tool. Others send late, failed or unreadable answers
 * and check how much of the plan survives. Since openWithPlan uses index 0, the next run in such a
 * test is 1.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"

#include "AuthenticatorUI/workspaces/wizards/tests/WizardFixtures.h"
#include "testing/NotifySignals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::wizards;
using kestrow::testing::FakeWorkspaceCenter;

namespace {

// A plan as the tool prints it: one env file with a new secret, a conflict row and a row the
// tool does not propose, a second file with an environment suggestion, two agent rules.
QJsonObject planObject(const QString& mode = "init", const QString& folder = "Workspaces/Api")
{
    // Both env files and both agent rules carry a selected value opposite to their
    // selectedByDefault, and so does the DEBUG_TOKEN row. A wizard that copied the tool's ticks
    // would therefore fail the defaults test.
    const QByteArray text = R"({
  "agentRules" : [
    {"id" : "claude-code", "label" : "Claude Code", "selected" : false, "selectedByDefault" : true, "state" : "not present", "targetPath" : "CLAUDE.md"},
    {"id" : "codex", "label" : "Codex", "selected" : true, "selectedByDefault" : false, "state" : "not present", "targetPath" : "AGENTS.md"}
  ],
  "envFiles" : [
    {"id" : "env-1", "kestrowReferenceCount" : 2, "relativePath" : ".env", "selected" : false, "selectedByDefault" : true,
     "reviewItems" : [
       {"id" : "sec-1", "key" : "DATABASE_URL", "itemName" : "DATABASE_URL", "lineNumber" : 1, "type" : "password", "confidence" : "high",
        "selected" : false, "selectedByDefault" : true, "action" : "create", "hasConflict" : false,
        "storePath" : "Workspaces/Api/DATABASE_URL", "replacementLine" : "DATABASE_URL=kestrow://password/DATABASE_URL/password"},
       {"id" : "sec-2", "key" : "STRIPE_KEY", "itemName" : "STRIPE_KEY", "lineNumber" : 2, "type" : "api-key", "confidence" : "high",
        "selected" : false, "selectedByDefault" : false, "action" : "reuse", "hasConflict" : true, "conflict" : "API key STRIPE_KEY already exists",
        "storePath" : "Workspaces/Api/STRIPE_KEY", "replacementLine" : "STRIPE_KEY=kestrow://api-key/STRIPE_KEY/key"},
       {"id" : "sec-3", "key" : "DEBUG_TOKEN", "itemName" : "DEBUG_TOKEN", "lineNumber" : 3, "type" : "api-key", "confidence" : "low",
        "selected" : true, "selectedByDefault" : false, "action" : "create", "hasConflict" : false,
        "storePath" : "Workspaces/Api/DEBUG_TOKEN", "replacementLine" : "DEBUG_TOKEN=kestrow://api-key/DEBUG_TOKEN/key"}
     ]},
    {"id" : "env-2", "kestrowReferenceCount" : 0, "relativePath" : ".env.production", "selected" : true, "selectedByDefault" : false,
     "suggestedEnvironment" : "production",
     "reviewItems" : [
       {"id" : "sec-4", "key" : "SESSION_SECRET", "itemName" : "SESSION_SECRET", "lineNumber" : 1, "type" : "api-key", "confidence" : "medium",
        "selected" : true, "selectedByDefault" : true, "action" : "skip", "hasConflict" : false,
        "storePath" : "Workspaces/Api/SESSION_SECRET", "replacementLine" : "SESSION_SECRET=kestrow://api-key/SESSION_SECRET/key"}
     ]}
  ],
  "missingReferences" : [], "mode" : "init", "removedEnvFiles" : [], "schemaVersion" : 1, "unverifiedReferences" : [],
  "workspace" : {"kestrowFolder" : "Workspaces/Api", "name" : "Api", "root" : "/home/ana/src/api"}
})";
    QJsonObject plan = QJsonDocument::fromJson(text).object();
    plan.insert("mode", mode);
    // value() returns a copy, so the changed object has to be inserted again to take effect. Only
    // the workspace's folder changes; the rows' store paths keep Workspaces/Api.
    QJsonObject workspace = plan.value("workspace").toObject();
    workspace.insert("kestrowFolder", folder);
    plan.insert("workspace", workspace);
    return plan;
}

QString planText(const QJsonObject& plan)
{
    return QString::fromUtf8(QJsonDocument(plan).toJson());
}

// Declaration order matters here too: wizards takes services that point into center, and setup
// refers to an object inside wizards.
struct SetupFixture : ::testing::Test {
    FakeWorkspaceCenter center;
    WorkspaceWizardsViewModel wizards{center.services()};
    WorkspaceSetupWizardViewModel& setup = *wizards.setup();

    // Opens an init wizard for /home/ana/src/api and answers its preview with the plan.
    void openWithPlan(const QJsonObject& plan = planObject())
    {
        // The path resolves to /home/ana/src/api, the root that the plan names.
        setup.openSetup("/home/ana/src/x/../api");
        center.succeed(0, planText(plan));
    }
};

} // namespace

TEST_F(SetupFixture, OpeningRunsThePreviewInTheStandardizedRoot)
{
    // Set before opening, because the preview's --agent word is taken from it as the run starts.
    center.preferredTool = "cursor";
    setup.openSetup("/home/ana/src/x/../api/");
    ASSERT_EQ(center.runs.size(), 1);
    // The ".." is resolved and the trailing slash dropped before the tool is given the directory.
    EXPECT_EQ(center.runs[0].root, "/home/ana/src/api");
    EXPECT_EQ(center.runs[0].words,
              (QStringList{"workspace", "init", "--plan-json", "--local-preview", "--agent", "cursor"}));
    EXPECT_TRUE(setup.loading());
    EXPECT_FALSE(setup.applyEnabled());
    center.succeed(0, planText(planObject()));
    EXPECT_FALSE(setup.loading());
    EXPECT_TRUE(setup.showsPlan());
    EXPECT_EQ(center.statuses.last(), "Workspace setup preview ready.");
}

// The first choices of every new plan, row by row, whatever the tool's own ticks.
TEST_F(SetupFixture, NewPlanTakesItsDefaults)
{
    openWithPlan();
    // A reference into the wizard's own plan, not a copy, so nothing in this test may replace the
    // plan while it is in use.
    const WorkspaceSetupPlanPayload& plan = *setup.state()->plan;
    EXPECT_TRUE(plan.envFiles[0].selected);
    EXPECT_FALSE(plan.envFiles[1].selected);
    // Row 1 is not ticked by default and comes with reuse, yet its conflict makes it a ticked
    // update. Row 2 comes ticked with create, yet its default turns it into an unticked skip.
    const struct {
        int item;
        bool selected;
        WorkspaceSetupSecretAction action;
    } rows[] = {
        {0, true, WorkspaceSetupSecretAction::create},
        {1, true, WorkspaceSetupSecretAction::update}, // a conflict starts as an update
        {2, false, WorkspaceSetupSecretAction::skip},  // not proposed: skipped
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        EXPECT_EQ(plan.envFiles[0].reviewItems[row.item].selected, row.selected);
        EXPECT_EQ(plan.envFiles[0].reviewItems[row.item].action, row.action);
    }
    // Proposed but skipped by the tool keeps skip, ticked.
    EXPECT_EQ(plan.envFiles[1].reviewItems[0].action, WorkspaceSetupSecretAction::skip);
    // The tick and the action are separate: a row may be ticked and still be skipped, which is why
    // counts and select-all go by the action.
    EXPECT_TRUE(plan.envFiles[1].reviewItems[0].selected);
    EXPECT_TRUE(plan.agentRules[0].selected);
    EXPECT_FALSE(plan.agentRules[1].selected);
}

TEST_F(SetupFixture, AnEditedFolderRefusesApplyUntilItsPreviewArrives)
{
    openWithPlan();
    // The field leaves out the Workspaces/ prefix, and the wizard puts it back when a name is
    // typed.
    EXPECT_EQ(setup.folderFieldText(), "Api");
    EXPECT_TRUE(setup.applyEnabled());
    setup.setFolderExpanded(true);
    // Split at the slashes, each part trimmed and empty ones dropped: " Team ", " Billing" and " "
    // become Team/Billing.
    setup.setFolderName(" Team / Billing/ ");
    EXPECT_EQ(setup.state()->kestrowFolder, "Workspaces/Team/Billing");
    EXPECT_TRUE(setup.folderNeedsRefresh());
    EXPECT_FALSE(setup.applyEnabled());
    // A folder differing only by blanks and empty components needs no refresh.
    setup.setFolderName("Api//");
    EXPECT_FALSE(setup.folderNeedsRefresh());
    EXPECT_TRUE(setup.applyEnabled());
    // An emptied field falls back to Workspaces/Api instead of naming the bare Workspaces folder.
    setup.setFolderName("");
    EXPECT_EQ(setup.state()->kestrowFolder, "Workspaces/Api");

    setup.setFolderName("Billing");
    setup.refreshPreview();
    ASSERT_EQ(center.runs.size(), 2);
    // Only the first six words are compared, which leaves whatever follows the folder out of this
    // check.
    EXPECT_EQ(center.runs[1].words.mid(0, 6),
              (QStringList{"workspace", "init", "--plan-json", "--local-preview", "--folder", "Workspaces/Billing"}));
    // The folder is settled, but the plan on hand was made for the old one, so apply stays off
    // until the new preview arrives.
    EXPECT_FALSE(setup.applyEnabled());
    // The answer has to name the new folder, because the need for a refresh comes from comparing
    // the edited folder with the plan's.
    center.succeed(1, planText(planObject("init", "Workspaces/Billing")));
    EXPECT_FALSE(setup.folderNeedsRefresh());
    EXPECT_TRUE(setup.applyEnabled());
    EXPECT_TRUE(setup.folderExpanded()); // a preview neither opens nor closes the editor
}

TEST_F(SetupFixture, UpdatePlansNeverWaitForTheFolder)
{
    setup.openUpdate("/home/ana/src/api");
    // An update's preview passes neither a folder nor an agent.
    EXPECT_EQ(center.runs[0].words, (QStringList{"workspace", "update", "--plan-json", "--local-preview"}));
    center.succeed(0, planText(planObject("update")));
    // An edit made here changes nothing: the folder line goes on showing the plan's folder and
    // apply stays on.
    setup.setFolderName("Elsewhere");
    EXPECT_FALSE(setup.folderNeedsRefresh());
    EXPECT_TRUE(setup.applyEnabled());
    EXPECT_EQ(setup.applyTitle(), "Apply update");
    EXPECT_EQ(setup.folderLine(), "Kestrow folder: Workspaces/Api");
}

// Follows edits from the wizard's setters, through the counts, into the JSON file that the apply
// run reads, and then through the cleanup after success.
TEST_F(SetupFixture, TheConflictRowAndTheTagCheckboxReachTheSelection)
{
    openWithPlan();
    setup.setSecretAction(0, 1, "reuse");
    setup.setEnvFileSelected(1, true);
    setup.setEnvironmentSuggestionConfirmed(1, true);
    // SESSION_SECRET comes with skip. Including it turns the action into create, as the written
    // file shows further down.
    setup.setSecretIncluded(1, 0, true);
    setup.setAgentRuleSelected(0, false);
    // The first file counts two rows, since DEBUG_TOKEN is still skipped, and the second file one:
    // 2 + 1 = 3. The only ticked rule was just cleared.
    EXPECT_EQ(setup.reviewCounts(), "2 env file(s), 3 secret row(s), 0 agent rule set(s)");
    setup.apply();
    ASSERT_EQ(center.runs.size(), 2);
    // The selection file's path is the last word of the apply command.
    const QString path = center.runs[1].words.last();
    EXPECT_EQ(center.runs[1].words.mid(0, 3), (QStringList{"workspace", "init", "--apply-json"}));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("kestrow-workspace-selection-"));
    // The choices as the tool reads them, key by key.
    const QJsonObject selection = QJsonDocument::fromJson(center.writtenSelections.value(path)).object();
    const QJsonArray files = selection.value("envFiles").toArray();
    EXPECT_EQ(selection.value("kestrowFolder").toString(), "Workspaces/Api");
    EXPECT_EQ(files.at(0).toObject().value("secrets").toArray().at(1).toObject().value("action").toString(), "reuse");
    const QJsonObject tagged = files.at(1).toObject().value("secrets").toArray().at(0).toObject();
    EXPECT_EQ(tagged.value("action").toString(), "create");
    // The confirmed suggestion reaches the tool on each secret concerned, here as the environment
    // of the second file's only row.
    EXPECT_EQ(tagged.value("selectedEnvironments").toArray(), QJsonArray{"production"});
    EXPECT_FALSE(setup.cancelEnabled());

    center.succeed(1, "done\n");
    EXPECT_FALSE(setup.isOpen());
    // The file is removed only after the tool has ended, since the tool reads it during the run.
    EXPECT_EQ(center.removedSelections, QStringList{path});
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(center.selectedRoots, QStringList{"/home/ana/src/api"});
    EXPECT_EQ(center.refreshes, 1);
    EXPECT_TRUE(center.statuses.last().startsWith(
        "Apply setup finished. Selected .env secrets were stored in Kestrow under Workspaces/Api;"));
}

TEST_F(SetupFixture, ApplyButtonTitleAndNotice)
{
    openWithPlan();
    EXPECT_EQ(setup.applyTitle(), "Apply setup");
    // With the secrets excluded and the ticked rule cleared below, only the workspace's metadata
    // is left to apply, which changes the button's title and brings up the notice.
    setup.setVisibleSecretsIncluded(false);
    setup.setAgentRuleSelected(0, false);
    EXPECT_EQ(setup.applyTitle(), "Create workspace");
    EXPECT_EQ(setup.nothingSelectedNotice(),
              "No secrets or agent rules selected. Applying will create commit-safe workspace metadata only.");
    EXPECT_EQ(setup.reviewNote(), "folder");
    EXPECT_EQ(setup.folderNoteTitle(), "Workspaces/Api will be created when you store the first secret.");
    // A single agent rule is enough to bring the usual title back and to clear the notice.
    setup.setAgentRuleSelected(1, true);
    EXPECT_EQ(setup.applyTitle(), "Apply setup");
    EXPECT_EQ(setup.nothingSelectedNotice(), "");
}

TEST_F(SetupFixture, SelectAllGoesByActions)
{
    openWithPlan();
    // DEBUG_TOKEN is skipped by default. The second file is not selected, so its row plays no part
    // in this.
    EXPECT_FALSE(setup.allVisibleSecretsSelected());
    EXPECT_EQ(setup.selectAllAccessibleValue(), "Some deselected");
    setup.setSecretAction(0, 1, "reuse");
    // Each row goes to its natural action: create without a conflict, update with one, even where
    // reuse had been chosen.
    setup.setVisibleSecretsIncluded(true);
    const auto& items = setup.state()->plan->envFiles[0].reviewItems;
    EXPECT_EQ(items[0].action, WorkspaceSetupSecretAction::create);
    EXPECT_EQ(items[1].action, WorkspaceSetupSecretAction::update); // reuse gives way
    EXPECT_EQ(items[2].action, WorkspaceSetupSecretAction::create);
    EXPECT_EQ(setup.selectAllAccessibleValue(), "All selected");
    // Unselecting a file hides and uncounts its rows without changing them.
    setup.setEnvFileSelected(0, false);
    // The second file was never selected, so unselecting the first leaves no visible row at all.
    EXPECT_EQ(setup.secretsState(), "noRows");
    EXPECT_EQ(setup.state()->plan->envFiles[0].reviewItems[2].action, WorkspaceSetupSecretAction::create);
    // Positions outside the lists change nothing.
    const WorkspaceSetupPlanPayload before = *setup.state()->plan;
    // File 0 has rows 0 to 2, there is no file -1, and the rules end at 1; the whole plan is then
    // compared with the copy taken before.
    setup.setSecretIncluded(0, 9, false);
    setup.setSecretIncluded(-1, 0, false);
    setup.setAgentRuleSelected(5, true);
    EXPECT_EQ(*setup.state()->plan, before);
}

// Walks one wizard through answers that come too late, cannot be read or report a failure, and
// checks each time what is kept and what is dropped.
TEST_F(SetupFixture, FailuresAndStaleOutcomes)
{
    setup.openSetup("/home/ana/src/api");
    setup.cancel();
    EXPECT_FALSE(setup.isOpen());
    center.succeed(0, planText(planObject())); // the closed wizard's late preview
    EXPECT_FALSE(setup.isOpen());
    // A late answer is dropped before it can write a status, so the user sees nothing of it.
    EXPECT_TRUE(center.statuses.isEmpty());

    // Opening again replaces the wizard: the first opening's preview no longer counts.
    setup.openSetup("/home/ana/src/other");
    setup.openSetup("/home/ana/src/api");
    // Answers the opening that was replaced, so the wizard goes on waiting for its own preview.
    center.succeed(1, planText(planObject()));
    EXPECT_TRUE(setup.loading());
    EXPECT_FALSE(setup.state()->plan);
    // Moves the current opening's run from index 2 to 1, so the indices below follow the shortened
    // list.
    center.runs.removeAt(1);
    center.succeed(1, "");
    EXPECT_TRUE(setup.errorMessage().startsWith("Could not read workspace preview: "));
    EXPECT_TRUE(setup.hasError());
    EXPECT_EQ(setup.resultOutput(), "");
    EXPECT_EQ(center.statuses.last(), "Workspace preview failed.");

    setup.refreshPreview();
    center.succeed(2, planText(planObject()));
    // An edit away from the default update, so that a kept plan can be told from one read afresh.
    setup.setSecretAction(0, 1, "skip");
    setup.refreshPreview();
    center.succeed(3, "not json");
    EXPECT_EQ(setup.resultOutput(), "not json");
    ASSERT_TRUE(setup.state()->plan); // an unreadable refresh keeps the plan and its edits
    EXPECT_EQ(setup.state()->plan->envFiles[0].reviewItems[1].action, WorkspaceSetupSecretAction::skip);
    setup.refreshPreview();
    center.fail(4, "kestrow: the bridge is not running");
    // Unlike unreadable output, a failed preview run drops the plan and its edits.
    EXPECT_FALSE(setup.state()->plan);
    // Compares the heading and the tool's own words; the advice after them is left out.
    EXPECT_EQ(setup.errorMessage().split('\n').mid(0, 2),
              (QStringList{"Workspace preview failed", "kestrow: the bridge is not running"}));

    setup.refreshPreview();
    center.succeed(5, planText(planObject()));
    setup.apply();
    const QString path = center.runs[6].words.last();
    center.fail(6, "Workspace command exited with 1.");
    EXPECT_TRUE(setup.isOpen());
    EXPECT_FALSE(setup.applying());
    EXPECT_TRUE(setup.errorMessage().startsWith(
        "Apply setup failed\nWorkspace command exited with 1.\nRun `kestrow workspace init --plan-json"));
    EXPECT_EQ(center.statuses.last(), "Apply setup failed.");
    // The selection file goes away after a failed apply too, not only after a successful one.
    EXPECT_FALSE(QFileInfo::exists(path));

    // Makes writing the selection throw, so this apply ends before it reaches the tool: the runs
    // stay at 7, indices 0 to 6.
    center.failSelectionWrite = true;
    setup.apply();
    EXPECT_EQ(center.runs.size(), 7);
    EXPECT_TRUE(setup.errorMessage().startsWith(
        "Apply setup could not start\nThe runtime directory is not private.\nRetry in Kestrow."));
    EXPECT_EQ(center.statuses.last(), "Apply setup failed. See details for next steps.");
}

// Whichever wizard's run reports the missing workspace, here setup's, the answer concerns all
// three, since none has a workspace left to work on.
TEST_F(SetupFixture, AMissingWorkspaceClosesEveryWizard)
{
    openWithPlan();
    wizards.openReset("/home/ana/src/api");
    wizards.openSync("/home/ana/src/api");
    setup.refreshPreview();
    // Index 3: the setup, reset and sync openings took 0 to 2. The report is recognised by a
    // phrase in the error text, and only on a failed run.
    center.fail(3, "kestrow: No Kestrow workspace found in /home/ana/src/api or its parent folders.");
    EXPECT_FALSE(setup.isOpen());
    EXPECT_FALSE(wizards.reset()->isOpen());
    EXPECT_FALSE(wizards.sync()->isOpen());
    EXPECT_EQ(center.statuses.last(), "This workspace's setup is no longer present. Refreshed the workspace list.");
    // Three wizards close, but the workspace list is refreshed once.
    EXPECT_EQ(center.refreshes, 1);
}

// Each change tells the signals of the properties it moved and no other.
TEST_F(SetupFixture, EachChangeTellsOnlyThePropertiesItMoved)
{
    // Done outside the table, so the signals of opening and of the plan's arrival are not counted
    // in any step.
    openWithPlan();
    // The steps run in order on one wizard. An empty list expects silence: setting a value it
    // already has, or a rule at a position that does not exist, must not notify.
    const struct {
        const char* what;
        std::function<void()> step;
        QStringList told;
    } steps[] = {
        {"open the folder editor", [&] { setup.setFolderExpanded(true); }, {"folderExpanded"}},
        {"open it again", [&] { setup.setFolderExpanded(true); }, {}},
        // The first rule is ticked already: one more rule, still something to apply.
        {"tick the second agent rule", [&] { setup.setAgentRuleSelected(1, true); }, {"agentRules", "reviewCounts"}},
        {"tick a rule that is not there", [&] { setup.setAgentRuleSelected(9, true); }, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The step runs inside this call, and the names must match in full, so an extra signal
        // fails the test as well.
        EXPECT_EQ(kestrow::testing::notifiedProperties(&setup, s.step), s.told);
    }
}
