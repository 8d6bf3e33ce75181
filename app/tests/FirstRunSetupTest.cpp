#include "app/FirstRunSetup.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Bridge = FirstRunBridgeStatus;

FirstRunSetupReadinessInput ready()
{
    return {true, QStringLiteral("/opt/kestrow"), true, true, false, true, Bridge::enabled, false, false};
}

TEST(FirstRunSetupReadiness, IssuesInOrder)
{
    struct Case {
        const char* name;
        std::function<void(FirstRunSetupReadinessInput&)> change;
        FirstRunDoctorReport expected;
    };
    const Case cases[] = {
        {"healthy", [](auto&) {}, {true, "All setup checks passed. Kestrow is ready."}},
        {"absentAccessCountsAsOff", [](auto& i) { i.isCLIAccessEnabled = false; }, {false, "Needs attention:\n- Enable CLI access."}},
        {"staleCommand", [](auto& i) { i.isCLIStale = true; },
         {false, "Needs attention:\n- Update the kestrow command so it points at this installation."}},
        {"socketNotLive", [](auto& i) { i.isSSHAgentEnabled = true; },
         {false, "Needs attention:\n- Kestrow SSH agent socket is not live."}},
        {"agentDisabledNeedsNoSocket", [](auto& i) { i.isSSHAgentEnabled = false; }, {true, "All setup checks passed. Kestrow is ready."}},
        {"everything",
         [](auto& i) {
             i = FirstRunSetupReadinessInput{false, QStringLiteral("/opt/kestrow"), false, false, true, false,
                                             Bridge::unavailable, true, false};
         },
         {false, "Needs attention:\n- Move Kestrow to /opt/kestrow, then reopen it.\n- Enable CLI access.\n"
                 "- Install the kestrow command.\n- Install shell integration, then open a new terminal.\n"
                 "- Register the Kestrow bridge.\n- Kestrow SSH agent socket is not live."}},
        {"outsideTreeButBridgeEnabled", [](auto& i) { i.runsFromInstallTree = false; }, {true, "All setup checks passed. Kestrow is ready."}},
        {"awaitingApproval", [](auto& i) { i.bridgeStatus = Bridge::requiresApproval; },
         {false, "Needs attention:\n- Approve the Kestrow background service in the systemd user manager."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstRunSetupReadinessInput input = ready();
        c.change(input);
        EXPECT_EQ(FirstRunSetup::evaluateReadiness(input), c.expected);
    }
}

TEST(FirstRunCLISetupStatus, FirstMatchWins)
{
    struct Case {
        const char* name;
        FirstRunCLISetupStatusInput input;
        FirstRunSetupStepStatus expected;
    };
    const Case cases[] = {
        {"accessOff", {false, false, true, false, false, Bridge::unavailable, false},
         {false, "CLI access is disabled. Run Set Up CLI to enable access and repair the command."}},
        {"notInstalled", {true, false, true, false, false, Bridge::unavailable, false}, {false, "The kestrow command is not installed yet."}},
        {"stale", {true, true, true, false, false, Bridge::unavailable, false},
         {false, "The kestrow command points at an older Kestrow installation. Run Set Up CLI to update it."}},
        {"staleInDevelopmentBuild", {true, true, true, true, false, Bridge::enabled, false},
         {false, "CLI is installed, but shell integration needs repair for auto-guarded workspace tabs. Run Set Up CLI, then open a new terminal."}},
        {"awaitingApproval", {true, true, false, false, true, Bridge::requiresApproval, false},
         {false, "The bridge is waiting for approval from the systemd user manager."}},
        {"notRegistered", {true, true, false, false, true, Bridge::unavailable, false},
         {false, "The bridge is not registered yet. Run Set Up CLI."}},
        {"notRegisteredButAnswers", {true, true, false, false, true, Bridge::unavailable, true},
         {true, "CLI access, the kestrow command, shell integration for auto-guarded workspace tabs, and bridge are ready."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstRunSetup::evaluateCLIStatus(c.input), c.expected);
    }
}

TEST(FirstRunSSHAgentStatus, ThreeStates)
{
    EXPECT_EQ(FirstRunSetup::sshAgentStatus(false, true),
              (FirstRunSetupStepStatus{false, "SSH agent is disabled. Enable it here if you want git and ssh to use Kestrow keys."}));
    EXPECT_EQ(FirstRunSetup::sshAgentStatus(true, true), (FirstRunSetupStepStatus{true, "SSH agent is enabled at ~/.kestrow/agent.sock."}));
    EXPECT_EQ(FirstRunSetup::sshAgentStatus(true, false),
              (FirstRunSetupStepStatus{false, "SSH agent is enabled, but ~/.kestrow/agent.sock is not live. Run Repair SSH Agent."}));
    EXPECT_EQ(FirstRunSetup::bridgeStatus(UserUnitStatus::requiresApproval), Bridge::requiresApproval);
    EXPECT_EQ(FirstRunSetup::bridgeStatus(UserUnitStatus::notFound), Bridge::unavailable);
}

// The registration confirmation: which calls it makes, in which order, and what it answers.
TEST(FirstRunBridgeConfirmation, DecisionTable)
{
    struct Case {
        const char* name;
        bool installTree;
        QList<Bridge> statuses; // answered in turn
        QList<bool> probes;     // answered in turn
        const char* expected;   // the second line, or the error's message
        const char* calls;
    };
    const Case cases[] = {
        {"treeEnabled", true, {Bridge::enabled}, {}, "Kestrow bridge is registered.", "register status"},
        {"treeAnswers", true, {Bridge::unavailable}, {true}, "Kestrow bridge is already registered on this machine.", "register status probe"},
        {"treeAwaitingApproval", true, {Bridge::requiresApproval}, {false},
         "Kestrow needs approval from the systemd user manager before the bridge can run.", "register status probe"},
        {"treeFails", true, {Bridge::unavailable}, {false},
         "Kestrow could not register the bridge. Run Kestrow from its install tree, reopen it, and retry setup.", "register status probe"},
        {"elsewhereEnabled", false, {Bridge::enabled}, {}, "Kestrow bridge is registered.", "status"},
        {"elsewhereAnswersWithoutRegistering", false, {Bridge::unavailable}, {true},
         "Kestrow bridge is already registered on this machine.", "status probe"},
        {"elsewhereRegisters", false, {Bridge::unavailable, Bridge::enabled}, {false}, "Kestrow bridge is registered.",
         "status probe register status"},
        {"elsewhereSecondProbe", false, {Bridge::unavailable, Bridge::requiresApproval}, {false, true},
         "Kestrow bridge is already registered on this machine.", "status probe register status probe"},
        {"elsewhereAwaitingApproval", false, {Bridge::unavailable, Bridge::requiresApproval}, {false, false},
         "Kestrow needs approval from the systemd user manager before the bridge can run.", "status probe register status probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        QList<Bridge> statuses = c.statuses;
        QList<bool> probes = c.probes;
        FirstRunSetup::BridgeRegistrationSteps steps{c.installTree, [&] { calls << "register"; },
                                                     [&] { calls << "status"; return statuses.takeFirst(); },
                                                     [&] { calls << "probe"; return probes.takeFirst(); }};
        QString answer;
        try {
            answer = FirstRunSetup::confirmBridgeRegistration(QStringLiteral("The kestrow command is already installed."), steps);
            EXPECT_EQ(answer, QStringLiteral("The kestrow command is already installed.\n") + QString::fromUtf8(c.expected));
        } catch (const FirstRunSetupActionError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.expected));
        }
        EXPECT_EQ(calls.join(' '), QString::fromUtf8(c.calls));
    }
}

// The command-line tool step: whether it installs, and what it answers.
TEST(FirstRunInstallCLI, DecisionTable)
{
    CLIStatus current;
    current.isInstalled = true;
    CLIStatus outdated = current;
    outdated.installedTarget = QStringLiteral("/home/me/old/libexec/kestrow");
    outdated.bundledHelperPath = QStringLiteral("/opt/kestrow/libexec/kestrow");
    const CLIStatus missing;
    struct Case {
        const char* name;
        bool installTree;
        QList<CLIStatus> statuses; // answered in turn
        bool shellIntegration;
        bool installThrows;
        const char* expected; // the answer, or the error's message
        const char* calls;
    };
    const char* const installed = "The kestrow command and shell integration for auto-guarded workspace tabs are installed.|confirmed";
    const Case cases[] = {
        {"inPlace", true, {current}, true, false, "The kestrow command is already installed.|confirmed", "status shell confirm"},
        {"outdatedOutsideTreeKept", false, {outdated}, true, false, "The kestrow command is already installed.|confirmed",
         "status shell confirm"},
        {"outdatedInTreeReinstalled", true, {outdated, current}, true, false, installed, "status shell install status confirm"},
        {"shellBlockMissing", false, {current, current}, false, false, installed, "status shell install status confirm"},
        {"notInstalled", true, {missing, current}, true, false, installed, "status shell install status confirm"},
        {"stillMissing", true, {missing, missing}, true, false,
         "The CLI installer finished, but the kestrow command was not found in a managed install path.", "status shell install status"},
        {"installerErrorPassedOn", true, {missing}, true, true, "Failed to install CLI. Please try again.", "status shell install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        QList<CLIStatus> statuses = c.statuses;
        FirstRunSetup::InstallCLISteps steps;
        steps.runsFromInstallTree = c.installTree;
        steps.status = [&] { calls << "status"; return statuses.isEmpty() ? CLIStatus{} : statuses.takeFirst(); };
        steps.shellIntegrationPresent = [&] { calls << "shell"; return c.shellIntegration; };
        steps.install = [&] {
            calls << "install";
            if (c.installThrows) {
                throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
            }
        };
        steps.confirmBridge = [&](const QString& message) { calls << "confirm"; return message + "|confirmed"; };
        QString answer;
        try {
            answer = FirstRunSetup::installCLI(steps);
        } catch (const Error& error) {
            answer = error.message();
        }
        EXPECT_EQ(answer, QString::fromUtf8(c.expected));
        EXPECT_EQ(calls.join(' '), QString::fromUtf8(c.calls));
    }
}

TEST(FirstRunEnableSSHAgent, ChoiceStaysStoredWhenTheSocketIsMissing)
{
    for (const bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "noSocket");
        QStringList calls;
        FirstRunSetup::EnableSSHAgentSteps steps{[&] { calls << "store"; }, [&] { calls << "install"; },
                                                 [&] { calls << "socket"; return socket; }};
        QString answer;
        try {
            answer = FirstRunSetup::enableSSHAgent(steps);
        } catch (const FirstRunSetupActionError& error) {
            answer = error.message();
        }
        EXPECT_EQ(answer, socket ? QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")
                                 : QStringLiteral("Kestrow enabled the SSH agent, but ~/.kestrow/agent.sock is not live. "
                                                  "Retry setup after reopening Kestrow."));
        EXPECT_EQ(calls.join(' '), QStringLiteral("store install socket"));
    }
}

} // namespace
} // namespace kestrow
