// The settings window's Security tab without a screen: what each picker and switch shows for a
// stored value, which changes ask the device owner first, and the CLI and SSH agent sections
// driven by fake services.
#include "AuthenticatorUI/settings/SettingsViewModel.h"

#include "platform/SettingsStore.h"
#include "testing/NotifySignals.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <memory>
#include <vector>

namespace kestrow {
namespace {

// Drives SettingsViewModel against a real settings store in a temporary directory, with fake
// services in place of the owner prompt, the CLI installer and the SSH agent. The fakes that
// answer at once read plain fields of the Rig, while those that finish later park their completion
// in a vector until the test calls it. A typical test sets the fields, starts an action, calls the
// parked completion, lets settle() wait for the worker and then checks the model and the store.
// The lambdas hold the Rig's address and the model works on the Rig's store, so the model is
// declared last and destroyed first. Tests that need other services build their own model.
struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    // The owner prompts the view model opened, answered by the test.
    std::vector<SettingsServices::Done> prompts;
    // One reason is appended for each parked prompt. Unlike prompts, this list does not shrink
    // when answerOwner() takes a prompt out.
    QStringList reasons;
    // Install, update and uninstall completions share this list, so an index counts the CLI
    // actions that reached a service, whatever their kind. A refused action takes no slot.
    std::vector<SettingsServices::CLIDone> cliRuns;
    CLIInstallationState cli;
    bool agentEnabled = false;
    bool agentAnswers = false;
    int keys = 0;
    int auditLogOpened = 0;
    std::vector<std::pair<bool, SettingsServices::Done>> switches;
    std::vector<SettingsServices::Done> repairs;
    std::unique_ptr<SettingsViewModel> model;

    // Passing false leaves the five SSH agent functions empty, which the view model must treat as
    // having no agent to control. The owner prompt, CLI and audit log fakes are set either way.
    explicit Rig(bool withServices = true)
    {
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                                SettingsStore::ReadMode::cached);
        SettingsServices services;
        services.authenticateOwner = [this](const QString& reason, SettingsServices::Done done) {
            reasons.append(reason);
            prompts.push_back(std::move(done));
        };
        // The view model calls this on a worker and nothing locks the field. Set cli before the
        // refresh or completion that reads it, and settle before changing it again.
        services.cliStatus = [this] { return cli; };
        services.installCLI = [this](SettingsServices::CLIDone done) { cliRuns.push_back(std::move(done)); };
        services.uninstallCLI = [this](SettingsServices::CLIDone done) { cliRuns.push_back(std::move(done)); };
        services.openAuditLog = [this] { ++auditLogOpened; };
        if (withServices) {
            services.sshAgentIsEnabled = [this] { return agentEnabled; };
            // Parking the completion does not touch agentEnabled. A test sets that field itself,
            // so it can make the service's report and the completion's argument disagree.
            services.setSSHAgentEnabled = [this](bool on, SettingsServices::Done done) {
                switches.emplace_back(on, std::move(done));
            };
            services.repairSSHAgent = [this](SettingsServices::Done done) { repairs.push_back(std::move(done)); };
            services.sshAgentAnswers = [this] { return agentAnswers; };
            services.sshKeyCount = [this] { return keys; };
        }
        model = std::make_unique<SettingsViewModel>(*store, std::move(services));
    }
    // Until the checks and the CLI action's status read on the worker have come back.
    void settle()
    {
        // qWaitFor keeps the event loop running, which lets results from the worker reach the
        // model on this thread. The wait gives up after 10 seconds. A failed ASSERT here leaves
        // only this helper, so the calling test carries on with the failure recorded.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !model->checkingSecurityStatus() && !model->isInstallingCLI(); }, 10'000));
    }
    void refresh()
    {
        model->refreshSecurityStatus();
        settle();
    }
    void answerOwner(bool confirmed)
    {
        ASSERT_FALSE(prompts.empty());
        // The oldest prompt is answered first. It is moved out and erased before the call, so a
        // completion that opened another prompt could append to the vector without disturbing the
        // one being run.
        auto done = std::move(prompts.front());
        prompts.erase(prompts.begin());
        done(confirmed);
    }
};

