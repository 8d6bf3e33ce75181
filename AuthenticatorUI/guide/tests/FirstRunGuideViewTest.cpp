// The guide drawn and walked as a user walks it: every step's button pressed, the password
// typed, Back and Skip used, and, in repair mode, a sidebar row clicked; under xvfb-run with the
// X server's real pointer and keys (FirstRunGuide.UnderXvfb), elsewhere with Qt's own events.
#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "AuthenticatorUI/guide/GuideModule.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

#include <atomic>
#include <mutex>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Minimal host window for the guide. `model` is a required property, so the root object can only
// be created when `show()` hands the view model to the engine before loading this text.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Window
import Kestrow.Guide

Window {
    id: window
    required property var model
    width: 900; height: 620; visible: true
    FirstRunGuide { guide: window.model }
}
)";

// What the fake shell was asked to do, in call order, plus the draft of the latest password
// creation. The mutex covers both `calls` and `draft`, so actions may report from a thread other
// than the test's.
struct Recorded {
    std::mutex lock;
    QStringList calls;
    FirstRunStarterPasswordDraft draft;
    // Takes the lock itself, and `std::mutex` is not recursive, so never call it with `lock`
    // already held.
    void add(const QString& call)
    {
        std::lock_guard guard(lock);
        calls << call;
    }
};

// Stands in for the real shell: nothing is installed or enabled, each recorded action only leaves
// a line in `recorded`. The lambdas hold their own `shared_ptr` copies, so the record lives as
// long as any action that can still write to it.
FirstRunGuideActions fakeShell(const std::shared_ptr<Recorded>& recorded)
{
    FirstRunGuideActions a;
    a.enableCLIAccess = [recorded] {
        recorded->add(QStringLiteral("enableCLIAccess"));
        return QStringLiteral("CLI access is enabled.");
    };
    a.installCLI = [recorded] {
        recorded->add(QStringLiteral("installCLI"));
        return QStringLiteral("The kestrow command is already installed.\nKestrow bridge is registered.");
    };
    a.enableSSHAgent = [recorded] {
        recorded->add(QStringLiteral("enableSSHAgent"));
        return QStringLiteral("SSH agent is enabled.");
    };
    // The answer is fixed: it stays "not installed" even after `installCLI` has reported success.
    // The repair walk depends on this to see a check mark withdrawn on re-reading. Status reads
    // are not recorded, so they never appear in the expected call lists.
    a.currentCLIStatus = [] {
        return FirstRunSetupStepStatus{false, QStringLiteral("The kestrow command is not installed yet.")};
    };
    a.currentSSHAgentStatus = [] { return FirstRunSetup::sshAgentStatus(false, false); };
    // Records the normalized path, so the expected lists compare against that form,
    // "Personal/Kestrow", and not against the raw text the guide passes in.
    a.createSecretPath = [recorded](const QString& path) {
        recorded->add(QStringLiteral("createSecretPath ") + normalizedSecretPath(path));
        return QString();
    };
    // The optional id is ignored, so a second creation is recorded just like the first and its
    // draft replaces the earlier one. The returned id comes from an item really built out of the
    // draft.
    a.createStarterPassword = [recorded](const FirstRunStarterPasswordDraft& draft, const std::optional<QUuid>&) {
        const PasswordItem item = draft.makePasswordItem(QDateTime::currentDateTimeUtc());
        // Appends to `calls` directly instead of through `add()`, which would try to take this
        // same lock again. One guard also keeps the call and its draft together.
        std::lock_guard guard(recorded->lock);
        recorded->calls << QStringLiteral("createStarterPassword");
        recorded->draft = draft;
        return FirstRunGuideActions::StarterPasswordResult{QString(), item.id};
    };
    a.openWorkspace = [] {};
    a.copy = [recorded](const QString& text) { recorded->add(QStringLiteral("copy ") + text); };
    return a;
}

