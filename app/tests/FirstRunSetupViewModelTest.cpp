/*
 * Exercises the first-run setup view model against in-memory fakes, so that no real CLI, agent or
 * bridge is involved. A test builds a Fakes, hands its actions and completion callbacks to a model
 * and, except where only the initial rows matter, starts work with run() or presentIfNeeded().
 * Outcomes arrive through the signals stepFinished and readinessChecked, which QSignalSpy waits
 * for before the step rows are read. The callbacks write into the same Fakes, so a test can also
 * check there what the model did.
 */
#include "app/FirstRunSetupViewModel.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace kestrow {
namespace {

// Serves both as the fake installer's answer and as the expected message, so the comparison also
// proves that the line break reaches the row unchanged.
const QString kInstalled = QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are "
                                          "installed.\nKestrow bridge is registered.");

// The callbacks made here capture this, so a Fakes has to stay in place and outlive the model; the
// tests declare it first, which destroys it last.
struct Fakes {
    bool completed = false;
    int readinessCalls = 0;
    bool workspaceOpened = false;
    // Starts true and can only drop to false, so one call on the main thread is enough to fail the
    // check. It is atomic because the actions run on another thread than the test that reads it.
    std::atomic<bool> ranOffTheMainThread{true};
    // Taken at construction, so a Fakes must be created on the thread that counts as the main one.
    QThread* mainThread = QThread::currentThread();
    FirstRunDoctorReport report{false, QStringLiteral("Needs attention:\n- Enable CLI access.")};
    FirstRunSetupStepStatus cliStatus{true, QStringLiteral("CLI access, the kestrow command, shell integration for "
                                                           "auto-guarded workspace tabs, and bridge are ready.")};
    std::function<QString()> installCLI = [] { return kInstalled; };
    std::function<QString()> enableSSHAgent = [] { return QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock."); };

    void offMain()
    {
        if (QThread::currentThread() == mainThread) {
            ranOffTheMainThread = false;
        }
    }

    FirstRunSetupActions actions()
    {
        FirstRunSetupActions a;
        a.enableCLIAccess = [this] { offMain(); return QStringLiteral("CLI access is enabled."); };
        // Looks up the installCLI member when the step runs, not when actions() is called, so a
        // replacement assigned later still takes effect.
        a.installCLI = [this] { offMain(); return installCLI(); };
        a.enableSSHAgent = [this] { offMain(); return enableSSHAgent(); };
        a.currentCLIStatus = [this] { offMain(); return cliStatus; };
        a.currentSSHAgentStatus = [] {
            return FirstRunSetupStepStatus{false, QStringLiteral("SSH agent is disabled. Enable it here if you want git and ssh to use Kestrow keys.")};
        };
        // Makes no offMain() call, unlike the blocking actions: opening the workspace is not held
        // to the off-thread rule.
        a.openWorkspace = [this] { workspaceOpened = true; };
        a.readinessReport = [this] { offMain(); ++readinessCalls; return report; };
        return a;
    }
    // Reader and writer share the completed flag, so a finished guide is seen as finished by the
    // next check on the same Fakes.
    FirstRunSetupViewModel::Completion completion()
    {
        return {[this] { return completed; }, [this] { completed = true; }};
    }
};

// An unknown key yields an empty map, whose values read as empty strings, so a missing row fails
// the caller's comparison instead of crashing.
QVariantMap row(const FirstRunSetupViewModel& model, const QString& key)
{
    for (const QVariant& step : model.steps()) {
        if (step.toMap().value(QStringLiteral("key")) == key) {
            return step.toMap();
        }
    }
    return {};
}

// The spy is attached before run() so that a signal sent during that call is not missed. A failed
// ASSERT only returns from this helper; the calling test carries on with its own checks.
void runAndWait(FirstRunSetupViewModel& model, const QString& key)
{
    QSignalSpy finished(&model, &FirstRunSetupViewModel::stepFinished);
    model.run(key);
    // wait() reports only signals that arrive after it starts, so a step that finished inside
    // run() has to be caught by the count first.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10'000)) << "step never came back";
}

TEST(FirstRunSetupViewModel, StepsInOrderBeforeAnythingRuns)
{
    Fakes fakes;
    FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
    QStringList keys;
    QStringList states;
    for (const QVariant& step : model.steps()) {
        keys << step.toMap().value(QStringLiteral("key")).toString();
        states << step.toMap().value(QStringLiteral("stateTitle")).toString();
    }
    EXPECT_EQ(keys, (QStringList{"cliAccess", "cli", "sshAgent", "status", "workspace"}));
    EXPECT_EQ(states, QStringList(5, QStringLiteral("Not done yet")));
    EXPECT_EQ(row(model, "cli").value("actionTitle").toString(), QStringLiteral("Set Up CLI"));
    EXPECT_FALSE(model.shown());
}

// Each step's action, as the sheet shows its outcome.
TEST(FirstRunSetupViewModel, EachStepShowsItsOutcome)
{
    // arrange changes the fakes before the model is built; state is the row's machine-readable
    // value and stateTitle the text shown for it.
    struct Case {
        const char* name;
        const char* key;
        std::function<void(Fakes&)> arrange;
        const char* state;
        const char* stateTitle;
        QString message;
    };
    const Case cases[] = {
        {"cliAccess", "cliAccess", [](Fakes&) {}, "done", "Done", QStringLiteral("CLI access is enabled.")},
        {"cliInstalled", "cli", [](Fakes&) {}, "done", "Done", kInstalled},
        {"cliFails", "cli",
         [](Fakes& f) { f.installCLI = []() -> QString { throw FirstRunSetupActionError(FirstRunSetupActionErrorCode::cliInstallFailed); }; },
         "failed", "Failed",
         QStringLiteral("The CLI installer finished, but the kestrow command was not found in a managed install path.")},
        {"installerError", "cli",
         [](Fakes& f) {
             // The path travels inside the exception and must reappear in the failed row's
             // message, which shows that the error's details are kept.
             f.installCLI = []() -> QString { throw CLIInstallerError(CLIInstallerErrorCode::userInstallPathConflict, "/h/.local/bin/kestrow"); };
         },
         "failed", "Failed",
         QStringLiteral("Cannot update /h/.local/bin/kestrow because it is not a symlink. Rename/remove it and retry.")},
        {"sshAgentEnabled", "sshAgent", [](Fakes&) {}, "done", "Done", QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")},
        {"sshAgentSocketMissing", "sshAgent",
         [](Fakes& f) {
             f.enableSSHAgent = []() -> QString { throw FirstRunSetupActionError(FirstRunSetupActionErrorCode::sshAgentSocketMissing); };
         },
         "failed", "Failed",
         QStringLiteral("Kestrow enabled the SSH agent, but ~/.kestrow/agent.sock is not live. Retry setup after reopening Kestrow.")},
        {"statusReady", "status", [](Fakes&) {}, "ready", "Ready",
         QStringLiteral("CLI access, the kestrow command, shell integration for auto-guarded workspace tabs, and bridge are ready.")},
        {"statusNeedsAttention", "status",
         [](Fakes& f) { f.cliStatus = {false, QStringLiteral("The bridge is not registered yet. Run Set Up CLI.")}; }, "attention",
         "Needs attention", QStringLiteral("The bridge is not registered yet. Run Set Up CLI.")},
        {"workspace", "workspace", [](Fakes&) {}, "done", "Done",
         QStringLiteral("The Workspace section is open. Your project workspaces and their environment bindings will appear there.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes for each case, since workspaceOpened and ranOffTheMainThread would otherwise
        // carry over from the case before.
        Fakes fakes;
        c.arrange(fakes);
        FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
        runAndWait(model, QString::fromLatin1(c.key));
        const QVariantMap step = row(model, QString::fromLatin1(c.key));
        EXPECT_EQ(step.value("state").toString(), QString::fromLatin1(c.state));
        EXPECT_EQ(step.value("stateTitle").toString(), QString::fromLatin1(c.stateTitle));
        EXPECT_EQ(step.value("message").toString(), c.message);
        EXPECT_FALSE(model.busy());
        EXPECT_TRUE(fakes.ranOffTheMainThread) << "blocking work ran on the main thread";
        // Compares two booleans, so it also fails if a step other than workspace opens the
        // workspace.
        EXPECT_EQ(fakes.workspaceOpened, QString::fromLatin1(c.key) == "workspace");
    }
}

TEST(FirstRunSetupViewModel, StatusCheckAlsoRefreshesTheAgentRow)
{
    Fakes fakes;
    FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
    // Only the status step runs, yet the agent row must change too: the fake agent reports not
    // ready, which becomes attention even though the CLI status is ready.
    runAndWait(model, QStringLiteral("status"));
    EXPECT_EQ(row(model, "sshAgent").value("state").toString(), QStringLiteral("attention"));
    EXPECT_EQ(row(model, "sshAgent").value("message").toString(),
              QStringLiteral("SSH agent is disabled. Enable it here if you want git and ssh to use Kestrow keys."));
}

TEST(FirstRunSetupViewModel, OneStepAtATime)
{
    Fakes fakes;
    // Starts at 0, so the installer blocks until the test releases it and the step stays running
    // for as long as the checks need. Were the action run on the calling thread, run() would never
    // return.
    std::binary_semaphore release(0);
    fakes.installCLI = [&release] {
        release.acquire();
        return kInstalled;
    };
    FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
    QSignalSpy finished(&model, &FirstRunSetupViewModel::stepFinished);
    model.run(QStringLiteral("cli"));
    // Read with no event loop turn in between, so run() itself must mark the model busy and the
    // row running.
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(row(model, "cli").value("stateTitle").toString(), QStringLiteral("Running…"));
    model.run(QStringLiteral("cliAccess")); // ignored while the first runs
    model.finish();                          // the sheet cannot be finished meanwhile either
    release.release();
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_FALSE(fakes.completed);
    // Keeps the event loop turning so that a wrongly queued second step would have time to finish
    // and raise the count above 1.
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(row(model, "cliAccess").value("state").toString(), QStringLiteral("pending"));
    EXPECT_FALSE(model.busy());
}

TEST(FirstRunSetupViewModel, ReadinessDecidesWhetherTheSheetOpens)
{
    {
        SCOPED_TRACE("needsAttention");
        Fakes fakes;
        FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
        QSignalSpy checked(&model, &FirstRunSetupViewModel::readinessChecked);
        model.presentIfNeeded();
        // Counts only a signal sent once the wait has begun, so the readiness result must arrive
        // through the event loop, not from within presentIfNeeded().
        ASSERT_TRUE(checked.wait(10'000));
        EXPECT_TRUE(model.shown());
        EXPECT_EQ(model.summary(), QStringLiteral("Needs attention:\n- Enable CLI access."));
        // No step was run here: the readiness check fills in the agent row as well.
        EXPECT_EQ(row(model, "sshAgent").value("state").toString(), QStringLiteral("attention"));
        model.close();
        EXPECT_FALSE(model.shown());
        EXPECT_FALSE(fakes.completed) << "leaving the guide keeps it incomplete";
        // close() left the completed flag false, so this call checks again; finish() below is what
        // sets it.
        model.presentIfNeeded();
        ASSERT_TRUE(checked.wait(10'000));
        EXPECT_TRUE(model.shown()) << "the next window checks again";
        model.finish();
        EXPECT_TRUE(fakes.completed);
        EXPECT_FALSE(model.shown());
    }
    {
        SCOPED_TRACE("healthy");
        Fakes fakes;
        // Set before presentIfNeeded() because the readiness action copies the report when it
        // runs.
        fakes.report = {true, QStringLiteral("All setup checks passed. Kestrow is ready.")};
        FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
        QSignalSpy checked(&model, &FirstRunSetupViewModel::readinessChecked);
        model.presentIfNeeded();
        ASSERT_TRUE(checked.wait(10'000));
        EXPECT_FALSE(model.shown());
        EXPECT_TRUE(fakes.completed) << "a healthy first launch completes the guide without showing it";
    }
    {
        SCOPED_TRACE("alreadyCompleted");
        Fakes fakes;
        fakes.completed = true;
        FirstRunSetupViewModel model(fakes.actions(), fakes.completion());
        model.presentIfNeeded();
        // No signal is expected, so a short spell of event loop gives an unwanted check the chance
        // to show up before the count is read.
        QTest::qWait(50);
        EXPECT_EQ(fakes.readinessCalls, 0);
        EXPECT_FALSE(model.shown());
    }
}

} // namespace
} // namespace kestrow