TEST(SettingsViewModel, FreshInstallShowsTheDefaults)
{
    Rig rig;
    const SettingsViewModel& m = *rig.model;
    EXPECT_EQ(m.tabTitles(), (QStringList{"General", "Security", "Data", "Updates"}));
    EXPECT_EQ(SettingsViewModel::tabSymbols(),
              (QStringList{"gearshape", "lock.shield", "cylinder.split.1x2", "arrow.down.circle"}));
    EXPECT_EQ(m.selectedTab(), 0);
    EXPECT_EQ(m.autoLockLabels(),
              (QStringList{"Immediately", "1 minute", "5 minutes", "15 minutes", "30 minutes", "1 hour", "Never"}));
    EXPECT_EQ(m.sessionDurationLabels(),
              (QStringList{"15 seconds", "1 minute", "30 minutes", "2 hours", "8 hours", "24 hours"}));
    // Looking the label up through the index checks the two together: a reordered list or a
    // shifted index would show here as the wrong words. With nothing stored, the defaults are 0 s
    // for auto-lock, 15 s for the CLI and 1800 s for SSH.
    EXPECT_EQ(m.autoLockLabels().at(m.autoLockIndex()), "Immediately");
    EXPECT_EQ(m.sessionDurationLabels().at(m.cliSessionIndex()), "15 seconds");
    EXPECT_EQ(m.sessionDurationLabels().at(m.sshSessionIndex()), "30 minutes");
    EXPECT_TRUE(m.cliAccessEnabled());
    EXPECT_TRUE(m.showDeveloperControlCenter());
}

// A change tells the properties it moved and no other: the window re-reads only what changed.
TEST(SettingsViewModel, EachChangeTellsOnlyThePropertiesItMoved)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> change;
        // The whole list must match, so an extra notification fails as well as a missing one.
        // Names stand in alphabetical order and once each: when the owner confirms, awaitingOwner
        // changes first and changes twice, yet it is listed once, after autoLockIndex.
        QStringList told;
    };
    const Case cases[] = {
        {"tab", [](Rig& rig) { rig.model->setSelectedTab(2); }, {"selectedTab"}},
        {"same tab", [](Rig& rig) { rig.model->setSelectedTab(0); }, {}},
        {"length", [](Rig& rig) { rig.model->setPasswordLength(33); }, {"passwordLength"}},
        {"symbols", [](Rig& rig) { rig.model->setIncludes(QStringLiteral("symbols"), false); }, {"includeSymbols"}},
        {"menu icon", [](Rig& rig) { rig.model->setShowDeveloperControlCenter(false); }, {"showDeveloperControlCenter"}},
        {"CLI off", [](Rig& rig) { rig.model->setCLIAccessEnabled(false); }, {"cliAccessEnabled"}},
        {"CLI on again", [](Rig& rig) { rig.model->setCLIAccessEnabled(true); }, {}},
        {"auto-lock Never asks first", [](Rig& rig) { rig.model->chooseAutoLock(6); }, {"awaitingOwner"}},
        {"owner confirms",
         [](Rig& rig) {
             // A fresh store reads as Immediately, so entry 6, Never, is a downgrade and parks a
             // prompt. answerOwner() needs that prompt to exist.
             rig.model->chooseAutoLock(6);
             rig.answerOwner(true);
         },
         {"autoLockIndex", "awaitingOwner"}},
        {"preview", [](Rig& rig) { rig.model->generatePreview(); }, {"previewPassword"}},
        {"no alert to dismiss", [](Rig& rig) { rig.model->dismissAlert(); }, {}},
        {"security checks",
         [](Rig& rig) {
             // The agent goes from silent to answering and the key count from 0 to 2, so both are
             // told. The CLI state stays as it was, so no CLI property is. refresh() waits inside
             // the change, which lets the worker's answers land while notifications are still
             // being recorded.
             rig.agentAnswers = true;
             rig.keys = 2;
             rig.refresh();
         },
         {"checkingSecurityStatus", "sshKeyCount", "sshSocketAlive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own Rig because the expected lists count from the defaults: choosing
        // tab 0 or turning CLI access on is silent only while those values already hold.
        Rig rig;
        EXPECT_EQ(testing::notifiedProperties(rig.model.get(), [&] { c.change(rig); }), c.told);
    }
}

TEST(SettingsViewModel, ViewAuditLogOpensTheViewerWhenOneIsThere)
{
    Rig rig;
    EXPECT_TRUE(rig.model->canViewAuditLog());
    rig.model->viewAuditLog();
    EXPECT_EQ(rig.auditLogOpened, 1);
    // This second model shares the store but has no services at all. Asking it for the audit log
    // must neither crash nor reach the Rig's counter, which stays at 1.
    SettingsViewModel inert(*rig.store, SettingsServices{});
    EXPECT_FALSE(inert.canViewAuditLog());
    inert.viewAuditLog(); // nothing to open
    EXPECT_EQ(rig.auditLogOpened, 1);
}

TEST(SettingsViewModel, StoredValuesReadAsThePickersShowThem)
{
    // Every ordered comparison with NaN is false, so a test such as "ttl <= 0" would let it
    // through. It has a row of its own to show that it also falls back to 15 s.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        QVariant stored;
        // Each row gives the expected seconds for all three settings, so a bad value under one key
        // is also seen to leave the other two at 15, 1800 and 0. The same number can mean
        // different things: -1 is Never for auto-lock, but for a session it is invalid and gives
        // the default.
        double cli;
        double ssh;
        double autoLock;
    };
    const Case cases[] = {
        {"cliSessionTTL", 7200.0, 7200, 1800, 0},
        {"cliSessionTTL", -5.0, 15, 1800, 0}, // negative: the default, never the longest
        {"cliSessionTTL", 0.0, 15, 1800, 0},
        {"cliSessionTTL", nan, 15, 1800, 0},
        {"cliSessionTTL", QStringLiteral("junk"), 15, 1800, 0},
        {"sshSessionTTL", -1.0, 15, 1800, 0},
        {"sshSessionTTL", 28800.0, 15, 28800, 0},
        {"appAutoLockTimeout", -1.0, 15, 1800, -1},
        {"appAutoLockTimeout", 300.0, 15, 1800, 300},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The value is written after the model was built, so the getters must follow the store and
        // not a reading taken in the constructor.
        rig.store->setValue(QString::fromLatin1(c.key), c.stored);
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored.toString().toStdString());
        EXPECT_EQ(rig.model->cliSessionTTL(), c.cli);
        EXPECT_EQ(rig.model->sshSessionTTL(), c.ssh);
        EXPECT_EQ(rig.model->autoLockTimeout(), c.autoLock);
    }
}

