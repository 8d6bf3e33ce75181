/*
 * Checks what the first-run guide's steps decide, which calls they make and what they tell the
 * user. The bridge, CLI and SSH agent steps take their side effects as callables, so table tests
 * feed them scripted answers and compare both the resulting message and the recorded call order.
 * The vault steps run against a repository in a temporary home with an in-memory keychain. The
 * remaining tests build the guide through FirstRunSetupActions::live, replacing parts of its
 * Environment so that the status, the preview and the enable action are exercised without the
 * user's own home.
 */
#include "app/composition/FirstRunSetup.h"
#include "app/composition/FirstRunSetupActions.h"
#include "workspace/CommandRunner.h"
#include "app/system/SSHAgentRegistration.h"
#include "app/composition/FirstRunCLIAccessError.h"

#include "AuthenticatorData/VaultRepository.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Bridge = FirstRunBridgeStatus;

// notFound becomes unavailable, not an error, so the confirmation below can still go on to probe
// or register when no unit is known.
TEST(FirstRunBridgeStatusOfUnit, ServiceStatesMapToTheGuidesThree)
{
    EXPECT_EQ(FirstRunSetup::bridgeStatus(UserUnitStatus::enabled), Bridge::enabled);
    EXPECT_EQ(FirstRunSetup::bridgeStatus(UserUnitStatus::requiresApproval), Bridge::requiresApproval);
    EXPECT_EQ(FirstRunSetup::bridgeStatus(UserUnitStatus::notFound), Bridge::unavailable);
}

// The registration confirmation: which calls it makes, in which order, and what it answers.
TEST(FirstRunBridgeConfirmation, DecisionTable)
{
    // The two lists are scripts consumed from the front. Each needs at least as many entries as
    // the calls column has words of that kind, because takeFirst must not be used on an empty
    // list.
    struct Case {
        const char* name;
        bool installTree;
        QList<Bridge> statuses; // answered in turn
        QList<bool> probes;     // answered in turn
        const char* expected;   // the second line, or the error's message
        const char* calls;
    };
    // From the install tree, registering comes first. Elsewhere it happens only after the status
    // is not enabled and the probe fails. In elsewhereRegisters the first status is unavailable
    // and the probe false, so it registers; the second status is enabled, which ends the run
    // without a second probe. A probe that answers outranks the status, as elsewhereSecondProbe
    // shows with requiresApproval.
    const Case cases[] = {
        {"treeEnabled", true, {Bridge::enabled}, {}, "Kestrow bridge is registered.", "register status"},
        {"treeAnswers",
         true,
         {Bridge::unavailable},
         {true},
         "Kestrow bridge is already registered on this machine.",
         "register status probe"},
        {"treeAwaitingApproval",
         true,
         {Bridge::requiresApproval},
         {false},
         "Kestrow needs approval from the systemd user manager before the bridge can run.",
         "register status probe"},
        {"treeFails",
         true,
         {Bridge::unavailable},
         {false},
         "Kestrow could not register the bridge. Run Kestrow from its install tree, reopen it, and retry setup.",
         "register status probe"},
        {"elsewhereEnabled", false, {Bridge::enabled}, {}, "Kestrow bridge is registered.", "status"},
        {"elsewhereAnswersWithoutRegistering",
         false,
         {Bridge::unavailable},
         {true},
         "Kestrow bridge is already registered on this machine.",
         "status probe"},
        {"elsewhereRegisters",
         false,
         {Bridge::unavailable, Bridge::enabled},
         {false},
         "Kestrow bridge is registered.",
         "status probe register status"},
        {"elsewhereSecondProbe",
         false,
         {Bridge::unavailable, Bridge::requiresApproval},
         {false, true},
         "Kestrow bridge is already registered on this machine.",
         "status probe register status probe"},
        {"elsewhereAwaitingApproval",
         false,
         {Bridge::unavailable, Bridge::requiresApproval},
         {false, false},
         "Kestrow needs approval from the systemd user manager before the bridge can run.",
         "status probe register status probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        // Copies, since takeFirst removes entries and the table itself is const.
        QList<Bridge> statuses = c.statuses;
        QList<bool> probes = c.probes;
        // Initialised by position: the install-tree flag, then register, status and probe. The
        // lambdas hold references to this iteration's locals, so steps must not outlive the loop
        // body.
        FirstRunSetup::BridgeRegistrationSteps steps{c.installTree, [&] { calls << "register"; },
                                                     [&] {
                                                         calls << "status";
                                                         return statuses.takeFirst();
                                                     },
                                                     [&] {
                                                         calls << "probe";
                                                         return probes.takeFirst();
                                                     }};
        QString answer;
        // Both outcomes are compared with the same column. A returned answer must carry the
        // message passed in as its first line and the expected text as its second, while a thrown
        // error consists of the expected text alone.
        try {
            answer = FirstRunSetup::confirmBridgeRegistration(
                QStringLiteral("The kestrow command is already installed."), steps);
            EXPECT_EQ(answer,
                      QStringLiteral("The kestrow command is already installed.\n") + QString::fromUtf8(c.expected));
        } catch (const FirstRunSetupActionError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.expected));
        }
        // Placed after the try block so that the call order is checked for rows that throw as
        // well.
        EXPECT_EQ(calls.join(' '), QString::fromUtf8(c.calls));
    }
}