class FirstRunGuideView : public ::testing::Test {
protected:
    // Brings the guide up in the given mode and returns once it is idle. Call it first in a test:
    // `find()`, `press()` and `text()` all need the `window` and `model` it sets.
    void show(FirstRunSetupMode mode)
    {
        model = std::make_unique<FirstRunGuideViewModel>(mode, fakeShell(recorded), QStringLiteral("alex"));
        prepareGuideEngine(engine);
        // Connected before `loadData()`, so warnings raised while the QML is loading are collected
        // too, not just those from later clicks.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        // Must come before `loadData()`, because initial properties apply only to root objects
        // created afterwards.
        engine.setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(model.get()))}});
        engine.loadData(kWindow);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        // Starts the status checks. Waiting for them to end means the first expectations on the
        // status panel read a settled text rather than racing the reads.
        model->refreshOnShow();
        ASSERT_TRUE(waitFor([this] { return !model->hasPendingWork(); }, 10'000, "the guide's status checks"));
    }

    QQuickItem* find(const char* name) { return findItem(window->contentItem(), QString::fromLatin1(name)); }

    // Presses the control and waits for the guide to reach `step` with nothing running.
    void press(const char* name, FirstRunSetupStep step, const QString& typed = {})
    {
        // Adds the control's name to any failure below, since many presses share these same lines.
        SCOPED_TRACE(name);
        ASSERT_TRUE(clickAndType(window, find(name), typed)) << "cannot press " << name;
        // Reaching the step is not enough, the action behind the button must have stopped running
        // as well. On a timeout the message gives the step the guide was actually on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentStep() == step && !model->running(); }, 10'000))
            << "at " << model->currentStepId().toStdString() << " after " << name;
        // Work can still be pending after the step has changed, such as a status re-read. Waiting
        // it out lets callers check texts and recorded calls straight after a press.
        ASSERT_TRUE(waitFor([this] { return !model->hasPendingWork(); }, 10'000, "the guide's work to end"));
    }

    // From Try CLI through every teaching step with Continue, then Finish Guide.
    void continueToTheEndAndFinish()
    {
        // Each entry is the step expected after a press, not the one it is pressed on: the first
        // Continue leaves Try CLI and lands on `jitAccess`, the sixth lands on `ready`, where
        // Finish is clicked.
        for (const auto step :
             {FirstRunSetupStep::jitAccess, FirstRunSetupStep::workspace, FirstRunSetupStep::accessCenter,
              FirstRunSetupStep::menuBar, FirstRunSetupStep::shortcuts, FirstRunSetupStep::ready})
            press("continue", step);
        // The spy has to exist before the click, or a signal emitted while the click is being
        // handled would be missed.
        QSignalSpy completed(model.get(), &FirstRunGuideViewModel::completed);
        ASSERT_TRUE(clickAndType(window, find("finish")));
        // If the signal has already arrived the count is 1 and the wait is skipped; `wait()` looks
        // only for a further emission and would time out.
        EXPECT_TRUE(completed.count() == 1 || completed.wait(5'000));
    }

    // A missing item yields a visible marker, so the comparison fails with a readable message
    // instead of dereferencing null.
    QString text(const char* name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    // Declared before `engine`, so it is destroyed after it: the QML bound to the model goes away
    // first.
    std::unique_ptr<FirstRunGuideViewModel> model;
    QQmlApplicationEngine engine;
    // Owned by the engine as its root object; never delete it here.
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

TEST_F(FirstRunGuideView, FirstLaunchWalksEveryStepWithSkipAndBack)
{
    show(FirstRunSetupMode::firstLaunch);
    ASSERT_TRUE(find("welcomeScreen")->isVisible());
    EXPECT_FALSE(find("back")->isVisible()) << "Back is hidden on the welcome screen";
    press("setUpKestrow", FirstRunSetupStep::cliInstall);
    EXPECT_EQ(text("statusLine"), QStringLiteral("CLI access is enabled. Set up the CLI when you are ready."));
    EXPECT_EQ(text("statusPanelText"), QStringLiteral("The kestrow command is not installed yet."));
    press("setUpCLI", FirstRunSetupStep::sshAgent);
    EXPECT_EQ(text("statusLine"),
              QStringLiteral("CLI setup is complete. Auto-guarded workspace tabs are available in new "
                             "terminals. SSH agent setup is optional."));
    press("skipSSHAgent", FirstRunSetupStep::secretPath);
    press("back", FirstRunSetupStep::sshAgent);
    EXPECT_EQ(text("statusLine"), QStringLiteral("SSH agent setup is optional."));
    press("skipSSHAgent", FirstRunSetupStep::secretPath);
    press("createSecretPath", FirstRunSetupStep::firstPassword);
    // Each field is named by the label above it, not by its example text.
    for (const auto& [field, label] :
         {std::pair{"passwordName", "Name"}, std::pair{"username", "Username"}, std::pair{"password", "Password"}}) {
        QAccessibleInterface* named = QAccessible::queryAccessibleInterface(find(field));
        ASSERT_NE(named, nullptr) << field;
        EXPECT_EQ(named->text(QAccessible::Name), QString::fromLatin1(label)) << field;
    }
    // The password typed into its field, then the button.
    ASSERT_TRUE(clickAndType(window, find("password"), QStringLiteral("s3cret-Pass")));
    press("createPassword", FirstRunSetupStep::tryCLI);
    EXPECT_EQ(text("commandGet"),
              QStringLiteral("kestrow get password 'First API Password' --folder 'Personal/Kestrow'"));
    // Copying does not change the step, so this uses a plain click rather than `press()`; the
    // copied command is checked in the recorded calls.
    ASSERT_TRUE(clickAndType(window, find("copyGet")));
    continueToTheEndAndFinish();
    // A fatal assertion inside a helper only returns from that helper. This stops the test before
    // a half-finished walk is compared with the full call list.
    ASSERT_FALSE(HasFatalFailure());

    std::lock_guard guard(recorded->lock);
    // CLI access is enabled twice: once by the welcome button, then again by Set Up CLI just
    // before the install. Skip and Back add no calls, and `enableSSHAgent` is absent because the
    // agent step was skipped both times.
    EXPECT_EQ(recorded->calls,
              (QStringList{"enableCLIAccess", "enableCLIAccess", "installCLI", "createSecretPath Personal/Kestrow",
                           "createStarterPassword",
                           "copy kestrow get password 'First API Password' --folder 'Personal/Kestrow'"}));
    EXPECT_EQ(recorded->draft.password, QStringLiteral("s3cret-Pass"));
    // Never typed in this test: it is the user name given to the view model in `show()`.
    EXPECT_EQ(recorded->draft.username, QStringLiteral("alex"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(FirstRunGuideView, RepairJumpsFromTheSidebarAndLeavesThroughExitSetup)
{
    show(FirstRunSetupMode::repair);
    EXPECT_EQ(model->currentStep(), FirstRunSetupStep::cliInstall);
    press("step-ssh-agent", FirstRunSetupStep::sshAgent);
    EXPECT_NE(find("sshStatus"), nullptr);
    // Jumps from the agent step straight to the last one, with the steps between neither visited
    // nor completed.
    press("step-ready", FirstRunSetupStep::ready);
    QSignalSpy exited(model.get(), &FirstRunGuideViewModel::exitRequested);
    EXPECT_EQ(find("closeSetup"), nullptr) << "one way to leave";
    ASSERT_TRUE(clickAndType(window, find("exitSetup")));
    EXPECT_TRUE(exited.count() == 1 || exited.wait(5'000));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// A separate fixture, so that the skip applies only to the tests needing a real X server while the
// helpers are shared. Skipping in `SetUp()` keeps the test body from running at all.
class FirstRunGuideViewX11 : public FirstRunGuideView {
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "runs under xvfb-run (FirstRunGuide.UnderXvfb)";
    }
};

TEST_F(FirstRunGuideViewX11, FirstLaunchWalksEveryStepWithTheRealPointer)
{
    show(FirstRunSetupMode::firstLaunch);
    press("setUpKestrow", FirstRunSetupStep::cliInstall);
    press("setUpCLI", FirstRunSetupStep::sshAgent);
    press("skipSSHAgent", FirstRunSetupStep::secretPath);
    press("back", FirstRunSetupStep::sshAgent);
    press("skipSSHAgent", FirstRunSetupStep::secretPath);
    press("createSecretPath", FirstRunSetupStep::firstPassword);
    ASSERT_TRUE(clickAndType(window, find("password"), QStringLiteral("s3cret-Pass")));
    press("createPassword", FirstRunSetupStep::tryCLI);
    continueToTheEndAndFinish();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(recorded->draft.password, QStringLiteral("s3cret-Pass"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

} // namespace

// Repair mode as a user walks it on a real X server: the guide opens on the command-line step,
// its button follows the last status read, Skip takes the agent's check mark away, a sidebar
// click re-reads a step's status (and a broken one loses its check mark), and Back and the
// remaining steps work as at first launch.
TEST_F(FirstRunGuideViewX11, RepairWalksEveryStepWithTheRealPointer)
{
    show(FirstRunSetupMode::repair);
    ASSERT_EQ(model->currentStep(), FirstRunSetupStep::cliInstall);
    // Passes whether the welcome screen was never created or exists but is hidden.
    EXPECT_FALSE(find("welcomeScreen") && find("welcomeScreen")->isVisible()) << "repair skips the welcome screen";
    EXPECT_EQ(text("statusPanelText"), QStringLiteral("The kestrow command is not installed yet."));
    EXPECT_EQ(model->cliButtonTitle(), QStringLiteral("Set Up CLI"));
    EXPECT_FALSE(model->isCompleted(FirstRunSetupStep::cliInstall));

    press("setUpCLI", FirstRunSetupStep::sshAgent);
    EXPECT_EQ(text("statusLine"),
              QStringLiteral("CLI setup is complete. Auto-guarded workspace tabs are available in new "
                             "terminals. SSH agent setup is optional."));
    // The check mark comes from the setup that just succeeded, although the fake's status still
    // says the command is missing.
    EXPECT_TRUE(model->isCompleted(FirstRunSetupStep::cliInstall));
    EXPECT_EQ(model->cliButtonTitle(), QStringLiteral("Repair CLI Setup"));

    press("skipSSHAgent", FirstRunSetupStep::secretPath);
    EXPECT_EQ(text("statusLine"),
              QStringLiteral("SSH agent setup was skipped. You can enable it later in Settings. Choose the "
                             "first folder path you want to use from the CLI and agents."));
    EXPECT_FALSE(model->isCompleted(FirstRunSetupStep::sshAgent)) << "in repair, Skip leaves the agent unchecked";
    press("back", FirstRunSetupStep::sshAgent);

    // The shell still says the command is missing: the re-read takes the check mark away again.
    press("step-cli-install", FirstRunSetupStep::cliInstall);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isCompleted(FirstRunSetupStep::cliInstall); }, 10'000));
    EXPECT_EQ(text("statusPanelText"), QStringLiteral("The kestrow command is not installed yet."));
    EXPECT_EQ(model->cliButtonTitle(), QStringLiteral("Set Up CLI"));

    press("step-secret-path", FirstRunSetupStep::secretPath);
    press("createSecretPath", FirstRunSetupStep::firstPassword);
    ASSERT_TRUE(clickAndType(window, find("password"), QStringLiteral("r3pair-Pass")));
    press("createPassword", FirstRunSetupStep::tryCLI);
    press("back", FirstRunSetupStep::firstPassword);
    // Creates again without retyping, so the password has to survive going on and coming back.
    press("createPassword", FirstRunSetupStep::tryCLI);
    continueToTheEndAndFinish();
    ASSERT_FALSE(HasFatalFailure());

    std::lock_guard guard(recorded->lock);
    // Enabled once here, against twice at first launch, because repair has no welcome button.
    // Returning to the CLI step from the sidebar re-read its status without installing again, and
    // the two creations are the press before Back and the one after.
    EXPECT_EQ(recorded->calls, (QStringList{"enableCLIAccess", "installCLI", "createSecretPath Personal/Kestrow",
                                            "createStarterPassword", "createStarterPassword"}));
    // The record keeps only the latest draft, so this checks the second creation.
    EXPECT_EQ(recorded->draft.password, QStringLiteral("r3pair-Pass"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}