TEST(SettingsViewModel, AStoredValueOutsideTheListSelectsNoEntry)
{
    Rig rig;
    rig.store->setValue(QStringLiteral("appAutoLockTimeout"), 42.0);
    rig.store->setValue(QStringLiteral("cliSessionTTL"), 99.0);
    // 42 s lies between Immediately and 1 minute. The index is -1 instead of the nearest entry, so
    // the picker does not claim a timeout that is not the stored one.
    EXPECT_EQ(rig.model->autoLockIndex(), -1);
    EXPECT_EQ(rig.model->cliSessionIndex(), -1);
}

TEST(SettingsViewModel, SaferChangesAreStoredAtOnce)
{
    Rig rig;
    // The fresh value, Immediately, is already the strictest, so a long timeout is stored first to
    // leave room for a safer choice. Entry 2 then takes it from 3600 to 300 s and entry 0 to 0 s.
    rig.store->setValue("appAutoLockTimeout", 3600.0);
    rig.model->chooseAutoLock(2);
    EXPECT_EQ(rig.store->optionalDouble("appAutoLockTimeout"), 300.0);
    rig.model->chooseAutoLock(0);
    EXPECT_EQ(rig.store->optionalDouble("appAutoLockTimeout"), 0.0);
    // The CLI default is the shortest entry, so 8 hours is stored first and entry 3 brings it down
    // to 7200 s. SSH needs no such step, as its default of 1800 s is above the 15 s chosen below.
    rig.store->setValue("cliSessionTTL", 28800.0);
    rig.model->chooseCLISession(3);
    EXPECT_EQ(rig.store->optionalDouble("cliSessionTTL"), 7200.0);
    rig.model->chooseSSHSession(0);
    EXPECT_EQ(rig.store->optionalDouble("sshSessionTTL"), 15.0);
    rig.model->setCLIAccessEnabled(false);
    EXPECT_EQ(rig.store->optionalBool("cliAccessEnabled"), false);
    rig.model->setShowDeveloperControlCenter(false);
    EXPECT_EQ(rig.store->optionalBool("showDeveloperControlCenter"), false);
    // Back from "Never" to a timeout is safer too.
    rig.store->setValue("appAutoLockTimeout", -1.0);
    // Never is stored as -1, which is numerically less than 3600. Comparing the raw numbers would
    // take this step for a longer timeout and ask the owner, so Never has to rank as the weakest
    // choice.
    rig.model->chooseAutoLock(5);
    EXPECT_EQ(rig.store->optionalDouble("appAutoLockTimeout"), 3600.0);
    rig.model->chooseAutoLock(7); // beyond the list
    EXPECT_EQ(rig.store->optionalDouble("appAutoLockTimeout"), 3600.0);
    EXPECT_TRUE(rig.prompts.empty());
}

