/*
 * Checks the main window on two levels: MainWindowViewModel alone, and the real QML window loaded
 * over it. The view model tests call setters and compare the selection key, the titles and the
 * notified properties. The window tests build a model, attach fakes or helper view models, load
 * the window through showMainWindow, then drive it with clicks and keys and read the result from
 * the model or from items found by object name. Locals are declared in dependency order, model
 * before engine before window, so the window is destroyed first. Anything animated, laid out or
 * answered later is waited for with a time limit.
 */
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"
#include "app/composition/AppLockWiring.h"
#include "app/windows/FirstRunGuidePresenter.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"
#include "app/updates/UpdaterViewModel.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/NotifySignals.h"

#include <QGuiApplication>
#include <QProcess>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow {
namespace {

// sections() hands QML a list of variant maps, so the test reads the "key" and "title" entries the
// way a delegate would. Both lists are compared in order, so moving a section fails here as well
// as renaming one. A fresh model starts on the first section.
TEST(MainWindowViewModel, SectionsInSidebarOrderWithTheirTitles)
{
    MainWindowViewModel model;
    QStringList keys;
    QStringList titles;
    for (const QVariant& row : model.sections()) {
        keys << row.toMap().value(QStringLiteral("key")).toString();
        titles << row.toMap().value(QStringLiteral("title")).toString();
    }
    EXPECT_EQ(keys, (QStringList{"authenticator", "vault", "workspace", "accessCenter"}));
    EXPECT_EQ(titles, (QStringList{"Codes", "Vault", "Workspace", "Access Center"}));
    EXPECT_EQ(model.selectedSection(), QStringLiteral("authenticator"));
}

// The selection key joins the section with the vault kind, but only while the vault is selected:
// "vault" with kind "sshKey" gives "vault-sshKey", and "accessCenter" stays as it is.
TEST(MainWindowViewModel, SelectionKeyFollowsSectionAndVaultKind)
{
    MainWindowViewModel model;
    QSignalSpy changes(&model, &MainWindowViewModel::selectionKeyChanged);
    EXPECT_EQ(model.selectionKey(), QStringLiteral("authenticator"));
    model.setSelectedSection(QStringLiteral("vault"));
    EXPECT_EQ(model.selectionKey(), QStringLiteral("vault-all"));
    EXPECT_TRUE(model.showsVaultCategories());
    model.setSelectedVaultCategory(QStringLiteral("sshKey"));
    EXPECT_EQ(model.selectionKey(), QStringLiteral("vault-sshKey"));
    model.setSelectedVaultCategory(QStringLiteral("wallet")); // not a kind: ignored
    EXPECT_EQ(model.selectionKey(), QStringLiteral("vault-sshKey"));
    // Sections are matched with their case, so "Vault" must change nothing. The key alone would
    // not show this, since the vault is already selected; the signal count at the end does.
    model.setSelectedSection(QStringLiteral("Vault")); // raw values are exact
    model.applyPendingSection(QStringLiteral("accessCenter"));
    EXPECT_EQ(model.selectionKey(), QStringLiteral("accessCenter"));
    EXPECT_FALSE(model.showsVaultCategories());
    // The vault kind survives leaving the vault.
    model.setSelectedSection(QStringLiteral("vault"));
    EXPECT_EQ(model.selectionKey(), QStringLiteral("vault-sshKey"));
    // Six setter calls were made, but the unknown kind "wallet" and the miscased "Vault" must not
    // signal, which leaves four.
    EXPECT_EQ(changes.count(), 4); // vault, sshKey, accessCenter, vault
}

// Each change of the window tells the properties it moved and no other.
// The Workspace section's wizards over a tool whose runs never answer: an opened wizard stays
// open on its first step until it is cancelled.
wizards::WorkspaceWizardServices unansweredWizardServices()
{
    wizards::WorkspaceWizardServices services;
    // The completion is dropped without being called. A wizard that has started a run therefore
    // keeps waiting, and its state cannot change behind the test's back.
    services.runTool = [](const QString&, const QStringList&, wizards::WorkspaceWizardServices::Completion) {};
    // Nothing is written; the caller just gets a path to pass on, and the matching remove below
    // has nothing to delete.
    services.writeSelectionFile = [](const QString&, const QByteArray&) { return QStringLiteral("/nonexistent"); };
    services.removeSelectionFile = [](const QString&) {};
    services.preferredAgenticTool = [] { return QStringLiteral("claudeCode"); };
    services.refreshWorkspaces = [] {};
    services.selectWorkspace = [](const QString&) {};
    // The continuation runs at once, inside the call, so work that waits for a console to stop
    // goes straight on. Dropping it as runTool does would hold that work forever.
    services.afterConsoleStopped = [](const QString&, std::function<void()> then) { then(); };
    return services;
}

TEST(MainWindowViewModel, EachChangeTellsOnlyThePropertiesItMoved)
{
    // The helper view models are declared before the model because it is given their addresses:
    // locals die in reverse order, so the model goes first and is not left pointing at destroyed
    // objects.
    transfer::TransferImportViewModel importer{nullptr, nullptr};
    transfer::TransferExportViewModel exporter{nullptr, nullptr};
    wizards::WorkspaceWizardsViewModel wizards(unansweredWizardServices());
    MainWindowViewModel model;
    model.setTransferSheets(&importer, &exporter);
    model.setWorkspaceWizards(&wizards);
    // One change and the properties it must notify. The lists are compared in order, so a new
    // entry has to stand where notifiedProperties reports it; those here are alphabetical.
    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    // The steps share one model and build on each other, so their order matters. "the vault again"
    // expects no notification only because the step before already chose the vault, and opening a
    // second wizard is silent because showsWorkspaceWizard is already true. Likewise cancelling
    // the reset tells nothing while the setup is open; cancelling the setup, the last one, does.
    const Step steps[] = {
        {"the vault",
         [&] { model.setSelectedSection(QStringLiteral("vault")); },
         {"detailPlaceholder", "detailTitle", "selectedSection", "selectionKey", "showsVaultCategories"}},
        {"the vault again", [&] { model.setSelectedSection(QStringLiteral("vault")); }, {}},
        {"not a raw value", [&] { model.setSelectedSection(QStringLiteral("Vault")); }, {}},
        {"its SSH keys",
         [&] { model.setSelectedVaultCategory(QStringLiteral("sshKey")); },
         {"selectedVaultCategory", "selectedVaultKind", "selectionKey"}},
        {"not a kind", [&] { model.setSelectedVaultCategory(QStringLiteral("wallet")); }, {}},
        // The vault kind stays chosen while another section shows.
        {"the Access Center",
         [&] { model.setSelectedSection(QStringLiteral("accessCenter")); },
         {"detailPlaceholder", "detailTitle", "selectedSection", "selectionKey", "showsVaultCategories"}},
        {"no tray", [&] { model.setShowsStatusMenuButton(true); }, {"showsStatusMenuButton"}},
        {"still no tray", [&] { model.setShowsStatusMenuButton(true); }, {}},
        {"export the accounts", [&] { model.openExportSheet(true); }, {"showsExportSheet"}},
        {"export the vault instead", [&] { model.openExportSheet(false); }, {}},
        {"close the export", [&] { model.closeExportSheet(); }, {"showsExportSheet"}},
        {"close it again", [&] { model.closeExportSheet(); }, {}},
        {"close an import that is not open", [&] { model.closeImportSheet(); }, {}},
        // A wizard's sheet shows while any of the three is open.
        {"reset a workspace",
         [&] { wizards.openReset(QStringLiteral("/home/ana/src/payments")); },
         {"showsWorkspaceWizard"}},
        {"set one up as well",
         [&] { wizards.openSetup(QStringLiteral("/home/ana/src/shop")); },
         {}},
        {"cancel the reset", [&] { wizards.reset()->cancel(); }, {}},
        {"cancel the setup", [&] { wizards.setup()->cancel(); }, {"showsWorkspaceWizard"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The step runs inside notifiedProperties, which watches the model meanwhile. An empty
        // list is a real expectation: it fails when a setter signals without a change, which would
        // make QML evaluate its bindings again for nothing.
        EXPECT_EQ(kestrow::testing::notifiedProperties(&model, s.step), s.told);
    }
}

using testing::clickUntil;
using testing::findItem;
using testing::processEventsUntilIdle;
using testing::waitFor;
using testing::waitForItem;
using testing::waitUntilStill;

// The real main window over `model`, shown, exposed and with its content in; none when it did
// not load.
std::unique_ptr<QQuickWindow> showMainWindow(QQmlEngine& engine, MainWindowViewModel& model)
{
    // The engine is prepared before the window is created in it. The caller owns the engine and
    // must keep it alive longer than the returned window.
    prepareShellEngine(engine);
    std::unique_ptr<QQuickWindow> window = createMainWindow(engine, model);
    if (!window) {
        return nullptr;
    }
    window->show();
    // Exposure comes before the wait for content, so a window that never reaches the screen fails
    // here and not after the longer wait below.
    if (!QTest::qWaitForWindowExposed(window.get())) {
        return nullptr;
    }
    // The window can be on screen before its content is. Looking for items earlier could find
    // none, so contentReady is polled for up to ten seconds.
    const bool ready = QTest::qWaitFor([&window] { return window->property("contentReady").toBool(); }, 10'000);
    // The move is needed because a unique_ptr cannot be copied into the result of the conditional.
    // When the content did not come in, the window is destroyed here and the caller's ASSERT_NE
    // reports it.
    return ready ? std::move(window) : nullptr;
}

// Loads the real view (offscreen under CTest, on a real X server under xvfb-run) and drives
// it through its sidebar.
TEST(MainWindowView, ShowsTheSectionsAndFollowsTheSidebar)
{
    // The model comes before the engine and the window so that it is still there while QML
    // bindings to it are torn down.
    MainWindowViewModel model;
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showMainWindow(engine, model);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Kestrow"));

    for (const char* name : {"section-authenticator", "section-vault", "section-workspace", "section-accessCenter"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(findItem(window, name), nullptr);
    }
    EXPECT_EQ(findItem(window, "detailTitle")->property("text").toString(), QStringLiteral("Codes"));
    // The vault's categories are not in the scene while another section is selected, so null is
    // the expected answer here, not a failed lookup.
    EXPECT_EQ(findItem(window, "category-vault-all"), nullptr);

    QQuickItem* vault = findItem(window, "section-vault");
    // mouseClick takes window coordinates, so the centre of the row is mapped from the item to the
    // scene first.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      vault->mapToScene(QPointF(vault->width() / 2, vault->height() / 2)).toPoint());
    EXPECT_EQ(model.selectedSection(), QStringLiteral("vault"));
    // The title has followed the model by the time the click returns, while the category rows are
    // created later and have to be waited for.
    EXPECT_EQ(findItem(window, "detailTitle")->property("text").toString(), QStringLiteral("Vault"));
    ASSERT_TRUE(
        waitFor([&] { return findItem(window, "category-vault-apiKey") != nullptr; }, 5'000, "the vault's categories"));
    EXPECT_EQ(findItem(window, "detailPlaceholder")->property("text").toString(),
              QStringLiteral("Your passwords, API keys, certificates, notes and SSH keys will appear here."));
}

// Without a tray host the window carries the status menu's button; updates are the package
// manager's, so "Check for Updates…" is there and disabled.
TEST(MainWindowView, OffersTheStatusMenuWithoutATrayAndUpdatesStayDisabled)
{
    MainWindowViewModel model;
    UpdaterViewModel updates;
    // The updater is attached before the window loads, so the menu entry's bindings see it from
    // the start.
    model.setUpdater(&updates);
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showMainWindow(engine, model);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);

    // findChild searches the object tree, so the entry is found although its menu was never
    // opened.
    auto* checkForUpdates = window->findChild<QObject*>(QStringLiteral("checkForUpdates"));
    ASSERT_NE(checkForUpdates, nullptr);
    EXPECT_EQ(checkForUpdates->property("text").toString(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(checkForUpdates->property("enabled").toBool());

    QQuickItem* button = findItem(window, "statusMenuButton");
    ASSERT_NE(button, nullptr);
    // The button exists from the start and is merely hidden; showsStatusMenuButton turns its
    // visibility on without reloading the window.
    EXPECT_FALSE(button->isVisible());
    model.setShowsStatusMenuButton(true);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Developer Control Center"));
    QSignalSpy requests(&model, &MainWindowViewModel::statusMenuRequested);
    // The click position is worked out from the button's geometry. While the layout is still
    // moving the button, the click would land where it no longer is.
    ASSERT_TRUE(waitUntilStill(button)) << "the layout places the button";
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    // Exactly one request: the click asks the model for the status menu, and the spy was set up
    // before the click so that it is counted.
    EXPECT_EQ(requests.count(), 1);
}

// The wizards' sheets are made once a wizard first opens, not with the window; a sheet then opens
// over the window, and once closed it is kept for the next wizard.
TEST(MainWindowView, MakesTheWorkspaceWizardSheetsOnceAWizardOpens)
{
    wizards::WorkspaceWizardsViewModel wizards(unansweredWizardServices());
    MainWindowViewModel model;
    model.setWorkspaceWizards(&wizards);
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showMainWindow(engine, model);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);
    // Pending events are run first, so the null checks below mean the sheets were not made, rather
    // than not made yet.
    processEventsUntilIdle();
    // A function and not a stored pointer, because the sheet does not exist yet; each call looks
    // it up afresh.
    const auto sheet = [window] { return window->findChild<QObject*>(QStringLiteral("resetWizardSheet")); };
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(window->findChild<QObject*>(QStringLiteral("setupWizardSheet")), nullptr);

    wizards.openReset(QStringLiteral("/home/ana/src/payments"));
    // "opened" turns true once the sheet has finished opening, so its presence in the tree alone
    // is not enough.
    ASSERT_TRUE(waitFor([&] { return sheet() && sheet()->property("opened").toBool(); }, 10'000, "the reset sheet"));
    wizards.reset()->cancel();
    ASSERT_TRUE(waitFor([&] { return !sheet()->property("visible").toBool(); }, 10'000, "the reset sheet closed"));
    // A QPointer becomes null when its object is destroyed. If the sheet were thrown away on
    // closing and made again, the last wait would fail even though some sheet had opened.
    QPointer<QObject> kept = sheet();
    wizards.openReset(QStringLiteral("/home/ana/src/payments"));
    ASSERT_TRUE(waitFor([&] { return kept && kept->property("opened").toBool(); }, 10'000, "the same sheet again"));
}

// The first-run guide over the real window: it opens on its welcome when readiness needs
// attention, its set-up button moves to the command-line step while the work runs off the main
// thread, the workspace step opens the workspace section and closes the guide, and repair opens
// on the command-line step.
TEST(MainWindowView, FirstRunGuideOpensWalksAndCloses)
{
    // The guide's work is replaced by fixed answers, so no command is installed and no agent is
    // touched. The command-line status and the readiness report say false, which is what makes the
    // guide present itself.
    FirstRunSetupActions actions;
    actions.guide.enableCLIAccess = [] { return QStringLiteral("CLI access is enabled."); };
    actions.guide.currentCLIStatus = [] {
        return FirstRunSetupStepStatus{false, QStringLiteral("The kestrow command is not installed yet.")};
    };
    actions.guide.currentSSHAgentStatus = [] {
        return FirstRunSetupStepStatus{true, QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")};
    };
    actions.readinessReport = [] {
        return FirstRunDoctorReport{false, QStringLiteral("Needs attention:\n- Enable CLI access.")};
    };
    MainWindowViewModel model;
    // The action holds a reference to the model, so the model is declared before the presenter
    // that keeps the action.
    actions.guide.openWorkspace = [&model] { model.applyPendingSection(QStringLiteral("workspace")); };
    // Stands in for the stored "guide finished" flag. The presenter reads it through the first
    // callback and sets it through the second, so the test can see whether any path marks the
    // guide complete.
    bool completed = false;
    FirstRunGuidePresenter setup(std::move(actions), {[&] { return completed; }, [&] { completed = true; }},
                                 QStringLiteral("me"));
    model.setFirstRunSetup(&setup);

    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showMainWindow(engine, model);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);
    // Before the guide is presented its screen may be absent or present but hidden; both are
    // accepted.
    QQuickItem* welcome = findItem(window, "welcomeScreen");
    EXPECT_TRUE(welcome == nullptr || !welcome->isVisible()) << "no guide before readiness asks for it";

    // The spy is connected before the check starts. wait() counts signals that arrive while it
    // runs, which works because the result comes back through the event loop.
    QSignalSpy checked(&setup, &FirstRunGuidePresenter::readinessChecked);
    setup.presentIfNeeded();
    ASSERT_TRUE(checked.wait(10'000));
    welcome = waitForItem(window, "welcomeScreen");
    ASSERT_NE(welcome, nullptr);
    ASSERT_NE(setup.guideModel(), nullptr);
    // The click starts enableCLIAccess and moves the guide on; the step is read from the model, so
    // this does not depend on the next screen being drawn yet.
    EXPECT_TRUE(clickUntil(window, "setUpKestrow",
                           [&] { return setup.guideModel()->currentStep() == FirstRunSetupStep::cliInstall; }));
    // The status text is final only after the work has ended, so running() is waited on before the
    // line is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setup.guideModel()->running(); }, 10'000));
    QQuickItem* status = waitForItem(window, "statusLine");
    ASSERT_NE(status, nullptr);
    // The line is the action's own message followed by the guide's advice: "CLI access is
    // enabled." comes from the fake above, the rest from the guide.
    EXPECT_EQ(status->property("text").toString(),
              QStringLiteral("CLI access is enabled. Set up the CLI when you are ready."));

    // Leaving logs nothing: the view lets go of its guide before the guide is gone.
    QStringList warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& list) {
        for (const QQmlError& error : list)
            warnings << error.toString();
    });
    // guide() turns null before the old view model is really deleted, so the deletion is followed
    // separately. Bindings that still read the guide would log their warnings around that moment.
    const QPointer<FirstRunGuideViewModel> leaving = setup.guideModel();
    EXPECT_TRUE(clickUntil(window, "exitSetup", [&] { return setup.guide() == nullptr; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return leaving.isNull(); }, 10'000));
    // One more round of events lets late binding updates log before the list is checked.
    processEventsUntilIdle();
    EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_FALSE(completed) << "leaving keeps the guide incomplete";

    // Repair does not ask for readiness first: the guide model is there as soon as the call
    // returns, and it skips the welcome.
    setup.presentRepair();
    ASSERT_NE(setup.guideModel(), nullptr);
    EXPECT_EQ(setup.guideModel()->currentStep(), FirstRunSetupStep::cliInstall);
    setup.guideModel()->jumpToStep(QStringLiteral("workspace"));
    // The button runs the openWorkspace action given above, which selects the section through
    // applyPendingSection.
    EXPECT_TRUE(
        clickUntil(window, "openWorkspace", [&] { return model.selectedSection() == QStringLiteral("workspace"); }));
    // The guide goes away after the section changes, not necessarily in the same click, so it is
    // waited for. Closing it this way does not mark it complete either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return setup.guide() == nullptr; }, 10'000));
    EXPECT_FALSE(completed);
}

// An authenticator that keeps the question open. It stores the completion instead of calling it,
// so the test decides when the device owner answers and can look at the locked window in between.
class AnsweredLater final : public AppLockAuthenticating {
public:
    int asked = 0;
    // Holds the latest question only; a new authenticate() replaces it. Calling it with true
    // grants access, and it must not be called before the first question.
    Completion pending;
    bool canAuthenticate() override { return true; }
    void authenticate(const QString&, Completion completion) override
    {
        ++asked;
        pending = std::move(completion);
    }
};

// A key press as the user makes it: through the X server under xvfb-run, else through Qt.
void pressReturn(QQuickWindow* window)
{
    // xdotool sends the key to whatever window has the X focus, so the caller activates the window
    // first. Qt's keyClick is delivered straight to the given window.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QProcess press;
        press.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        // A failed ASSERT leaves this helper, not the calling test, which then also fails at its
        // own wait for the key's effect.
        ASSERT_TRUE(press.waitForStarted(10'000)) << "xdotool is installed by scripts/install-deps";
        ASSERT_TRUE(press.waitForFinished(10'000));
    } else {
        QTest::keyClick(window, Qt::Key_Return);
    }
}

// The window starts locked behind its lock screen, which asks at once; the sidebar beneath takes
// no click. Unlocked, it locks again after the stored inactivity and then waits for Unlock.
TEST(MainWindowView, LocksBehindTheLockScreenAndOpensOnlyAfterTheDeviceOwner)
{
    // The service reads the timeout through a callback that refers to this variable, so the test
    // can change it while the service runs. It must be declared before the service.
    double timeout = 0;
    auto fake = std::make_unique<AnsweredLater>();
    // The service takes ownership of the fake, so a plain pointer is kept for looking inside; it
    // is good for as long as the service lives.
    AnsweredLater* authenticator = fake.get();
    AppLockService lock(AppLockService::Options{std::move(fake), [&] { return timeout; }, {}, true});
    AppLockWiring wiring(lock);
    MainWindowViewModel model;
    model.setAppLock(&lock);
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showMainWindow(engine, model);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    wiring.watchMainWindow(window);

    // Nothing has been clicked yet: the first question comes from the window being shown and
    // watched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return authenticator->asked == 1; }, 5000));
    EXPECT_TRUE(lock.shouldShowLockUI());
    QQuickItem* vault = findItem(window, "section-vault");
    ASSERT_NE(vault, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      vault->mapToScene(QPointF(vault->width() / 2, vault->height() / 2)).toPoint());
    // The click was aimed at the vault's row, yet the section has not moved. The same click after
    // unlocking does move it, so it is the lock screen that stops it and not a wrong position.
    EXPECT_EQ(model.selectedSection(), QStringLiteral("authenticator"));

    // The owner's answer. The lock opens inside this call, so the checks below need no wait.
    authenticator->pending(true);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.shouldShowLockUI());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      vault->mapToScene(QPointF(vault->width() / 2, vault->height() / 2)).toPoint());
    EXPECT_EQ(model.selectedSection(), QStringLiteral("vault"));

    // One idle second later the timer locks and shows the screen without asking.
    timeout = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return lock.shouldShowLockUI(); }, 10'000));
    // The count is still one: locking after inactivity shows the screen but waits for the user. It
    // is checked again after the events settle, in case a question were only queued.
    EXPECT_EQ(authenticator->asked, 1);
    ASSERT_NE(waitForItem(window, "unlockButton"), nullptr) << "the lock screen shows";
    processEventsUntilIdle();
    EXPECT_EQ(authenticator->asked, 1);
    // The Unlock button holds the focus: Return asks.
    window->requestActivate();
    (void)QTest::qWaitForWindowActive(window); // offscreen windows may never report active
    pressReturn(window);
    // A second question can only come from the key press, since none came while the screen stood
    // idle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return authenticator->asked == 2; }, 5000));
}

} // namespace
} // namespace kestrow
