/*
 * Checks the wizard text builders as plain input-to-output functions: failure advice, CLI argument
 * lists, folder leaf names, sheet heights and success messages. The advice, argument and leaf-name
 * tests are tables, and a trace set for each row tells which one failed. Whole strings and lists
 * are compared, so a changed space or a different argument order fails too. The success-message
 * test instead changes one plan object between its assertions, so the order of its statements
 * matters.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardTexts.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::wizards;

namespace {

// The closing line expected of run, start and console failures; the rows for an unreadable plan,
// an action and a bundle spell out their own ending. It has to be a QString, because the rows
// append it to a plain literal with + and two literals cannot be added.
const QString kRepair = QStringLiteral("If the CLI is missing or cannot launch, open Settings > Setup / Repair.");

// Both texts are built while the table is initialised, so the loop only compares. A builder that
// crashes does so before any row's trace is set.
struct AdviceCase {
    const char* name;
    QString actual;
    QString expected;
};

} // namespace

// Every builder's whole text, line by line, for a typical and an edge input.
TEST(WorkspaceWizardTextsTest, FailureAdviceTexts)
{
    // Rows that look alike differ in how the error text is treated. Run failures trim it, so "
    // kestrow: ... preview \n" loses its outer blanks, and the blank error " \n\t" drops its line,
    // leaving title, command and repair hint. The unreadable-plan row keeps the blanks, which is
    // why its expected text has two spaces after the colon and one before the full stop.
    const AdviceCase cases[] = {
        {"run failure with the tool's message",
         workspaceRunFailureMessage("Workspace preview failed",
                                    "  kestrow: .env changed since the preview; refresh the preview \n",
                                    "init --plan-json --local-preview"),
         "Workspace preview failed\n"
         "kestrow: .env changed since the preview; refresh the preview\n"
         "Run `kestrow workspace init --plan-json --local-preview` in Terminal to see the raw CLI output, then retry "
         "in Kestrow.\n" +
             kRepair},
        {"run failure of a silent non-zero exit",
         workspaceRunFailureMessage("Workspace reset failed", "Workspace command exited with 3.", "reset --dry-run"),
         "Workspace reset failed\nWorkspace command exited with 3.\n"
         "Run `kestrow workspace reset --dry-run` in Terminal to see the raw CLI output, then retry in Kestrow.\n" +
             kRepair},
        {"run failure whose error is blank keeps three lines",
         workspaceRunFailureMessage("Workspace vault sync failed", " \n\t", "sync --plan-json"),
         "Workspace vault sync failed\n"
         "Run `kestrow workspace sync --plan-json` in Terminal to see the raw CLI output, then retry in Kestrow.\n" +
             kRepair},
        {"start failure",
         workspaceRunStartFailureMessage("Apply setup could not start", "The runtime directory is not private.",
                                         "init --plan-json --local-preview"),
         "Apply setup could not start\nThe runtime directory is not private.\n"
         "Retry in Kestrow. If this keeps failing, run `kestrow workspace init --plan-json --local-preview` in "
         "Terminal to confirm the "
         "workspace is still valid.\n" +
             kRepair},
        {"unreadable plan keeps the error as it is, on one line",
         workspacePreviewReadFailureMessage("Could not read workspace preview", " missing key \"mode\" ",
                                            "update --plan-json --local-preview"),
         "Could not read workspace preview:  missing key \"mode\" . Refresh preview. If it keeps failing, run `kestrow "
         "workspace update "
         "--plan-json --local-preview` in Terminal to see the raw CLI error, or open Settings > Setup / Repair to "
         "repair the CLI."},
        {"console start failure",
         workspaceCommandStartFailureMessage("Could not find the Kestrow CLI.", "kestrow workspace status"),
         "Failed to start workspace command: Could not find the Kestrow CLI.\n"
         "Run `kestrow workspace status` in Terminal to see whether the workspace command can start.\n" +
             kRepair},
        {"console exit names the session's title",
         workspaceCommandExitFailureMessage(4, "View status", "kestrow workspace status"),
         "View status exited with 4 and did not print details.\n"
         "Run `kestrow workspace status` in Terminal to see the raw CLI output, then retry in Kestrow.\n" +
             kRepair},
        {"action failure",
         workspaceActionFailureMessage("Could not save Auto-guard new tabs", "Permission denied",
                                       "Check that .kestrow/workspace.json is writable."),
         "Could not save Auto-guard new tabs\nPermission denied\nCheck that .kestrow/workspace.json is writable.\n"
         "If Kestrow setup looks stale, open Settings > Setup / Repair."},
        {"bundle failure names the workspace and its folder",
         workspaceBundleFailureMessage("api", "Workspaces/api", "The vault is locked."),
         "Could not prepare the encrypted workspace bundle for api.\nThe vault is locked.\n"
         "Open Kestrow and make sure the Workspaces/api workspace folder and its secrets are available, then retry "
         "Share Workspace Bundle.\n"
         "If Kestrow asks you to unlock the vault, unlock it and allow access before retrying."},
    };
    for (const AdviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row.
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(WorkspaceWizardTextsTest, RunArguments)
{
    // The rows fix the mapping from tool id to agent word: "claudeCode" becomes claude-code,
    // "codex" stays, "vsCode" drops the --agent option, and the unknown "emacs" falls back to
    // claude-code. A folder of blanks counts as no folder, but a folder with text is passed on
    // untrimmed, as " Workspaces/x " shows. Each path is one list element, so its spaces need no
    // quoting.
    const struct {
        const char* name;
        QStringList actual;
        QStringList expected;
    } cases[] = {
        {"init with folder and the default agent",
         setupPreviewArguments(WorkspaceSetupWizardMode::initWorkspace, QStringLiteral("Workspaces/Api"), "claudeCode"),
         {"init", "--plan-json", "--local-preview", "--folder", "Workspaces/Api", "--agent", "claude-code"}},
        {"init, blank folder, codex",
         setupPreviewArguments(WorkspaceSetupWizardMode::initWorkspace, QStringLiteral(" \n"), "codex"),
         {"init", "--plan-json", "--local-preview", "--agent", "codex"}},
        {"init, VS Code has no agent word",
         setupPreviewArguments(WorkspaceSetupWizardMode::initWorkspace, std::nullopt, "vsCode"),
         {"init", "--plan-json", "--local-preview"}},
        {"init, an unknown tool is Claude Code",
         setupPreviewArguments(WorkspaceSetupWizardMode::initWorkspace, std::nullopt, "emacs"),
         {"init", "--plan-json", "--local-preview", "--agent", "claude-code"}},
        {"update never passes folder or agent",
         setupPreviewArguments(WorkspaceSetupWizardMode::update, QStringLiteral("Workspaces/Api"), "cursor"),
         {"update", "--plan-json", "--local-preview"}},
        {"sync with a folder kept as typed",
         syncArguments(QStringLiteral(" Workspaces/x ")),
         {"sync", "--folder", " Workspaces/x ", "--plan-json"}},
        {"sync with a blank folder", syncArguments(QStringLiteral("   ")), {"sync", "--plan-json"}},
        {"sync apply",
         syncApplyArguments(QStringLiteral("W/x"), "/run/user/1000/s.json"),
         {"sync", "--folder", "W/x", "--apply-json", "/run/user/1000/s.json"}},
        {"sync apply without folder",
         syncApplyArguments(std::nullopt, "/tmp/s.json"),
         {"sync", "--apply-json", "/tmp/s.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // List equality includes order, so --folder must come before --plan-json or --apply-json
        // in the sync rows but after them in the init rows.
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(WorkspaceWizardTextsTest, FolderLeafNames)
{
    // The rows describe a split at slashes with blank parts dropped, the others trimmed, and a
    // leading "Workspaces" removed. So " Team / Billing/ " gives "Team/Billing", and
    // "Workspaces/Team//Billing/" gives the same. When no part is left, as for "/" or
    // "Workspaces//", the fallback name is expected. Another first folder is kept, so
    // "Clients/Api" stays whole.
    const struct {
        const char* folder;
        const char* expected;
    } cases[] = {
        {"Workspaces/Api", "Api"},
        {" Team / Billing/ ", "Team/Billing"},
        {"Workspaces/Billing", "Billing"},
        {"", "payments"},
        {"/", "payments"},
        {"Workspaces", "payments"},
        {"Workspaces//", "payments"},
        {"Clients/Api", "Clients/Api"},
        {"Workspaces/Team//Billing/", "Team/Billing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Every row gets the same fallback, "payments", so a row expecting that word is one whose
        // folder yields no name of its own.
        EXPECT_EQ(setupFolderLeafName(QString::fromUtf8(c.folder), "payments"), QString::fromUtf8(c.expected));
    }
}

TEST(WorkspaceWizardTextsTest, SheetHeights)
{
    // The values fit the available height less 96, held between 360 and 720. 600 gives 504, and
    // 816 gives exactly 720. 400 would give 304 and is raised to 360, while 900 would give 804 and
    // is cut to 720. An unknown height gets the full 720.
    EXPECT_EQ(workspaceWizardSheetHeight(std::nullopt), 720);
    EXPECT_EQ(workspaceWizardSheetHeight(400), 360);
    EXPECT_EQ(workspaceWizardSheetHeight(600), 504);
    EXPECT_EQ(workspaceWizardSheetHeight(816), 720);
    EXPECT_EQ(workspaceWizardSheetHeight(900), 720);
}

TEST(WorkspaceWizardTextsTest, ApplySuccessMessages)
{
    // The plan starts without env files, so the first message speaks of a folder that will be
    // created with the first stored secret.
    WorkspaceSetupPlanPayload plan;
    plan.workspace = {"api", "/home/ana/api", "Workspaces/api"};
    EXPECT_EQ(workspaceSetupApplySuccessMessage(plan, WorkspaceSetupWizardMode::initWorkspace),
              "Apply setup finished. Workspaces/api will be created when you store the first secret with Store "
              "Clipboard in Kestrow.");
    // The mode is set in the plan as well as passed as an argument; keep the two equal, or the
    // case would test a contradictory input.
    plan.mode = WorkspaceSetupWizardMode::update;
    EXPECT_EQ(
        workspaceSetupApplySuccessMessage(plan, WorkspaceSetupWizardMode::update),
        "Apply update finished. Workspace metadata is ready. Use workspace run or agent rules for guarded commands.");
    // The stored-secrets message is expected for a file that is selected and whose review items
    // are to be created.
    WorkspaceSetupEnvFile file;
    file.selected = true;
    // The expected text gives no number of secrets, so the three items do not show up in it.
    for (int i = 0; i < 3; ++i) {
        WorkspaceSetupPlanSecret secret;
        secret.action = WorkspaceSetupSecretAction::create;
        file.reviewItems.append(secret);
    }
    plan.envFiles = {file};
    // The same plan was switched to update above, so it must go back to setup before the last
    // check.
    plan.mode = WorkspaceSetupWizardMode::initWorkspace;
    EXPECT_EQ(workspaceSetupApplySuccessMessage(plan, WorkspaceSetupWizardMode::initWorkspace),
              "Apply setup finished. Selected .env secrets were stored in Kestrow under Workspaces/api; .env files now "
              "use kestrow:// "
              "references. Use workspace run or agent rules when needed.");
}