TEST(SettingsViewModel, DowngradesAskTheOwnerAndCancellingKeepsTheSetting)
{
    struct Case {
        const char* name;
        std::function<void(SettingsViewModel&)> change;
        const char* key;
        // The starting value has to be stricter than the one chosen, or no prompt opens. CLI
        // access starts from a stored false because a fresh store has it on.
        QVariant before;
        QVariant after;
    };
    const std::vector<Case> cases = {
        {"auto-lock never", [](SettingsViewModel& m) { m.chooseAutoLock(6); }, "appAutoLockTimeout", 300.0, -1.0},
        {"auto-lock immediately to 1 minute", [](SettingsViewModel& m) { m.chooseAutoLock(1); }, "appAutoLockTimeout",
         0.0, 60.0},
        {"auto-lock 5 to 15 minutes", [](SettingsViewModel& m) { m.chooseAutoLock(3); }, "appAutoLockTimeout", 300.0,
         900.0},
        {"CLI session 15 s to 30 minutes", [](SettingsViewModel& m) { m.chooseCLISession(2); }, "cliSessionTTL", 15.0,
         1800.0},
        {"SSH session 30 minutes to 2 hours", [](SettingsViewModel& m) { m.chooseSSHSession(3); }, "sshSessionTTL",
         1800.0, 7200.0},
        {"CLI access on", [](SettingsViewModel& m) { m.setCLIAccessEnabled(true); }, "cliAccessEnabled", false, true},
        {"CLI session longest", [](SettingsViewModel& m) { m.chooseCLISession(5); }, "cliSessionTTL", 28800.0, 86400.0},
        {"SSH session longest", [](SettingsViewModel& m) { m.chooseSSHSession(5); }, "sshSessionTTL", 1800.0, 86400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers run from a new Rig, so the confirmed run does not start from what the
        // cancelled one left behind.
        for (const bool confirmed : {false, true}) {
            Rig rig;
            rig.store->setValue(QString::fromLatin1(c.key), c.before);
            c.change(*rig.model);
            ASSERT_EQ(rig.prompts.size(), 1u);
            EXPECT_EQ(rig.reasons.front(), "Change a security setting");
            EXPECT_TRUE(rig.model->awaitingOwner());
            // Nothing may be written before the answer. Both sides are compared as text, so the
            // type held in the QVariant does not matter: 300.0 reads as "300" and false as
            // "false".
            EXPECT_EQ(rig.store->object(QString::fromLatin1(c.key))->toString(), c.before.toString());
            // A second change while the prompt is open opens no second prompt.
            c.change(*rig.model);
            EXPECT_EQ(rig.prompts.size(), 1u);
            rig.answerOwner(confirmed);
            // The flag has to drop after a refusal too. While it is up, further downgrades open no
            // prompt, so a flag left standing would block them.
            EXPECT_FALSE(rig.model->awaitingOwner());
            EXPECT_EQ(rig.store->object(QString::fromLatin1(c.key))->toString(),
                      (confirmed ? c.after : c.before).toString());
        }
    }
}

TEST(SettingsViewModel, RechoosingTheLongestOrNeverAsksNothing)
{
    Rig rig;
    // Entry 5 is 86400 s and entry 6 is -1, the values stored here. Even the weakest choice asks
    // nothing when it changes nothing.
    rig.store->setValue("cliSessionTTL", 86400.0);
    rig.store->setValue("appAutoLockTimeout", -1.0);
    rig.model->chooseCLISession(5);
    rig.model->chooseAutoLock(6);
    rig.model->setCLIAccessEnabled(true); // already on by default
    EXPECT_TRUE(rig.prompts.empty());
}

TEST(SettingsViewModel, CLISectionFollowsTheInstallationStatus)
{
    struct Case {
        const char* name;
        // The braces below fill the state in order: isInstalled, the flag that turns the status
        // into "Update available", the installed path and the optional target of that path.
        CLIInstallationState state;
        QString status;
        QString tone;
        QString path;
        QString target;
    };
    const Case cases[] = {
        {"absent", {}, "Not Installed", "secondary", "", ""},
        {"current",
         {true, false, "/h/.local/bin/kestrow", "/opt/kestrow/bin/kestrow"},
         "Installed",
         "success",
         "/h/.local/bin/kestrow",
         ""},
        {"other copy",
         {true, true, "/h/.local/bin/kestrow", "/old/kestrow"},
         "Update available",
         "warning",
         "/h/.local/bin/kestrow",
         "/old/kestrow"},
        {"no target known",
         {true, true, "/h/.local/bin/kestrow", std::nullopt},
         "Update available",
         "warning",
         "/h/.local/bin/kestrow",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.cli = c.state;
        rig.refresh();
        EXPECT_EQ(rig.model->cliInstalled(), c.state.isInstalled);
        EXPECT_EQ(rig.model->cliStatusText(), c.status);
        EXPECT_EQ(rig.model->cliStatusTone(), c.tone);
        EXPECT_EQ(rig.model->cliInstalledPath(), c.path);
        EXPECT_EQ(rig.model->cliDifferentTarget(), c.target);
    }
}

// The tab's checks run the tool and ask the agent: never on the window's thread, which keeps
// answering while they hang, and only the latest refresh's answer is shown.
TEST(SettingsViewModel, SecurityChecksRunOnAWorkerAndTheLatestAnswerWins)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached);
    // Guards calls, releaseFirst and threads, which the workers and the test's own thread both
    // use.
    std::mutex mutex;
    std::condition_variable released;
    int calls = 0;
    bool releaseFirst = false;
    std::vector<Qt::HANDLE> threads;
    SettingsServices services;
    services.cliStatus = [&] {
        std::unique_lock lock(mutex);
        threads.push_back(QThread::currentThreadId());
        const int call = ++calls;
        // Only the first call blocks. Waiting gives up the mutex, so the second check can enter
        // the lambda and the test can poll calls meanwhile.
        if (call == 1)
            released.wait(lock, [&] { return releaseFirst; });
        // The first answer says "not installed", the later one "installed".
        return call == 1 ? CLIInstallationState{} : CLIInstallationState{true, false, "/h/.local/bin/kestrow", "/t"};
    };
    services.sshAgentAnswers = [&] {
        std::lock_guard lock(mutex);
        threads.push_back(QThread::currentThreadId());
        return true;
    };
    SettingsViewModel model(store, std::move(services));

    model.refreshSecurityStatus();
    EXPECT_TRUE(model.checkingSecurityStatus());
    // The first check has to be inside cliStatus before the second refresh starts. Otherwise the
    // second could take call number 1, and the stale answer would come from the wrong refresh.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return calls == 1;
        },
        10'000));
    model.refreshSecurityStatus();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return calls == 2;
        },
        10'000));
    // The first check is still blocked at this point, so the busy flag must clear on the latest
    // refresh's answer without waiting for the older one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.checkingSecurityStatus(); }, 10'000));
    EXPECT_TRUE(model.cliInstalled());
    EXPECT_TRUE(model.sshSocketAlive());
    // The first check, answering last, shows nothing.
    {
        std::lock_guard lock(mutex);
        releaseFirst = true;
    }
    released.notify_all();
    // Waiting for the pool lets the stale answer be produced, and processing events lets it be
    // delivered. Without both steps the check below could pass merely because that answer had not
    // arrived. It also ends the workers' use of this function's locals.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.cliInstalled());
    std::lock_guard lock(mutex);
    for (const Qt::HANDLE thread : threads)
        EXPECT_NE(thread, QThread::currentThreadId());
}

