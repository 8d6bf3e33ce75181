/*
 * Tests the first-run guide's view model against a fake shell: where each mode opens, how actions
 * and status checks move it, and which property changes it announces. Shell supplies the action
 * functions; the guide runs the slow ones on worker threads and brings their answers back through
 * the event loop, so tests wait with QSignalSpy or qWaitFor before they read a result. The
 * functions hold a bare pointer to their Shell, so it is declared before the guide in each test
 * and outlives it. Tests then compare the guide's state with what the Shell counted and recorded.
 */
#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"

#include "platform/Error.h"
#include "testing/NotifySignals.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>

namespace kestrow {
namespace {

using Step = FirstRunSetupStep;

// Used both as the fake's answer and in the expectations, which compare the whole status including
// its text.
const QString kCLIReady =
    QStringLiteral("CLI access, the kestrow command, shell integration for auto-guarded workspace "
                   "tabs, and bridge are ready.");

// The shell's side as the tests set it: each member answers what the test put there and counts
// its calls. Members run on the guide's worker threads, so everything they touch is shared and
// atomic or fixed before the guide starts.
struct Shell {
    std::atomic<int> cliStatusCalls{0};
    std::atomic<int> sshStatusCalls{0};
    std::atomic<bool> cliReady{true};
    std::atomic<bool> sshReady{false};
    std::atomic<bool> installFails{false};
    // Set by offGui() and not cleared again, so one call on the wrong thread at any point still
    // shows when a test checks it at the end.
    std::atomic<bool> onGuiThread{false};
    // Taken when the Shell is built, which therefore has to happen on the thread the guide lives
    // on.
    QThread* gui = QThread::currentThread();
    QStringList created; // written on the worker, read after the action came back
    std::optional<QUuid> lastExisting;
    // This flag and the copied text are plain members because the guide calls openWorkspace and
    // copy directly on the caller's thread; the tests read both right after the call, without
    // waiting.
    bool workspaceOpened = false;
    QString copied;

    // Called first in the actions that belong on a worker. It records the slip instead of failing
    // there, so the test thread does the reporting.
    void offGui()
    {
        if (QThread::currentThread() == gui)
            onGuiThread = true;
    }

