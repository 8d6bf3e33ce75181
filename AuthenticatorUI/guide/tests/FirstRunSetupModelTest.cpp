/*
 * Checks the texts and decisions behind the first-run guide: the readiness report, the CLI and SSH
 * agent status lines, the step table, the starter password draft and the example commands. Most
 * tests walk a table of inputs and compare the whole result, wording included, so a changed
 * message must be changed here too. The example commands are checked twice, first as text and then
 * by running them through bash and zsh. That second test needs both shells installed and puts a
 * small script named kestrow ahead of the system directories on PATH.
 */
#include "AuthenticatorUI/guide/FirstRunSetupModel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow {
namespace {

using Bridge = FirstRunBridgeStatus;

// The healthy baseline that the readiness cases alter one piece at a time. The values are
// positional, so they must follow the order in which the struct declares its fields; two
// neighbouring bools swapped there would still compile here.
FirstRunSetupReadinessInput ready()
{
    // The agent is off here, which counts as healthy: a socket that is not live matters only once
    // isSSHAgentEnabled is true, as the socketNotLive case shows.
    return {true, QStringLiteral("/opt/kestrow"), true, true, false, true, Bridge::enabled, false, false};
}

// The report gathers its problems rather than stopping at the first, one "- " line for each in a
// fixed order under a single heading. With no problem the heading gives way to the success
// sentence.
TEST(FirstRunSetupReadiness, IssuesInOrder)
{
    // A case stores a change to the healthy input instead of a full input, so the row shows just
    // the field that matters.
    struct Case {
        const char* name;
        std::function<void(FirstRunSetupReadinessInput&)> change;
        FirstRunDoctorReport expected;
    };
    const Case cases[] = {
        {"healthy", [](auto&) {}, {true, "All setup checks passed. Kestrow is ready."}},
        {"absentAccessCountsAsOff",
         [](auto& i) { i.isCLIAccessEnabled = false; },
         {false, "Needs attention:\n- Enable CLI access."}},
        {"staleCommand",
         [](auto& i) { i.isCLIStale = true; },
         {false, "Needs attention:\n- Update the kestrow command so it points at this installation."}},
        {"socketNotLive",
         [](auto& i) { i.isSSHAgentEnabled = true; },
         {false, "Needs attention:\n- Kestrow SSH agent socket is not live."}},
        {"agentDisabledNeedsNoSocket",
         [](auto& i) { i.isSSHAgentEnabled = false; },
         {true, "All setup checks passed. Kestrow is ready."}},
        {"everything",
         [](auto& i) {
             // Replaces the whole input rather than one field. The command is both missing and
             // marked stale, yet the report asks only to install it, so a missing command hides
             // the stale advice. The advice to move Kestrow appears because the bridge is
             // unavailable too; outside the install tree with the bridge enabled, the next case
             // reports no problem.
             i = FirstRunSetupReadinessInput{
                 false, QStringLiteral("/opt/kestrow"), false, false, true, false, Bridge::unavailable, true, false};
         },
         {false, "Needs attention:\n- Move Kestrow to /opt/kestrow, then reopen it.\n- Enable CLI access.\n"
                 "- Install the kestrow command.\n- Install shell integration, then open a new terminal.\n"
                 "- Register the Kestrow bridge.\n- Kestrow SSH agent socket is not live."}},
        {"outsideTreeButBridgeEnabled",
         [](auto& i) { i.runsFromInstallTree = false; },
         {true, "All setup checks passed. Kestrow is ready."}},
        {"awaitingApproval",
         [](auto& i) { i.bridgeStatus = Bridge::requiresApproval; },
         {false, "Needs attention:\n- Approve the Kestrow background service in the systemd user manager."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh baseline on each pass keeps one case's change from leaking into the next.
        FirstRunSetupReadinessInput input = ready();
        c.change(input);
        EXPECT_EQ(FirstRunSetup::evaluateReadiness(input), c.expected);
    }
}

// Unlike the readiness report, this status names one problem only. The checks run in the order
// access, installed command, stale command, shell integration, bridge, and the first that fails
// supplies the text.
TEST(FirstRunCLISetupStatus, FirstMatchWins)
{
    struct Case {
        const char* name;
        FirstRunCLISetupStatusInput input;
        FirstRunSetupStepStatus expected;
    };
    // Read the positional values as access, installed, stale, development build, shell
    // integration, bridge status and whether the bridge answers, with an optional path to the
    // bundled command. The accessOff row also lacks the command, shell integration and bridge, yet
    // gets only the access message. A development build skips the stale check, so that row falls
    // through to shell integration. A bridge that answers counts as ready even when its status is
    // unavailable.
    const Case cases[] = {
        {"accessOff",
         {false, false, true, false, false, Bridge::unavailable, false},
         {false, "CLI access is disabled. Run Set Up CLI to enable access and repair the command."}},
        {"notInstalled",
         {true, false, true, false, false, Bridge::unavailable, false},
         {false, "The kestrow command is not installed yet."}},
        {"notLinkedButBundled",
         {true, false, true, false, false, Bridge::unavailable, false, "/opt/kestrow/libexec/kestrow"},
         {false, "The kestrow command that came with Kestrow is /opt/kestrow/libexec/kestrow, but a new terminal does "
                 "not find "
                 "it by name yet. Set Up CLI links it as ~/.local/bin/kestrow."}},
        {"stale",
         {true, true, true, false, false, Bridge::unavailable, false},
         {false, "The kestrow command points at an older Kestrow installation. Run Set Up CLI to update it."}},
        {"staleInDevelopmentBuild",
         {true, true, true, true, false, Bridge::enabled, false},
         {false, "CLI is installed, but shell integration needs repair for auto-guarded workspace tabs. Run Set Up "
                 "CLI, then open a new terminal."}},
        {"awaitingApproval",
         {true, true, false, false, true, Bridge::requiresApproval, false},
         {false, "The bridge is waiting for approval from the systemd user manager."}},
        {"notRegistered",
         {true, true, false, false, true, Bridge::unavailable, false},
         {false, "The bridge is not registered yet. Run Set Up CLI."}},
        {"notRegisteredButAnswers",
         {true, true, false, false, true, Bridge::unavailable, true},
         {true,
          "CLI access, the kestrow command, shell integration for auto-guarded workspace tabs, and bridge are ready."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstRunSetup::evaluateCLIStatus(c.input), c.expected);
    }
}

// The first argument says whether the agent is enabled, the second whether its socket is live, and
// the optional third gives a cause. Ready needs both to be true.
TEST(FirstRunSSHAgentStatus, ThreeStates)
{
    // A live socket does not rescue a disabled agent: enabled is looked at first, so the text is
    // about turning it on.
    EXPECT_EQ(FirstRunSetup::sshAgentStatus(false, true),
              (FirstRunSetupStepStatus{
                  false, "SSH agent is disabled. Enable it here if you want git and ssh to use Kestrow keys."}));
    EXPECT_EQ(FirstRunSetup::sshAgentStatus(true, true),
              (FirstRunSetupStepStatus{true, "SSH agent is enabled at ~/.kestrow/agent.sock."}));
    // The advice names the button the step shows while the agent is not ready, and the cause
    // when the shell knows it.
    EXPECT_EQ(FirstRunSetup::sshAgentStatus(true, false),
              (FirstRunSetupStepStatus{
                  false, "SSH agent is enabled, but ~/.kestrow/agent.sock is not live. Run Enable SSH Agent."}));
    // The cause goes between the statement that the socket is not live and the advice, as a
    // sentence of its own. Without a cause the other two sentences simply meet, as in the check
    // above.
    EXPECT_EQ(
        FirstRunSetup::sshAgentStatus(true, false,
                                      QStringLiteral("No systemd user manager is running for this session.")),
        (FirstRunSetupStepStatus{false, "SSH agent is enabled, but ~/.kestrow/agent.sock is not live. No systemd user "
                                        "manager is running for this session. Run Enable SSH Agent."}));
}

// Pins the order of the steps as well as their texts. The rows are matched to
// kAllFirstRunSetupSteps by index, so inserting or moving a step means doing the same in this
// table.
TEST(FirstRunSetupSteps, IdsTitlesAndSubtitlesInOrder)
{
    struct Row {
        const char* id;
        const char* title;
        const char* subtitle;
    };
    const Row rows[] = {
        {"welcome", "Welcome", "Kestrow will set up the local pieces it can control."},
        {"cli-install", "CLI setup",
         "Set up CLI access, the command, shell integration for auto-guarded workspace tabs, and bridge."},
        {"ssh-agent", "SSH agent (optional)", "SSH agent setup is optional."},
        {"secret-path", "Create secret path", "Choose the first folder path you want to use from the CLI and agents."},
        {"first-password", "Create first password",
         "Create a starter password and choose whether it is CLI-visible or temporary."},
        {"try-cli", "Try CLI", "Try reading the starter password from a new terminal."},
        {"jit-access", "JIT access", "JIT access keeps approvals temporary and visible."},
        {"workspace", "Workspace setup", "Workspace turns a repo folder into a daily Kestrow setup and launch point."},
        {"access-center", "Access Center", "Use Access Center to review and revoke JIT access."},
        {"menu-bar", "Menu bar", "The menu bar keeps live access visible while you work."},
        {"shortcuts", "Shortcuts", "A few shortcuts keep daily work fast."},
        {"ready", "Kestrow is ready", "Kestrow is ready."},
    };
    // Must be an ASSERT: the loop indexes the step array by row number, and with fewer steps than
    // rows it would read past the end.
    ASSERT_EQ(std::size(rows), kAllFirstRunSetupSteps.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const FirstRunSetupStep step = kAllFirstRunSetupSteps[i];
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(firstRunStepId(step), QString::fromUtf8(rows[i].id));
        EXPECT_EQ(firstRunStepTitle(step), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(firstRunStepSubtitle(step), QString::fromUtf8(rows[i].subtitle));
        // The id has to lead back to the same step, so two steps sharing an id would fail here.
        EXPECT_EQ(firstRunStepFromId(QString::fromUtf8(rows[i].id)), step);
    }
    // Lookup is by exact id. "Welcome" is the title and differs from the id "welcome" in case
    // alone, yet it finds no step.
    EXPECT_EQ(firstRunStepFromId(QStringLiteral("Welcome")), std::nullopt);
}

// Validation happens inside makePasswordItem, which throws for the first bad field in the order
// name, username, password, folder, and otherwise returns the finished item.
TEST(FirstRunStarterPassword, ChecksInOrderAndBuildsTheItem)
{
    struct Case {
        const char* label;
        FirstRunStarterPasswordDraft draft;
        const char* error;
    };
    // The first row has several bad fields, which proves that the name is checked first. The later
    // rows each spoil one field and keep the others valid, so the message can come from that field
    // alone. A folder such as " / // " is rejected because nothing is left once slashes and blanks
    // are dropped.
    const Case failures[] = {
        {"blank name first, whatever else is missing",
         {QStringLiteral(" \n"), {}, {}, {}, true, {}},
         "Enter a password name."},
        {"blank username",
         {QStringLiteral("n"), QStringLiteral("\t"), QStringLiteral("p"), QStringLiteral("a"), true, {}},
         "Enter a username."},
        {"empty password",
         {QStringLiteral("n"), QStringLiteral("u"), {}, QStringLiteral("a"), true, {}},
         "Enter a password value."},
        {"folder of slashes and blanks",
         {QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral(" / // "), true, {}},
         "Enter a folder path."},
    };
    // A fixed time passed in by the caller makes the expiry dates below exact instead of dependent
    // on the clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    for (const Case& c : failures) {
        SCOPED_TRACE(c.label);
        try {
            c.draft.makePasswordItem(now);
            // Reached only when no exception was thrown; without it a draft that was wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const FirstRunSetupValidationError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }

    // A password of blanks is a password; the other texts are trimmed, the folder normalised.
    const FirstRunStarterPasswordDraft week{QStringLiteral("  First API Password \n"),
                                            QStringLiteral(" me "),
                                            QStringLiteral("   "),
                                            QStringLiteral(" Team / /Ops "),
                                            false,
                                            FirstRunPasswordAutoDestroy::oneWeek};
    const PasswordItem item = week.makePasswordItem(now);
    EXPECT_EQ(item.name, QStringLiteral("First API Password"));
    EXPECT_EQ(item.username, QStringLiteral("me"));
    EXPECT_EQ(item.password, QByteArray("   "));
    // The folder is cleaned piece by piece: " Team / /Ops " splits into " Team ", " " and "Ops ",
    // the blank piece drops out, and the trimmed rest joins to Team/Ops.
    EXPECT_EQ(item.folderPath, QStringLiteral("Team/Ops"));
    EXPECT_FALSE(item.isCliEnabled);
    // Seven days are 7 x 86,400 = 604,800 seconds, added to 1,800,000,000.
    EXPECT_EQ(item.expiresAt, QDateTime::fromSecsSinceEpoch(1'800'604'800, Qt::UTC));
    EXPECT_TRUE(item.autoDestroyOnExpiry);
    EXPECT_EQ(item.createdAt, now);
    EXPECT_FALSE(item.isScraped);
    EXPECT_FALSE(item.website.has_value());

    // Same draft, different lifetime, so any difference in the item comes from autoDestroy.
    // Choosing never clears both the date and the destroy flag.
    FirstRunStarterPasswordDraft never = week;
    never.autoDestroy = FirstRunPasswordAutoDestroy::never;
    const PasswordItem kept = never.makePasswordItem(now);
    EXPECT_FALSE(kept.expiresAt.has_value());
    EXPECT_FALSE(kept.autoDestroyOnExpiry);
    // An id is made for each item, not derived from the draft, so building twice from like drafts
    // gives two separate items.
    EXPECT_NE(kept.id, item.id);

    const std::pair<FirstRunPasswordAutoDestroy, qint64> lifetimes[] = {
        {FirstRunPasswordAutoDestroy::oneHour, 3'600},
        {FirstRunPasswordAutoDestroy::oneDay, 86'400},
        {FirstRunPasswordAutoDestroy::thirtyDays, 2'592'000}};
    for (const auto& [choice, seconds] : lifetimes)
        EXPECT_EQ(autoDestroyExpirationDate(choice, now), now.addSecs(seconds));
    EXPECT_EQ(autoDestroyTitle(FirstRunPasswordAutoDestroy::oneWeek), QStringLiteral("7 days"));
}

// Names and folders are wrapped in single quotes so the shell passes them on unchanged. Input that
// cannot make a useful command yields a general one instead of an error.
TEST(FirstRunExampleCommands, QuotedWordsAndFallbacks)
{
    using namespace FirstRunSetupCLICommand;
    const QString name = QStringLiteral("First API Password");
    const QString folder = QStringLiteral("Personal/Kestrow");
    EXPECT_EQ(getCommandText(name, folder),
              QStringLiteral("kestrow get password 'First API Password' --folder 'Personal/Kestrow'"));
    EXPECT_EQ(loadCommandText(name, folder),
              QStringLiteral("kestrow load password 'First API Password' --folder 'Personal/Kestrow'"));
    // The dollar sign is escaped because the user's own shell would otherwise expand the variable
    // inside the double quotes before kestrow starts. With the backslash, the word after --shell
    // still holds $First_API_Password.
    EXPECT_EQ(execCommandText(name, folder),
              QStringLiteral("kestrow exec password 'First API Password' --folder 'Personal/Kestrow' --shell \"echo "
                             "\\$First_API_Password\""));
    // A single quote cannot be escaped inside single quotes, so the text closes them, adds the
    // quote in double quotes and opens them again: O'Brien becomes 'O'"'"'Brien'.
    EXPECT_EQ(getCommandText(QStringLiteral("O'Brien"), QStringLiteral(" Team // Ops ")),
              QStringLiteral("kestrow get password 'O'\"'\"'Brien' --folder 'Team/Ops'"));
    // A name of symbols gives the fallback variable; a blank and a hyphen give one "_"; letters
    // beyond ASCII become "_" so that bash takes the name.
    EXPECT_TRUE(
        execCommandText(QStringLiteral("$$$"), folder).endsWith(QStringLiteral("--shell \"echo \\$KESTROW_SECRET\"")));
    EXPECT_TRUE(execCommandText(QStringLiteral("db -prod"), folder).endsWith(QStringLiteral("\"echo \\$db_prod\"")));
    EXPECT_TRUE(execCommandText(QStringLiteral("Café key"), folder).endsWith(QStringLiteral("\"echo \\$Caf_key\"")));

    // With a blank name the get example turns into a listing, while load falls back to a whole
    // folder. That folder is the fixed Personal/Kestrow, even though the caller passed Team.
    EXPECT_EQ(getCommandText(QStringLiteral("  "), folder), QStringLiteral("kestrow list passwords"));
    EXPECT_EQ(loadCommandText(QStringLiteral("  "), QStringLiteral("Team")),
              QStringLiteral("kestrow load password --folder Personal/Kestrow"));
    // An unusable folder discards the valid name too, so the variable is the fallback
    // KESTROW_SECRET and not First_API_Password.
    EXPECT_EQ(execCommandText(name, QStringLiteral("//")),
              QStringLiteral("kestrow exec password --folder Personal/Kestrow --shell \"echo \\$KESTROW_SECRET\""));
    // The function beneath the text helpers does throw on a blank folder; the fallbacks belong to
    // the helpers.
    EXPECT_THROW(getPasswordCommand(name, QStringLiteral(" ")), FirstRunSetupValidationError);
}

// The example commands as bash and zsh read them: a stand-in `kestrow` prints the words it was
// given, one per line, so a name with quotes, blanks and shell characters must arrive whole.
TEST(FirstRunExampleCommands, BashAndZshGiveTheToolTheWordsAsTyped)
{
    // Holds the script and doubles as the working directory. It is removed with the object at the
    // end of the test.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    {
        QFile tool(bin.filePath(QStringLiteral("kestrow")));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        // The brackets show where each word starts and ends, so a lost blank or a split name is
        // visible in the output.
        tool.write("#!/bin/sh\nfor word in \"$@\"; do printf '[%s]\\n' \"$word\"; done\n");
        tool.close();
        // Without the execute bit the shell could not run the script when it finds it on PATH.
        tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Mixes what a shell treats specially: both kinds of quote, command substitution in two forms,
    // a variable and an exclamation mark. The folder adds a quote and a semicolon.
    const QString name = QStringLiteral("O'Brien \"$(touch pwned)\" `x` $HOME !1");
    const QString folder = QStringLiteral("Team's/Ops; rm");
    for (const char* shellName : {"bash", "zsh"}) {
        SCOPED_TRACE(shellName);
        const QString command = FirstRunSetupCLICommand::execCommandText(name, folder);
        QProcess shellProcess;
        // If the substitution in the name were run, touch would create its file here, where the
        // last check looks for it.
        shellProcess.setWorkingDirectory(bin.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":/usr/bin:/bin"));
        shellProcess.setProcessEnvironment(environment);
        shellProcess.start(QString::fromLatin1(shellName), {QStringLiteral("-c"), command});
        // Also fails when the shell cannot be started, so a machine without zsh fails this test
        // rather than skipping it.
        ASSERT_TRUE(shellProcess.waitForFinished(10'000));
        // The backslash is gone because the outer shell used it up, leaving a plain dollar sign.
        // In the variable name each run of other characters shrinks to one underscore, so the
        // quote, blank, dollar and bracket before touch leave a single "_".
        EXPECT_EQ(QString::fromUtf8(shellProcess.readAllStandardOutput()),
                  QStringLiteral("[exec]\n[password]\n[") + name +
                      QStringLiteral("]\n[--folder]\n[Team's/Ops; rm]\n[--shell]\n"
                                     "[echo $O_Brien_touch_pwned_x_HOME_1]\n"));
        EXPECT_FALSE(QFile::exists(bin.filePath(QStringLiteral("pwned"))));
    }
}

} // namespace
} // namespace kestrow