TEST(SettingsViewModel, CLIActionsReportInTheAlertAndBlockEachOther)
{
    Rig rig;
    rig.refresh();
    rig.model->installCLI();
    EXPECT_TRUE(rig.model->isInstallingCLI());
    rig.model->uninstallCLI(); // refused while the install runs
    // A single parked run shows that the refused uninstall never reached its service. The update
    // further down therefore lands at index 1.
    ASSERT_EQ(rig.cliRuns.size(), 1u);
    // The new state is set before the completion runs, because a success makes the model read the
    // status again on the worker. The action counts as running until that reading is back, which
    // is why settle() follows.
    rig.cli = {true, false, "/h/.local/bin/kestrow", "/t"};
    rig.cliRuns[0](std::nullopt);
    rig.settle();
    EXPECT_FALSE(rig.model->isInstallingCLI());
    EXPECT_TRUE(rig.model->cliInstalled());
    EXPECT_TRUE(rig.model->showAlert());
    EXPECT_EQ(rig.model->alertTitle(), "CLI Installed");
    EXPECT_EQ(rig.model->alertMessage(),
              "The kestrow command is now available. Open a new terminal and run kestrow --help.\n\n"
              "Your shell now starts with Kestrow's integration (kestrow load --silent).");
    rig.model->dismissAlert();
    EXPECT_FALSE(rig.model->showAlert());

    rig.model->updateCLI();
    rig.cliRuns[1](std::nullopt);
    rig.settle();
    EXPECT_EQ(rig.model->alertTitle(), "CLI Updated");
    EXPECT_EQ(rig.model->alertMessage(),
              "The kestrow command has been updated to the version installed with Kestrow.\n\n"
              "Your shell now starts with Kestrow's integration (kestrow load --silent).");

    // A failure keeps the status it had and shows the installer's message.
    rig.cli = {};
    rig.model->uninstallCLI();
    // A completion that carries a string is a failure; std::nullopt is success. The fake already
    // reports no tool, so cliInstalled() below stays true only if the model keeps its earlier
    // reading.
    rig.cliRuns[2](QStringLiteral("Nothing to remove."));
    EXPECT_TRUE(rig.model->cliInstalled());
    EXPECT_EQ(rig.model->alertTitle(), "CLI Error");
    EXPECT_EQ(rig.model->alertMessage(), "Nothing to remove.");
    rig.model->uninstallCLI();
    // A failure without any text is still a failure, and the alert falls back to a general
    // message.
    rig.cliRuns[3](QString());
    EXPECT_EQ(rig.model->alertMessage(), "An unknown error occurred");
    rig.model->uninstallCLI();
    rig.cliRuns[4](std::nullopt);
    rig.settle();
    EXPECT_FALSE(rig.model->cliInstalled());
    EXPECT_EQ(rig.model->alertTitle(), "CLI Uninstalled");
    EXPECT_EQ(rig.model->alertMessage(),
              "The kestrow command has been removed, with its lines in your shell startup files.\n\n"
              "Open a new terminal session to clear any currently loaded shell function.");
}