    // Builds a new set on each call, so two guides can share one Shell; their calls then add up in
    // the same counters.
    FirstRunGuideActions actions()
    {
        FirstRunGuideActions a;
        a.enableCLIAccess = [this] {
            offGui();
            return QStringLiteral("CLI access is enabled.");
        };
        a.installCLI = [this] {
            offGui();
            // Thrown on the worker thread; the guide turns the error's text into the step's
            // failure status.
            if (installFails)
                throw Error(QStringLiteral("Cannot update /home/me/.local/bin/kestrow because it is not a symlink."));
            return QStringLiteral("The kestrow command is already installed.\nKestrow bridge is registered.");
        };
        a.enableSSHAgent = [this] {
            offGui();
            return QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.");
        };
        a.currentCLIStatus = [this] {
            offGui();
            ++cliStatusCalls;
            // The flag is read when the check answers, not when the guide is built, so a test can
            // flip it to change what the next check finds.
            return cliReady
                       ? FirstRunSetupStepStatus{true, kCLIReady}
                       : FirstRunSetupStepStatus{false, QStringLiteral("The kestrow command is not installed yet.")};
        };
        a.currentSSHAgentStatus = [this] {
            offGui();
            ++sshStatusCalls;
            return FirstRunSetupStepStatus{sshReady.load(), QStringLiteral("agent")};
        };
        a.createSecretPath = [this](const QString& path) {
            offGui();
            // Throws for a path with nothing left after trimming, before the list is touched, so a
            // rejected path leaves no entry in created.
            const QString normalized = normalizedSecretPath(path);
            created << normalized;
            return QStringLiteral("Created password folder %1.").arg(normalized);
        };
        a.createStarterPassword = [this](const FirstRunStarterPasswordDraft& draft,
                                         const std::optional<QUuid>& existing) {
            offGui();
            // Validates the draft first: when the password is missing this throws, and
            // lastExisting keeps its old value.
            const PasswordItem item = draft.makePasswordItem(QDateTime::currentDateTimeUtc());
            lastExisting = existing;
            // Answers with the id it was given, as an update would, and with the new item's id
            // when there was none.
            return FirstRunGuideActions::StarterPasswordResult{QStringLiteral("Created."), existing.value_or(item.id)};
        };
        a.openWorkspace = [this] { workspaceOpened = true; };
        a.copy = [this](const QString& text) { copied = text; };
        return a;
    }
};

// Starts an action and returns once the guide has its result. An ASSERT in here returns from this
// helper only, so the calling test goes on after a failure.
void waitForAction(FirstRunGuideViewModel& guide, const std::function<void()>& start)
{
    // Connected before the start, so the signal cannot be missed.
    QSignalSpy finished(&guide, &FirstRunGuideViewModel::actionFinished);
    start();
    ASSERT_TRUE(finished.wait(10'000)) << "the action never came back";
    // The signal alone does not promise that running() is already false, so that is waited for as
    // well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guide.running(); }, 10'000));
}

// Lets every status check already started come back.
void settle(FirstRunGuideViewModel& guide)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guide.hasPendingWork(); }, 10'000)) << "a status check never came back";
}

// Uses the enum value as the index into the step list, so it relies on the guide listing the steps
// in the order of the enum. The symbol is what tells current, untouched, done, skipped and failed
// steps apart.
QString symbolOf(const FirstRunGuideViewModel& guide, Step step)
{
    return guide.steps().at(static_cast<int>(step)).toMap().value(QStringLiteral("symbol")).toString();
}

// Checks the opening state of both modes, with the default texts and the symbols of the current
// and an untouched step.
TEST(FirstRunGuide, OpensOnWelcomeOrOnTheCommandLineStepByMode)
{
    Shell shell;
    FirstRunGuideViewModel first(FirstRunSetupMode::firstLaunch, shell.actions(), QStringLiteral("me"));
    EXPECT_EQ(first.currentStep(), Step::welcome);
    EXPECT_EQ(first.statusMessage(), QStringLiteral("Kestrow will set up the local pieces it can control."));
    EXPECT_FALSE(first.canGoBack());
    EXPECT_EQ(first.username(), QStringLiteral("me"));
    EXPECT_EQ(first.secretPath(), QStringLiteral("Personal/Kestrow"));
    EXPECT_EQ(first.passwordName(), QStringLiteral("First API Password"));
    EXPECT_EQ(first.steps().size(), 12);
    EXPECT_EQ(symbolOf(first, Step::welcome), QStringLiteral("circle.inset.filled"));
    EXPECT_EQ(symbolOf(first, Step::cliInstall), QStringLiteral("circle"));

    FirstRunGuideViewModel repair(FirstRunSetupMode::repair, shell.actions(), QStringLiteral("me"));
    EXPECT_EQ(repair.currentStep(), Step::cliInstall);
    // Repair opens one step further on but still shows the welcome step's text.
    EXPECT_EQ(repair.statusMessage(), QStringLiteral("Kestrow will set up the local pieces it can control."));
    // Back from the command-line step leads to the welcome screen; first launch ignores row clicks.
    repair.goBack();
    EXPECT_EQ(repair.currentStep(), Step::welcome);
    // The same call moves a guide in repair mode, as the tests below rely on.
    first.jumpToStep(QStringLiteral("ready"));
    EXPECT_EQ(first.currentStep(), Step::welcome);
}

TEST(FirstRunGuide, RefreshFollowsTheLiveStateBothWaysOnlyInRepair)
{
    for (const FirstRunSetupMode mode : {FirstRunSetupMode::firstLaunch, FirstRunSetupMode::repair}) {
        SCOPED_TRACE(mode == FirstRunSetupMode::repair ? "repair" : "first launch");
        Shell shell;
        FirstRunGuideViewModel guide(mode, shell.actions(), QStringLiteral("me"));
        QSignalSpy refreshed(&guide, &FirstRunGuideViewModel::statusRefreshed);
        guide.refreshOnShow();
        // The refresh runs two checks, the command line's and the agent's, and each sends its own
        // signal.
        ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() == 2; }, 10'000));
        EXPECT_TRUE(guide.isCompleted(Step::cliInstall));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(guide.cliInstallStatus(), (FirstRunSetupStepStatus{true, kCLIReady}));
        EXPECT_EQ(guide.cliButtonTitle(), QStringLiteral("Repair CLI Setup"));
        EXPECT_FALSE(guide.isCompleted(Step::sshAgent));
        EXPECT_EQ(guide.sshAgentButtonTitle(), QStringLiteral("Enable SSH Agent"));

        // The set-up broke: repair takes the check mark away, first launch keeps it.
        shell.cliReady = false;
        // The two modes need different ways to make the guide read the command-line status again,
        // because first launch ignores jumps.
        if (mode == FirstRunSetupMode::repair) {
            guide.jumpToStep(QStringLiteral("cli-install"));
        } else {
            guide.runWelcomeSetup(); // moves to the command-line step, which re-reads it
        }
        // The status is optional, so it is tested before it is read. Waiting for a status that is
        // not ready is unambiguous, since the one shown until now was ready.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return guide.cliInstallStatus() && !guide.cliInstallStatus()->isReady; }, 10'000));
        // True on first launch and false in repair: the check mark differs by mode, while the
        // button title below follows the live status in both.
        EXPECT_EQ(guide.isCompleted(Step::cliInstall), mode == FirstRunSetupMode::firstLaunch);
        EXPECT_EQ(guide.cliButtonTitle(), QStringLiteral("Set Up CLI"));
        // On first launch the welcome setup may still be at work; it has to end before the thread
        // flag can speak for it too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guide.running(); }, 10'000));
        EXPECT_FALSE(shell.onGuiThread);
    }
}

TEST(FirstRunGuide, StepsWithoutAStatusAskNothing)
{
    Shell shell;
    FirstRunGuideViewModel guide(FirstRunSetupMode::repair, shell.actions(), QStringLiteral("me"));
    // Needs repair mode, where jumps work.
    for (const char* id : {"secret-path", "first-password", "try-cli", "jit-access", "workspace", "ready"})
        guide.jumpToStep(QString::fromLatin1(id));
    // A check started on the way would have come back, and counted, by the time no work is left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guide.hasPendingWork(); }, 10'000));
    // Zero also shows that a guide built on the command-line step does not check it by itself; a
    // refresh or a jump to the step does.
    EXPECT_EQ(shell.cliStatusCalls, 0);
    EXPECT_EQ(shell.sshStatusCalls, 0);
    // The counterpart: a step that has a status does move the counter, so the zeros above mean
    // something.
    guide.jumpToStep(QStringLiteral("ssh-agent"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.sshStatusCalls.load() == 1; }, 10'000));
}

TEST(FirstRunGuide, WelcomeThenCommandLineThenAgentSkipped)
{
    Shell shell;
    // Keeps the status checks started along the way from ticking the command-line step, so its
    // check mark can come only from the setup that succeeds.
    shell.cliReady = false;
    FirstRunGuideViewModel guide(FirstRunSetupMode::firstLaunch, shell.actions(), QStringLiteral("me"));
    // The expectations inside run before the event loop turns again, so the worker's answer cannot
    // have been delivered yet and the state seen is the busy one.
    waitForAction(guide, [&] {
        guide.runWelcomeSetup();
        // The command-line step shows at once, busy, before the action comes back.
        EXPECT_EQ(guide.currentStep(), Step::cliInstall);
        EXPECT_TRUE(guide.running());
        EXPECT_FALSE(guide.canGoBack());
    });
    EXPECT_EQ(guide.statusMessage(), QStringLiteral("CLI access is enabled. Set up the CLI when you are ready."));
    EXPECT_FALSE(guide.isCompleted(Step::cliInstall));

    // A failure shows its text twice and marks the step; a retry that works moves on.
    shell.installFails = true;
    waitForAction(guide, [&] { guide.runCLISetup(); });
    const QString failure = QStringLiteral("Cannot update /home/me/.local/bin/kestrow because it is not a symlink.");
    EXPECT_EQ(guide.currentStep(), Step::cliInstall);
    EXPECT_EQ(guide.failedStep(), Step::cliInstall);
    EXPECT_TRUE(guide.statusIsFailure());
    EXPECT_EQ(guide.statusMessage(), failure);
    // The same text as in the status line, now kept as the step's own status.
    EXPECT_EQ(guide.cliInstallStatus(), (FirstRunSetupStepStatus{false, failure}));
    EXPECT_EQ(symbolOf(guide, Step::cliInstall), QStringLiteral("exclamationmark.circle.fill"));

    shell.installFails = false;
    waitForAction(guide, [&] { guide.runCLISetup(); });
    EXPECT_EQ(guide.currentStep(), Step::sshAgent);
    EXPECT_FALSE(guide.failedStep().has_value());
    EXPECT_TRUE(guide.isCompleted(Step::cliInstall));
    // Three lines: the answer of enableCLIAccess, then the two of installCLI. The setup button
    // therefore runs both actions, and enabling access a second time does no harm here.
    EXPECT_EQ(guide.cliInstallStatus(),
              (FirstRunSetupStepStatus{true, QStringLiteral("CLI access is enabled.\nThe kestrow command is already "
                                                            "installed.\nKestrow bridge is registered.")}));
    EXPECT_EQ(guide.statusMessage(),
              QStringLiteral("CLI setup is complete. Auto-guarded workspace tabs are available in "
                             "new terminals. SSH agent setup is optional."));
    // Arriving on the agent step starts a check of the agent. It ends here, so the status read
    // after the skip is the one the skip set.
    settle(guide);

    guide.skipSSHAgent();
    EXPECT_EQ(guide.currentStep(), Step::secretPath);
    EXPECT_TRUE(guide.isCompleted(Step::sshAgent));
    // Passed over, not done: the sidebar never ticks it green; the welcome it left is ticked.
    EXPECT_EQ(symbolOf(guide, Step::sshAgent), QStringLiteral("minus.circle"));
    EXPECT_EQ(symbolOf(guide, Step::welcome), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(guide.sshAgentStepStatus(), (FirstRunSetupStepStatus{false, QStringLiteral("SSH agent is disabled.")}));
    EXPECT_EQ(guide.statusMessage(),
              QStringLiteral("SSH agent setup was skipped. You can enable it later in Settings. "
                             "Choose the first folder path you want to use from the CLI and agents."));
    EXPECT_FALSE(shell.onGuiThread);
}

TEST(FirstRunGuide, SkipInRepairTakesTheAgentsCheckMarkAway)
{
    Shell shell;
    // Set before the jump, so the check it starts finds a ready agent and ticks the step.
    shell.sshReady = true;
    FirstRunGuideViewModel guide(FirstRunSetupMode::repair, shell.actions(), QStringLiteral("me"));
    guide.jumpToStep(QStringLiteral("ssh-agent"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return guide.isCompleted(Step::sshAgent); }, 10'000));
    EXPECT_EQ(guide.sshAgentButtonTitle(), QStringLiteral("Repair SSH Agent"));
    guide.skipSSHAgent();
    // Unlike first launch, where the skipped step counts as completed, repair lets go of a check
    // mark the step already had.
    EXPECT_FALSE(guide.isCompleted(Step::sshAgent));
    EXPECT_EQ(guide.currentStep(), Step::secretPath);
}

TEST(FirstRunGuide, SecretPathAndStarterPasswordThenTheTeachingStepsToReady)
{
    Shell shell;
    FirstRunGuideViewModel guide(FirstRunSetupMode::repair, shell.actions(), QStringLiteral("me"));
    guide.jumpToStep(QStringLiteral("secret-path"));
    // Splits into two blank components, both dropped, so the submit fails and the guide stays on
    // the step.
    guide.setSecretPath(QStringLiteral(" / "));
    waitForAction(guide, [&] { guide.submitSecretPath(); });
    EXPECT_EQ(guide.currentStep(), Step::secretPath);
    EXPECT_EQ(guide.failedStep(), Step::secretPath);
    EXPECT_EQ(guide.statusMessage(), QStringLiteral("Enter a folder path."));

    guide.setSecretPath(QStringLiteral(" Team / Ops "));
    waitForAction(guide, [&] { guide.submitSecretPath(); });
    // The components are trimmed to Team and Ops and joined again. One entry also shows that the
    // rejected path before it was not recorded.
    EXPECT_EQ(shell.created, QStringList{QStringLiteral("Team/Ops")});
    EXPECT_EQ(guide.currentStep(), Step::firstPassword);
    // The confirmation is not shown; the next step's subtitle is.
    EXPECT_EQ(guide.statusMessage(),
              QStringLiteral("Create a starter password and choose whether it is CLI-visible or temporary."));

    // Name and username have defaults and the password is still empty, so validation gets as far
    // as the password and stops there.
    waitForAction(guide, [&] { guide.submitStarterPassword(); });
    EXPECT_EQ(guide.statusMessage(), QStringLiteral("Enter a password value."));
    guide.setPassword(QStringLiteral("s3cret"));
    waitForAction(guide, [&] { guide.submitStarterPassword(); });
    EXPECT_EQ(guide.currentStep(), Step::tryCLI);
    // The first creation has no earlier item to name.
    EXPECT_FALSE(shell.lastExisting.has_value());
    const QVariantList rows = guide.tryCommands();
    // One row each for get, load and exec, in that order. The commands use the normalised folder,
    // although the path was typed with blanks around its parts.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("command")),
              QStringLiteral("kestrow get password 'First API Password' --folder 'Team/Ops'"));
    EXPECT_EQ(rows[2].toMap().value(QStringLiteral("copyLabel")), QStringLiteral("Copy Exec command"));
    guide.copyCommand(rows[1].toMap().value(QStringLiteral("command")).toString());
    EXPECT_EQ(shell.copied, QStringLiteral("kestrow load password 'First API Password' --folder 'Team/Ops'"));

    // Creating again from the same guide updates the item it made instead of adding a second.
    guide.goBack();
    EXPECT_EQ(guide.currentStep(), Step::firstPassword);
    waitForAction(guide, [&] { guide.submitStarterPassword(); });
    // The guide kept the id from the first result and passed it on with the second submit.
    ASSERT_TRUE(shell.lastExisting.has_value());

    // The steps in the order continueStep() takes them, starting from the try step, where the
    // second submit has led again. Each status line is the subtitle of the step entered.
    const std::pair<Step, const char*> chain[] = {
        {Step::jitAccess, "JIT access keeps approvals temporary and visible."},
        {Step::workspace, "Workspace turns a repo folder into a daily Kestrow setup and launch point."},
        {Step::accessCenter, "Use Access Center to review and revoke JIT access."},
        {Step::menuBar, "The menu bar keeps live access visible while you work."},
        {Step::shortcuts, "A few shortcuts keep daily work fast."},
        {Step::ready, "Kestrow is ready."},
    };
    for (const auto& [next, subtitle] : chain) {
        guide.continueStep();
        EXPECT_EQ(guide.currentStep(), next);
        EXPECT_EQ(guide.statusMessage(), QString::fromUtf8(subtitle));
    }
    // Leaving the shortcuts step completes it; the last step is complete on arrival, since no
    // further step follows it.
    EXPECT_TRUE(guide.isCompleted(Step::shortcuts));
    EXPECT_TRUE(guide.isCompleted(Step::ready));
    QSignalSpy completed(&guide, &FirstRunGuideViewModel::completed);
    // Signals directly, so the count is read without waiting.
    guide.finish();
    EXPECT_EQ(completed.count(), 1);
}

TEST(FirstRunGuide, OpenWorkspaceMarksTheStepAndLeaves)
{
    Shell shell;
    FirstRunGuideViewModel guide(FirstRunSetupMode::repair, shell.actions(), QStringLiteral("me"));
    guide.jumpToStep(QStringLiteral("workspace"));
    // The guide only asks to be left: it emits the signal and stays on its step, and closing is up
    // to whoever listens.
    QSignalSpy exited(&guide, &FirstRunGuideViewModel::exitRequested);
    guide.openWorkspace();
    EXPECT_TRUE(shell.workspaceOpened);
    EXPECT_TRUE(guide.isCompleted(Step::workspace));
    EXPECT_EQ(exited.count(), 1);
    EXPECT_EQ(guide.currentStep(), Step::workspace);
}

// A status check that hangs (a tool that never answers) holds up neither the GUI thread nor the
// guide's navigation; while an action runs, only leaving works.
TEST(FirstRunGuide, AHungCheckNeverBlocksAndARunningActionLocksNavigation)
{
    Shell shell;
    // Starts without permits, so each acquire() blocks its worker until the test releases it.
    // Shared ownership keeps the semaphore alive for as long as one of the actions holds it.
    auto release = std::make_shared<std::counting_semaphore<4>>(0);
    FirstRunGuideActions actions = shell.actions();
    actions.currentCLIStatus = [release] {
        release->acquire();
        return FirstRunSetupStepStatus{true, kCLIReady};
    };
    // The agent's setup waits on the same semaphore as the check, so the guide stays busy for as
    // long as the test needs.
    actions.enableSSHAgent = [release] {
        release->acquire();
        return QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.");
    };
    {
        FirstRunGuideViewModel guide(FirstRunSetupMode::repair, std::move(actions), QStringLiteral("me"));
        guide.refreshOnShow(); // returns at once: the check waits on its own thread
        guide.jumpToStep(QStringLiteral("ssh-agent"));
        EXPECT_EQ(guide.currentStep(), Step::sshAgent);

        guide.runSSHAgentSetup();
        EXPECT_TRUE(guide.running());
        EXPECT_EQ(guide.statusMessage(), QStringLiteral("Enabling the SSH agent."));
        // This call and the three after it would each move the guide or start another action;
        // while one runs, all four are ignored and the step stays the same.
        guide.goBack();
        guide.jumpToStep(QStringLiteral("welcome"));
        guide.skipSSHAgent();
        guide.runCLISetup();
        EXPECT_EQ(guide.currentStep(), Step::sshAgent);
        QSignalSpy exited(&guide, &FirstRunGuideViewModel::exitRequested);
        guide.exit();
        EXPECT_EQ(exited.count(), 1);

        // One permit for the hung check and one for the running action. Which worker wakes first
        // is open, so a single permit could leave the action blocked.
        release->release(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guide.running(); }, 10'000));
        // The setup succeeded, so the guide moved on by itself.
        EXPECT_EQ(guide.currentStep(), Step::secretPath);
    }
}

// A check that answers late shows nothing newer than what came since it began: neither what a
// failed setup found nor the answer of a check started after it.
TEST(FirstRunGuide, ASlowCheckNeverHidesWhatCameAfterIt)
{
    Shell shell;
    shell.cliReady = false;
    shell.installFails = true;
    auto release = std::make_shared<std::binary_semaphore>(0);
    auto held = std::make_shared<std::atomic<bool>>(false);
    FirstRunGuideActions actions = shell.actions();
    // The first check waits until the test lets it answer; the others answer at once.
    actions.currentCLIStatus = [release, held, inner = actions.currentCLIStatus] {
        // exchange() returns the value from before: the first caller gets false and waits, later
        // callers get true and pass. Storing false again arms the hold for one more check.
        if (!held->exchange(true))
            release->acquire();
        return inner();
    };
    FirstRunGuideViewModel guide(FirstRunSetupMode::repair, std::move(actions), QStringLiteral("me"));
    QSignalSpy idle(&guide, &FirstRunGuideViewModel::idle);
    guide.refreshOnShow();
    // Makes sure the slow check has really begun, so that the setup below counts as newer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->load(); }, 10'000));

    waitForAction(guide, [&] { guide.runCLISetup(); });
    const FirstRunSetupStepStatus failure{
        false, QStringLiteral("Cannot update /home/me/.local/bin/kestrow because it is not a symlink.")};
    EXPECT_EQ(guide.cliInstallStatus(), failure);
    release->release();
    ASSERT_TRUE(idle.wait(10'000));
    // The released check answered that the command is not installed yet, a different text from the
    // failure, so showing it would break this comparison.
    EXPECT_EQ(guide.cliInstallStatus(), failure);
    EXPECT_EQ(shell.sshStatusCalls.load(), 1); // what follows the slow check still runs

    // A check started after the slow one shows its own answer, whichever comes back first.
    held->store(false);
    shell.cliReady = true;
    guide.jumpToStep(QStringLiteral("cli-install"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->load(); }, 10'000));
    // Leaving and coming back starts a second check, which finds the hold taken and answers at
    // once while the first still waits.
    guide.jumpToStep(QStringLiteral("welcome"));
    guide.jumpToStep(QStringLiteral("cli-install"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return guide.cliInstallStatus() == FirstRunSetupStepStatus{true, kCLIReady};
        },
        10'000));
    // The held check reads this flag only after its release, so it now answers not ready. If it
    // wrongly won over the newer answer, the last expectation would see it.
    shell.cliReady = false;
    release->release();
    ASSERT_TRUE(idle.wait(10'000));
    EXPECT_EQ(guide.cliInstallStatus(), (FirstRunSetupStepStatus{true, kCLIReady}));
}

// Each change tells the properties it moved and no other: typing a folder path re-evaluates the
// commands that name it, a step's move the step list and title, and nothing else.
TEST(FirstRunGuide, EachChangeTellsOnlyThePropertiesItMoved)
{
    using Guide = FirstRunGuideViewModel;
    // For rows that start from a freshly built guide.
    const auto nothing = [](Shell&, Guide&) {};
    // One row: the mode to build the guide in, what brings it to the starting state, the change
    // under test, and the properties expected to be announced. The comparison minds the order, so
    // the names are kept alphabetical.
    struct Case {
        const char* what;
        FirstRunSetupMode mode;
        std::function<void(Shell&, Guide&)> before;
        std::function<void(Shell&, Guide&)> change;
        QStringList told;
    };
    const FirstRunSetupMode first = FirstRunSetupMode::firstLaunch;
    const FirstRunSetupMode repair = FirstRunSetupMode::repair;
    // A property that keeps its value is left out. The welcome's setup does not list canGoBack,
    // which is false on the welcome step and stays false while the action runs, and going back to
    // the welcome does not list statusMessage, because repair already opened with that text. Index
    // 99 lies outside the five auto-destroy choices and changes nothing.
    const Case cases[] = {
        {"folder path",
         first,
         nothing,
         [](Shell&, Guide& g) { g.setSecretPath(QStringLiteral("Work/Kestrow")); },
         {"secretPath", "tryCommands"}},
        {"the same folder path",
         first,
         nothing,
         [](Shell&, Guide& g) { g.setSecretPath(QStringLiteral("Personal/Kestrow")); },
         {}},
        {"password name",
         first,
         nothing,
         [](Shell&, Guide& g) { g.setPasswordName(QStringLiteral("Deploy Key")); },
         {"passwordName", "tryCommands"}},
        {"username", first, nothing, [](Shell&, Guide& g) { g.setUsername(QStringLiteral("ci")); }, {"username"}},
        {"password", first, nothing, [](Shell&, Guide& g) { g.setPassword(QStringLiteral("hunter2")); }, {"password"}},
        {"the password's tool access",
         first,
         nothing,
         [](Shell&, Guide& g) { g.setPasswordCLIEnabled(false); },
         {"passwordCLIEnabled"}},
        {"auto-destroy", first, nothing, [](Shell&, Guide& g) { g.setAutoDestroyIndex(1); }, {"autoDestroyIndex"}},
        {"auto-destroy out of range", first, nothing, [](Shell&, Guide& g) { g.setAutoDestroyIndex(99); }, {}},
        {"back from the welcome", first, nothing, [](Shell&, Guide& g) { g.goBack(); }, {}},
        {"a row click on first launch",
         first,
         nothing,
         [](Shell&, Guide& g) { g.jumpToStep(QStringLiteral("try-cli")); },
         {}},
        {"back to the welcome",
         repair,
         nothing,
         [](Shell&, Guide& g) { g.goBack(); },
         {"canGoBack", "currentStep", "currentTitle", "steps"}},
        {"a jump to the try step",
         repair,
         nothing,
         [](Shell&, Guide& g) { g.jumpToStep(QStringLiteral("try-cli")); },
         {"currentStep", "currentTitle", "statusMessage", "steps"}},
        {"a teaching step continued",
         repair,
         [](Shell&, Guide& g) { g.jumpToStep(QStringLiteral("try-cli")); },
         [](Shell&, Guide& g) { g.continueStep(); },
         {"currentStep", "currentTitle", "statusMessage", "steps"}},
        {"the welcome's setup begins",
         first,
         nothing,
         [](Shell&, Guide& g) { g.runWelcomeSetup(); },
         {"currentStep", "currentTitle", "running", "steps"}},
        {"the agent skipped",
         first,
         nothing,
         [](Shell&, Guide& g) { g.skipSSHAgent(); },
         {"canGoBack", "currentStep", "currentTitle", "sshAgentStatus", "statusMessage", "steps"}},
        {"the status checks come back",
         first,
         nothing,
         [](Shell&, Guide& g) {
             // The wait belongs to the change here, so that what the checks announce on their
             // return is recorded too. The failing set-up below waits for the same reason.
             g.refreshOnShow();
             settle(g);
         },
         {"cliButtonTitle", "cliStatus", "sshAgentStatus", "steps"}},
        {"a set-up that fails",
         first,
         nothing,
         [](Shell& shell, Guide& g) {
             shell.installFails = true;
             waitForAction(g, [&] { g.runCLISetup(); });
         },
         {"cliStatus", "running", "statusMessage", "steps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        Guide guide(c.mode, shell.actions(), QStringLiteral("me"));
        // A new Shell and guide for each row, so no row sees what an earlier one left behind.
        c.before(shell, guide);
        // Work started by the preparation has to end first, or its late announcements would be
        // counted as the change's.
        settle(guide);
        EXPECT_EQ(kestrow::testing::notifiedProperties(&guide, [&] { c.change(shell, guide); }), c.told);
        // Some changes leave a check or an action at work, such as the welcome's setup; it comes
        // back before the guide and its Shell are destroyed.
        settle(guide);
    }
}

} // namespace
} // namespace kestrow