// The command-line tool step: whether it installs, and what it answers.
TEST(FirstRunInstallCLI, DecisionTable)
{
    CLIStatus current;
    current.isInstalled = true;
    // Installed, but its target differs from the bundled helper's path, which is what makes a
    // command outdated. In current neither path is set, so there is no difference to find.
    CLIStatus outdated = current;
    outdated.installedTarget = QStringLiteral("/home/me/old/libexec/kestrow");
    outdated.bundledHelperPath = QStringLiteral("/opt/kestrow/libexec/kestrow");
    const CLIStatus missing;
    // The first status decides whether to install; a second one, read after installing, verifies
    // the result. Rows that expect no install therefore script a single status.
    struct Case {
        const char* name;
        bool installTree;
        QList<CLIStatus> statuses; // answered in turn
        bool shellIntegration;
        bool installThrows;
        const char* expected; // the answer, or the error's message
        const char* calls;
    };
    // The part after the bar is added by the confirmBridge stub. Seeing it in the answer proves
    // that installCLI returns what the confirmation gave back, not the message it handed over.
    const char* const installed =
        "The kestrow command and shell integration for auto-guarded workspace tabs are installed.|confirmed";
    // An outdated command is replaced only from the install tree, but a missing shell block
    // triggers an install anywhere, even when the command is current. For
    // outdatedInTreeReinstalled: status gives outdated, the shell block is present, install runs,
    // status gives current, and only then is the bridge confirmed. In stillMissing the second
    // status fails the check, so confirm is never reached.
    const Case cases[] = {
        {"inPlace",
         true,
         {current},
         true,
         false,
         "The kestrow command is already installed.|confirmed",
         "status shell confirm"},
        {"outdatedOutsideTreeKept",
         false,
         {outdated},
         true,
         false,
         "The kestrow command is already installed.|confirmed",
         "status shell confirm"},
        {"outdatedInTreeReinstalled",
         true,
         {outdated, current},
         true,
         false,
         installed,
         "status shell install status confirm"},
        {"shellBlockMissing", false, {current, current}, false, false, installed, "status shell install status confirm"},
        {"notInstalled", true, {missing, current}, true, false, installed, "status shell install status confirm"},
        {"stillMissing",
         true,
         {missing, missing},
         true,
         false,
         "The CLI installer finished, but the kestrow command was not found in a managed install path.",
         "status shell install status"},
        {"installerErrorPassedOn",
         true,
         {missing},
         true,
         true,
         "Failed to install CLI. Please try again.",
         "status shell install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        QList<CLIStatus> statuses = c.statuses;
        FirstRunSetup::InstallCLISteps steps;
        steps.runsFromInstallTree = c.installTree;
        steps.status = [&] {
            calls << "status";
            // A status call beyond the script gets a default value instead of taking from an empty
            // list, so it shows up as a mismatch in the recorded calls.
            return statuses.isEmpty() ? CLIStatus{} : statuses.takeFirst();
        };
        steps.shellIntegrationPresent = [&] {
            calls << "shell";
            return c.shellIntegration;
        };
        steps.install = [&] {
            calls << "install";
            // The call is recorded before the throw, so the expected list ends with install: a
            // failed installer must lead neither to a second status nor to a confirmation.
            if (c.installThrows) {
                throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
            }
        };
        steps.confirmBridge = [&](const QString& message) {
            calls << "confirm";
            return message + "|confirmed";
        };
        QString answer;
        // Caught by the base type because two kinds of failure arrive here: the installer's own
        // error, passed through unchanged, and the one raised when the command is still missing
        // after installing.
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
    // Both runs expect the same three calls. The choice is stored before anything else, and a dead
    // socket changes only the message: no further call follows that would take the stored choice
    // back.
    for (const bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "noSocket");
        QStringList calls;
        FirstRunSetup::EnableSSHAgentSteps steps{[&] { calls << "store"; }, [&] { calls << "install"; },
                                                 [&] {
                                                     calls << "socket";
                                                     return socket;
                                                 }};
        QString answer;
        try {
            answer = FirstRunSetup::enableSSHAgent(steps);
        } catch (const FirstRunSetupActionError& error) {
            answer = error.message();
        }
        EXPECT_EQ(answer, socket
                              ? QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")
                              : QStringLiteral("Kestrow enabled the SSH agent, but ~/.kestrow/agent.sock is not live. "
                                               "Retry setup after reopening Kestrow."));
        EXPECT_EQ(calls.join(' '), QStringLiteral("store install socket"));
    }
}

// The guide's two vault steps over a real repository: the folder is created in its normal
// form, and a second press of Create Password updates the item the first one made.
TEST(FirstRunVaultSteps, FolderThenOneStarterPasswordUpdatedInPlace)
{
    // Declared first so that it is destroyed last, after the settings and the vault that use its
    // paths.
    testing::TempHome home;
    auto keychain = std::make_shared<MemoryKeychain>();
    auto settings = std::make_shared<SettingsStore>(home.paths());
    VaultRepository vault(VaultRepository::defaultCollaborators(home.paths(), keychain, settings));

    // Splitting at the slashes gives " Team ", " " and "Ops "; trimming the parts and dropping the
    // blank one leaves Team/Ops.
    EXPECT_EQ(FirstRunSetupActions::createSecretPathFolder(vault, QStringLiteral(" Team / /Ops ")),
              QStringLiteral("Created password folder Team/Ops."));
    // Here every part is blank, so no folder name remains and the input is refused instead of
    // creating a nameless folder.
    EXPECT_THROW(FirstRunSetupActions::createSecretPathFolder(vault, QStringLiteral(" // ")),
                 FirstRunSetupValidationError);

    // The draft names the folder in the normal form created above, not as it was typed.
    FirstRunStarterPasswordDraft draft{QStringLiteral("First API Password"),
                                       QStringLiteral("me"),
                                       QStringLiteral("one"),
                                       QStringLiteral("Team/Ops"),
                                       true,
                                       FirstRunPasswordAutoDestroy::never};
    // The time is passed in rather than read from the clock, so createdAt can be compared exactly
    // further down.
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // No earlier id means a new item is made. The id returned here is what the caller has to hand
    // back on the next press.
    const auto made = FirstRunSetupActions::saveStarterPassword(vault, draft, std::nullopt, first);
    EXPECT_EQ(made.message, QStringLiteral("Created First API Password in Team/Ops."));
    draft.password = QStringLiteral("two");
    // Saved 60 seconds later under the same id. The password must change to "two" while createdAt
    // stays at the first time, which tells an update from a delete and re-create.
    const auto again = FirstRunSetupActions::saveStarterPassword(vault, draft, made.id, first.addSecs(60));
    EXPECT_EQ(again.id, made.id);
    // ASSERT rather than EXPECT, because the next line calls front(), which needs a non-empty
    // list.
    ASSERT_EQ(vault.passwords().size(), 1);
    const PasswordItem stored = vault.loadPassword(vault.passwords().front());
    EXPECT_EQ(stored.password, QByteArray("two"));
    EXPECT_EQ(stored.createdAt, first);
    // An id whose item is gone (deleted meanwhile) makes a new one.
    vault.deletePassword(made.id);
    // The outdated id is not an error and is not reused: the new item gets its own id, and the
    // count is back to one.
    const auto fresh = FirstRunSetupActions::saveStarterPassword(vault, draft, made.id, first);
    EXPECT_NE(fresh.id, made.id);
    EXPECT_EQ(vault.passwords().size(), 1);
}

// The switch as the bridge and Settings read it: on until someone writes it. The guide's CLI
// step read a never-written one as off and kept asking to enable what already served.
// A machine where no command answers: the tool's --version and systemctl say nothing.
class NothingRuns final : public CommandRunning {
public:
    // Answers every command with a default CommandResult and starts no process, so the outcome
    // does not depend on what is installed on the machine running the test.
    CommandResult run(const QString&, const QStringList&, std::chrono::milliseconds, Channels) override { return {}; }
};

TEST(FirstRunCLIStatus, ANeverWrittenSwitchReadsAsTheBridgeReadsIt)
{
    const QString disabled =
        QStringLiteral("CLI access is disabled. Run Set Up CLI to enable access and repair the command.");
    // The first row is the one that separates "unset" from "off": with no stored value the status
    // must not claim that access is disabled.
    const struct {
        const char* name;
        std::optional<bool> stored;
        bool readsDisabled;
    } cases[] = {{"never written", std::nullopt, false}, {"written on", true, false}, {"written off", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestrow::testing::TempHome home;
        // In the unset row no store is created here, so nothing is written. Otherwise sync() puts
        // the value on disk before the environment is built from the same home paths.
        if (c.stored) {
            SettingsStore settings(home.paths());
            settings.setValue(QStringLiteral("cliAccessEnabled"), *c.stored);
            settings.sync();
        }
        FirstRunSetupActions::Environment environment(home.paths());
        environment.installRoot = home.path() + QStringLiteral("/opt/kestrow");
        environment.runner = std::make_shared<NothingRuns>();
        // A bridge that never answers keeps the result independent of a running one, and the empty
        // sleep lets any wait between attempts pass at once.
        environment.pingBridge = [](std::chrono::milliseconds) { return false; };
        environment.sleep = [](std::chrono::milliseconds) {};
        const FirstRunSetupStepStatus status =
            FirstRunSetupActions::live(std::move(environment)).guide.currentCLIStatus();
        // Compares two booleans: the written-off row must give exactly the disabled text, and the
        // other two may give any message but that one.
        EXPECT_EQ(status.message == disabled, c.readsDisabled) << status.message.toStdString();
    }
}

// Before anything is linked, the CLI step names the tool that came with the installation (the one
// the README runs by its path), and shows the link and the shell block it is about to write.
TEST(FirstRunCLIStatus, NamesTheBundledToolAndShowsWhatSetUpWillWrite)
{
    kestrow::testing::TempHome home;
    const QString root = home.path() + QStringLiteral("/opt/kestrow");
    // Builds a minimal install tree inside the temporary home: the tool at libexec/kestrow below
    // the root, marked executable for its owner. Its content does not matter, since commands go to
    // NothingRuns.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/libexec")));
    QFile tool(root + QStringLiteral("/libexec/kestrow"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    ASSERT_TRUE(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    FirstRunSetupActions::Environment environment(home.paths());
    environment.installRoot = root;
    environment.runner = std::make_shared<NothingRuns>();
    environment.pingBridge = [](std::chrono::milliseconds) { return false; };
    environment.sleep = [](std::chrono::milliseconds) {};
    const FirstRunGuideActions actions = FirstRunSetupActions::live(std::move(environment)).guide;
    // The tool is named by its full path, with the root filled in for %1, because a new terminal
    // cannot find it by name yet. The link to be made is shown relative to the home.
    EXPECT_EQ(
        actions.currentCLIStatus().message,
        QStringLiteral("The kestrow command that came with Kestrow is %1/libexec/kestrow, but a new terminal does "
                       "not find it by name yet. Set Up CLI links it as ~/.local/bin/kestrow.")
            .arg(root));
    // The preview is plain data filled in by live(), so it can be shown before anything is
    // written. It holds the link, an empty line and then the shell block. The block's command -v
    // test makes it do nothing in a shell where kestrow cannot be found.
    EXPECT_EQ(actions.cliSetupPreview, QStringLiteral("~/.local/bin/kestrow -> %1/libexec/kestrow\n\n"
                                                      "# >>> Kestrow shell integration >>>\n"
                                                      "if command -v kestrow >/dev/null 2>&1; then\n"
                                                      "    eval \"$(kestrow init bash)\"\n"
                                                      "    eval \"$(kestrow completion bash)\"\n"
                                                      "fi\n"
                                                      "# <<< Kestrow shell integration <<<")
                                           .arg(root));
}

// The SSH agent step asks the agent, as Settings does: a file left at the socket's path by an
// agent that is gone is not a live agent, and the step does not turn green over it.
TEST(FirstRunSSHAgentStatus, AFileAtTheSocketPathIsNotALiveAgent)
{
    kestrow::testing::TempHome home;
    SettingsStore settings(home.paths());
    // The switch has to be on, or the status would report a disabled agent and not get as far as
    // the socket.
    settings.setValue(QString::fromLatin1(SSHAgentRegistration::kEnabledKey), true);
    settings.sync();
    ASSERT_TRUE(QDir().mkpath(home.paths().kestrowDir()));
    // An ordinary empty file: a check for mere existence would accept it, but nothing can connect
    // to it.
    QFile stale(Paths::join(home.paths().kestrowDir(), QStringLiteral("agent.sock")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    FirstRunSetupActions::Environment environment(home.paths());
    environment.installRoot = home.path() + QStringLiteral("/opt/kestrow");
    environment.runner = std::make_shared<NothingRuns>();
    environment.pingBridge = [](std::chrono::milliseconds) { return false; };
    environment.sleep = [](std::chrono::milliseconds) {};
    const FirstRunSetupStepStatus status =
        FirstRunSetupActions::live(std::move(environment)).guide.currentSSHAgentStatus();
    EXPECT_FALSE(status.isReady) << status.message.toStdString();
    // Only the beginning is fixed, so the advice that follows may change without breaking the
    // test.
    EXPECT_TRUE(
        status.message.startsWith(QStringLiteral("SSH agent is enabled, but ~/.kestrow/agent.sock is not live.")))
        << status.message.toStdString();
}

// The guide's "Enable CLI access" on a worker thread, as the guide runs it: CLI access already on
// asks nothing; off, it turns on only after the device owner says yes on the main thread, and
// never while the app is locked.
TEST(FirstRunEnableCLIAccess, AsksTheOwnerAndNeverTurnsItOnWhileLocked)
{
    struct Case {
        const char* what;
        std::optional<bool> stored;
        bool lockedWhenAsked;
        std::optional<bool> answer; // none: never asked
        bool lockedBeforeAnswer;
        std::optional<FirstRunCLIAccessErrorCode> error;
        bool enabledAfter;
    };
    // The lock counts twice, before asking and again when the answer arrives. In "locked while
    // asking" the owner says yes, but the app has locked by then, so the result is notConfirmed
    // and access stays off. A lock found beforehand gives the separate code locked, and nobody is
    // asked.
    const Case cases[] = {
        {"already on", true, false, std::nullopt, false, std::nullopt, true},
        {"locked", false, true, std::nullopt, false, FirstRunCLIAccessErrorCode::locked, false},
        {"declined", false, false, false, false, FirstRunCLIAccessErrorCode::notConfirmed, false},
        {"locked while asking", false, false, true, true, FirstRunCLIAccessErrorCode::notConfirmed, false},
        {"approved", false, false, true, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempHome home;
        // This store only prepares and inspects the setting. The action under test writes through
        // the environment, so values must be read afresh for the change to be seen here.
        SettingsStore store(home.paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
        if (c.stored) {
            store.setValue(QStringLiteral("cliAccessEnabled"), *c.stored);
            store.sync();
        }
        // Shared by reference between the two stubs below, so isLocked can answer differently
        // after the owner has been asked.
        bool locked = c.lockedWhenAsked;
        QStringList reasons;
        QThread* askedOn = nullptr;
        FirstRunSetupActions::Environment environment(home.paths());
        environment.isLocked = [&] { return locked; };
        // The lock state is changed before done is called, so it is already in force when the
        // answer is handled. Rows without an answer expect this stub not to run, which is why the
        // answer can be dereferenced here.
        environment.authenticateOwner = [&](const QString& reason, std::function<void(bool)> done) {
            reasons << reason;
            askedOn = QThread::currentThread();
            locked = c.lockedBeforeAnswer;
            done(*c.answer);
        };
        const FirstRunGuideActions actions = FirstRunSetupActions::live(environment).guide;
        std::optional<FirstRunCLIAccessErrorCode> error;
        // The error is caught inside the worker and its code kept in a local, which the main
        // thread reads only after the future has finished.
        QFuture<void> run = QtConcurrent::run([&] {
            try {
                (void)actions.enableCLIAccess();
            } catch (const FirstRunCLIAccessError& failure) {
                error = failure.code();
            }
        });
        // qWaitFor keeps processing events while it waits. The question to the owner has to run on
        // this thread, so simply blocking on the future would leave the worker waiting for an
        // answer that could never come.
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.isFinished(); }, 10'000));
        EXPECT_EQ(error, c.error);
        // Comparing the whole list also checks the count: exactly one question with this reason,
        // or none at all.
        EXPECT_EQ(reasons, c.answer ? QStringList{QStringLiteral("Turn on CLI access")} : QStringList());
        // Still null when nobody was asked, in which case there is no thread to check.
        if (askedOn) {
            EXPECT_EQ(askedOn, QCoreApplication::instance()->thread());
        }
        store.sync();
        // An unset value counts as on, the same reading the CLI status test expects.
        EXPECT_EQ(store.optionalBool(QStringLiteral("cliAccessEnabled")).value_or(true), c.enabledAfter);
    }
}

} // namespace
} // namespace kestrow