TEST(SettingsViewModel, SSHAgentSwitchNeedsTheToolToTurnOnButNeverToTurnOff)
{
    struct Case {
        bool installed;
        bool enabled;
        bool switchEnabled;
        bool hint;
    };
    // The switch is blocked only when the tool is missing and the agent is off. In the second row
    // the agent runs without the tool, and it can still be turned off. The hint shows in just the
    // one blocked case.
    const Case cases[] = {
        {false, false, false, true}, {false, true, true, false}, {true, false, true, false}, {true, true, true, false}};
    for (const Case& c : cases) {
        Rig rig;
        rig.cli.isInstalled = c.installed;
        rig.agentEnabled = c.enabled;
        rig.refresh();
        SCOPED_TRACE(::testing::Message() << c.installed << c.enabled);
        EXPECT_EQ(rig.model->sshSwitchEnabled(), c.switchEnabled);
        EXPECT_EQ(rig.model->showInstallFirstHint(), c.hint);
    }
    // With the SSH functions empty, an installed tool is not enough to enable the switch or the
    // repair. Calling both actions anyway must leave the busy flags down, since no completion
    // would ever come to clear them.
    Rig inert(false);
    inert.cli.isInstalled = true;
    inert.refresh();
    EXPECT_FALSE(inert.model->sshSwitchEnabled());
    EXPECT_FALSE(inert.model->sshRepairEnabled());
    EXPECT_FALSE(inert.model->sshAgentEnabled());
    inert.model->setSSHAgentEnabled(true);
    inert.model->repairSSHSocket();
    EXPECT_FALSE(inert.model->isTogglingSSHAgent());
    EXPECT_FALSE(inert.model->isRepairingSSHSocket());
}

TEST(SettingsViewModel, SSHAgentShowsWhatTheServiceReportsAfterASwitchOrRepair)
{
    Rig rig;
    rig.cli.isInstalled = true;
    rig.keys = 2;
    rig.refresh();
    EXPECT_EQ(rig.model->sshKeyCount(), 2);

    // Enabling that the service does not confirm leaves the switch off.
    rig.model->setSSHAgentEnabled(true);
    EXPECT_TRUE(rig.model->isTogglingSSHAgent());
    // The switch is disabled while a change is under way, even though the tool is installed, and
    // it works again once the completion has run.
    EXPECT_FALSE(rig.model->sshSwitchEnabled());
    rig.switches.at(0).second(false);
    EXPECT_FALSE(rig.model->sshAgentEnabled());

    // The completion gets false again, but this time the service reports the agent as on and the
    // switch shows on. What sshAgentIsEnabled returns decides, not the completion's argument.
    rig.agentEnabled = true;
    rig.model->setSSHAgentEnabled(true);
    rig.switches.at(1).second(false);
    EXPECT_TRUE(rig.model->sshAgentEnabled());
    EXPECT_FALSE(rig.model->sshSocketAlive());

    rig.model->repairSSHSocket();
    EXPECT_TRUE(rig.model->isRepairingSSHSocket());
    EXPECT_FALSE(rig.model->sshRepairEnabled());
    // The agent is made to answer before the completion runs, because the model then checks the
    // socket again on the worker. settle() waits for that check before the result is read.
    rig.agentAnswers = true;
    rig.repairs.at(0)(true);
    rig.settle();
    EXPECT_TRUE(rig.model->sshSocketAlive());
    EXPECT_EQ(rig.model->sshRepairText(), "Socket re-registered. Open a new terminal to pick up the change.");
    EXPECT_EQ(rig.model->sshRepairTone(), "success");

    rig.model->repairSSHSocket();
    rig.agentAnswers = false;
    rig.repairs.at(1)(false);
    rig.settle();
    EXPECT_FALSE(rig.model->sshSocketAlive());
    EXPECT_EQ(rig.model->sshRepairTone(), "danger");

    // Flipping the switch puts the explanation back.
    rig.model->setSSHAgentEnabled(false);
    // The explanation returns as soon as the switch is flipped. The completion of this third
    // switch is never called, so the reset does not depend on it.
    EXPECT_EQ(rig.model->sshRepairTone(), "secondary");
    EXPECT_TRUE(rig.model->sshRepairText().startsWith("Reinstalls the user service"));
}

TEST(SettingsViewModel, ACompletionAfterTheWindowClosedChangesNothing)
{
    Rig rig;
    rig.store->setValue("appAutoLockTimeout", 60.0);
    rig.model->chooseAutoLock(6);
    rig.model->installCLI();
    // The parked completions outlive the model, so each must notice that it is gone before
    // touching it. The store lives on in the Rig, which is how a late confirmation would be seen:
    // the timeout would read -1 instead of 60.
    rig.model.reset();
    rig.answerOwner(true);
    rig.cliRuns.at(0)(std::nullopt);
    EXPECT_EQ(rig.store->optionalDouble("appAutoLockTimeout"), 60.0);
}

} // namespace
} // namespace kestrow

namespace kestrow {
namespace {

TEST(SettingsViewModelGeneral, TextSizeGeneratorAndAboutReadAndStoreAsTheTabShowsThem)
{
    Rig rig;
    SettingsViewModel& m = *rig.model;
    // A fresh installation: Small, 20 characters of all four classes, the build's version.
    EXPECT_EQ(m.textSizeLabels(), (QStringList{"Small", "Medium", "Large"}));
    EXPECT_EQ(m.textSizeIndex(), 0);
    EXPECT_EQ(m.passwordLength(), 20);
    EXPECT_TRUE(m.includeUppercase() && m.includeLowercase() && m.includeNumbers() && m.includeSymbols());
    EXPECT_EQ(SettingsViewModel::versionText(), QStringLiteral("Version ") + QStringLiteral(KESTROW_VERSION));
    EXPECT_FALSE(m.iCloudSyncEnabled());
    EXPECT_FALSE(m.iCloudSyncAvailable());

    const struct {
        QVariant stored;
        // Matching is exact and case-sensitive: "large" gives 2, while "Large" and "huge" fall
        // back to 0, Small.
        int index;
    } sizes[] = {{"small", 0}, {"medium", 1}, {"large", 2}, {"", 0}, {"Large", 0}, {"huge", 0}};
    for (const auto& row : sizes) {
        rig.store->setValue(QStringLiteral("appInterfaceTextSize"), row.stored);
        EXPECT_EQ(m.textSizeIndex(), row.index) << row.stored.toString().toStdString();
    }
    // Pressing the size already shown (an unknown string reads as Small) still stores it.
    m.chooseTextSize(0);
    EXPECT_EQ(rig.store->optionalString(QStringLiteral("appInterfaceTextSize")), QStringLiteral("small"));
    m.chooseTextSize(2);
    EXPECT_EQ(rig.store->optionalString(QStringLiteral("appInterfaceTextSize")), QStringLiteral("large"));
    // The three sizes are entries 0 to 2, so 3 is ignored and Large stays stored.
    m.chooseTextSize(3);
    EXPECT_EQ(rig.store->optionalString(QStringLiteral("appInterfaceTextSize")), QStringLiteral("large"));
    m.chooseTextSize(0);

    // The length stays within 8 to 64, stored or chosen.
    const struct {
        // Out-of-range choices are clamped before they are stored, not refused: 7 and -1 become 8,
        // and 65 becomes 64.
        int chosen;
        qint64 stored;
    } lengths[] = {{7, 8}, {8, 8}, {33, 33}, {64, 64}, {65, 64}, {-1, 8}};
    for (const auto& row : lengths) {
        m.setPasswordLength(row.chosen);
        EXPECT_EQ(rig.store->optionalInteger(QStringLiteral("passwordLength")), row.stored) << row.chosen;
        EXPECT_EQ(m.passwordLength(), row.stored);
    }
    // Writing straight to the store goes round the setter's clamp, so the getter has to apply the
    // limit itself and turn 500 into 64.
    rig.store->setValue(QStringLiteral("passwordLength"), 500);
    EXPECT_EQ(m.passwordLength(), 64);

    // The preview follows the stored classes only when it is asked for.
    m.setPasswordLength(8);
    for (const char* name : {"uppercase", "lowercase", "symbols"})
        m.setIncludes(QString::fromLatin1(name), false);
    // value_or(true) makes a missing key count as on, so these checks pass only if false was
    // really written.
    EXPECT_FALSE(rig.store->optionalBool(QStringLiteral("passwordIncludeUppercase")).value_or(true));
    EXPECT_FALSE(rig.store->optionalBool(QStringLiteral("passwordIncludeLowercase")).value_or(true));
    EXPECT_FALSE(rig.store->optionalBool(QStringLiteral("passwordIncludeSymbols")).value_or(true));
    EXPECT_TRUE(m.previewPassword().isEmpty());
    m.generatePreview();
    EXPECT_EQ(m.previewPassword().size(), 8);
    for (const QChar c : m.previewPassword())
        EXPECT_TRUE(c.isDigit()) << m.previewPassword().toStdString();
    // The new length leaves the shown preview at 8 characters, since only generatePreview()
    // replaces it.
    m.setPasswordLength(12);
    EXPECT_EQ(m.previewPassword().size(), 8);
    // This was the last class still on. With no characters to draw from, generating clears the old
    // preview instead of keeping it.
    m.setIncludes(QStringLiteral("numbers"), false);
    m.generatePreview();
    EXPECT_TRUE(m.previewPassword().isEmpty());
}

TEST(SettingsViewModelGeneral, SetupAndRepairRunsTheApplicationsGuide)
{
    Rig rig;
    // The Rig sets no openSetupRepair function, so the entry is unavailable and calling it does
    // nothing. The second model below has one, and a single call must run it exactly once.
    EXPECT_FALSE(rig.model->canOpenSetupRepair());
    rig.model->openSetupRepair();

    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.conf")), SettingsStore::ReadMode::cached);
    int opened = 0;
    SettingsServices services;
    services.openSetupRepair = [&] { ++opened; };
    SettingsViewModel model(store, std::move(services));
    EXPECT_TRUE(model.canOpenSetupRepair());
    model.openSetupRepair();
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace kestrow
