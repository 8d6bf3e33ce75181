/*
 * Builds the gallery's scenes for the settings window, its Data tab alone and the lock screens,
 * and appends them to the scene list under fixed names. Each list entry is a function, so models
 * and temporary files come into being only when that scene is asked for. A builder sets up view
 * models over canned services, passes them to QML as properties and puts the shared fixture into
 * the scene's owned list, because the properties hold plain pointers. What can be set on a model
 * beforehand is set in the builder; what needs the loaded window or a finished status check runs
 * in afterLoad.
 */
#include "AuthenticatorUI/settings/gallery/SettingsScenes.h"

#include "AuthenticatorUI/accounts/tests/AccountFixtures.h"
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "AuthenticatorUI/vault/gallery/GalleryVault.h"
#include "app/windows/gallery/MainWindowScene.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/settings/SettingsDataTabModel.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"
#include "app/updates/UpdaterViewModel.h"
#include "app/windows/MainWindowViewModel.h"
#include "platform/SettingsStore.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

namespace kestrow::gallery {

namespace {

// The main window behind its lock screen, as an inactivity lock leaves it.
Scene lockedMainWindow()
{
    Scene scene = mainWindow(QStringLiteral("vault"));
    // A stored timeout of 0 makes the service start locked, so no lock() call is needed first. The
    // closing false leaves the periodic check off.
    auto lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 0.0; }, {}, false});
    // False shows the screen without asking for a prompt, which is the inactivity case; there is
    // no authenticator here to answer one.
    lock->presentLockUI(false);
    auto* shell = shellOf(scene);
    // The local shared_ptr ends with this function, so the lock goes through keep() with the scene
    // instead of being passed as a bare pointer.
    shell->setAppLock(keep(scene, lock));
    return scene;
}

// The settings window on `tab` (0 General, 1 Security, 2 Data, 3 Updates). `state`: "defaults" (a
// fresh installation), "agent" (the tool installed from another copy, the agent on with a failed
// repair), "alert" (the result of an install), "preview" (a generated password), "dangerzone"
// (scrolled to the erase), "deleteconfirm" and "deletefinal" (the two erase questions), "deleted"
// (the erase's result).
Scene settingsWindow(int tab, const QString& state)
{
    // Member order matters, because destruction runs backwards: dataTab goes before the two
    // repositories it points to, model before the store it was built on, and the store before the
    // directory that holds its file.
    struct Fixture {
        // A new directory for each scene: the settings file starts out absent, so everything not
        // set below shows its default, and the user's own settings stay out of it.
        QTemporaryDir dir;
        std::unique_ptr<SettingsStore> store;
        std::unique_ptr<SettingsViewModel> model;
        GalleryVault vault;
        std::unique_ptr<AccountRepository> accounts;
        std::unique_ptr<settings::SettingsDataTabModel> dataTab;
        UpdaterViewModel updater;
    };
    // Shared, because both the scene's owned list and the afterLoad function hold it.
    auto fixture = std::make_shared<Fixture>();
    fixture->store = std::make_unique<SettingsStore>(fixture->dir.filePath(QStringLiteral("settings.conf")),
                                                     SettingsStore::ReadMode::cached);
    // This one flag drives the tool's status, the agent switch, the key count and the stored
    // values, so that they agree with each other.
    const bool agent = state == QLatin1String("agent");
    SettingsServices services;
    // The service functions capture by value, since the model keeps calling them after this
    // function has returned.
    services.cliStatus = [agent] {
        if (!agent)
            return CLIInstallationState{};
        return CLIInstallationState{true, true, QStringLiteral("~/.local/bin/kestrow"),
                                    QStringLiteral("/opt/kestrow-0.9/bin/kestrow")};
    };
    // Answers before it returns, so a scene has its result without waiting. std::nullopt means no
    // error; the "clierror" state, which the list above leaves out, gets a message instead.
    services.installCLI = [state](SettingsServices::CLIDone done) {
        if (state == QLatin1String("clierror"))
            done(QStringLiteral("Could not link ~/.local/bin/kestrow: Permission denied"));
        else
            done(std::nullopt);
    };
    services.uninstallCLI = [](SettingsServices::CLIDone done) { done(std::nullopt); };
    services.sshAgentIsEnabled = [agent] { return agent; };
    // Switching and repairing both report failure; the latter gives the "agent" scene its failed
    // repair.
    services.setSSHAgentEnabled = [](bool, SettingsServices::Done done) { done(false); };
    services.repairSSHAgent = [](SettingsServices::Done done) { done(false); };
    // Together with an enabled agent this makes the case of an agent that is switched on but does
    // not answer.
    services.sshAgentAnswers = [] { return false; };
    services.sshKeyCount = [agent] { return agent ? 2 : 0; };
    // The two openers do nothing, so using their controls in the gallery opens no further window.
    services.openAuditLog = [] {};
    services.openSetupRepair = [] {};
    // "systemwide" is one more state, for a tool whose installation covers the whole system.
    services.cliInstallsSystemWide = state == QLatin1String("systemwide");
    // Written before the model is built over the store, so the values are in place no matter when
    // the model reads them.
    if (agent) {
        fixture->store->setValue(QStringLiteral("appAutoLockTimeout"), 300.0);
        fixture->store->setValue(QStringLiteral("cliSessionTTL"), 7200.0);
    }
    // The services are moved into the model, so each function has to be set above this line.
    fixture->model = std::make_unique<SettingsViewModel>(*fixture->store, std::move(services));
    fixture->model->setSelectedTab(tab);
    fixture->vault.fill();
    fixture->accounts =
        std::make_unique<AccountRepository>(testing::keychainAccounts(fixture->vault.keychain, fixture->vault.policy));
    // The tab takes plain pointers to both repositories, which the fixture owns beside it. The
    // clock is fixed, so whatever the tab dates comes out the same on each run.
    fixture->dataTab =
        std::make_unique<settings::SettingsDataTabModel>(fixture->accounts.get(), fixture->vault.repository.get(),
                                                         [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30)); });
    // The owner check agrees at once, so the erase steps in afterLoad run straight through without
    // a system prompt.
    fixture->dataTab->setOwnerCheck([](const QString&, std::function<void(bool)> done) { done(true); });
    Scene scene;
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindowContent.qml"));
    // The models are stored as plain QObject pointers, the type lockedSettingsWindow reads back
    // under these same keys.
    scene.properties.insert(QStringLiteral("settings"),
                            QVariant::fromValue(static_cast<QObject*>(fixture->model.get())));
    scene.properties.insert(QStringLiteral("dataTab"),
                            QVariant::fromValue(static_cast<QObject*>(fixture->dataTab.get())));
    scene.properties.insert(QStringLiteral("updater"), QVariant::fromValue(static_cast<QObject*>(&fixture->updater)));
    scene.owned.push_back(fixture);
    // Runs after this function has returned, hence the copies in the capture. The order is fixed:
    // let the status check finish, bring about the state, then pause before handing back.
    scene.afterLoad = [fixture, agent, state](QObject* root) {
        // Scrolls the named view so that its last line sits at the bottom edge: content 900 high
        // in a view 500 high gives a contentY of 400. If the view or its flickable is not found,
        // nothing moves.
        const auto scrollToEnd = [root](const char* name) {
            // A condition that never holds turns the wait into a plain pause, which gives the
            // layout time to settle before contentHeight is read.
            waitUntil([] { return false; }, 100);
            if (auto* scroll = root->findChild<QQuickItem*>(QString::fromLatin1(name))) {
                auto* flickable = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
                if (flickable)
                    flickable->setProperty("contentY",
                                           flickable->property("contentHeight").toReal() - flickable->height());
            }
        };
        fixture->model->refreshSecurityStatus();
        // Bounded, so a check that never ends delays the scene but does not hang it.
        waitUntil([fixture] { return !fixture->model->checkingSecurityStatus(); }, 10'000);
        // The repair starts only after the first check has ended. Both waits poll the same flag,
        // so if the two overlapped, the second wait could not tell which of them had finished.
        // Scrolling comes last, when the result can no longer change the height of the tab.
        if (agent) {
            fixture->model->repairSSHSocket();
            waitUntil([fixture] { return !fixture->model->checkingSecurityStatus(); }, 10'000);
            // Down to the SSH Agent section at the end of the tab.
            scrollToEnd("settingsSecurityScroll");
        }
        // Both states make the same call; the install service above decides whether it ends in
        // success or in the error message.
        if (state == QLatin1String("alert") || state == QLatin1String("clierror"))
            fixture->model->installCLI();
        if (state == QLatin1String("systemwide"))
            scrollToEnd("settingsSecurityScroll"); // down to the CLI Installation section
        if (state == QLatin1String("preview")) {
            // The length is set first, so that the preview is generated with it.
            fixture->model->setPasswordLength(24);
            fixture->model->generatePreview();
            // Down to the preview line under the class check boxes.
            scrollToEnd("settingsGeneralScroll");
        }
        if (state == QLatin1String("dangerzone"))
            scrollToEnd("settingsDataScroll");
        // The prefix covers the three erase states, each going one step further: "deleteconfirm"
        // stops at the first question, "deletefinal" at the second, and "deleted" answers that one
        // too. "defaults" does not match, as it only shares "def".
        if (state.startsWith(QLatin1String("delete"))) {
            fixture->dataTab->requestDeleteAllData();
            if (state != QLatin1String("deleteconfirm"))
                fixture->dataTab->continueDeleteAllData();
            if (state == QLatin1String("deleted"))
                fixture->dataTab->confirmDeleteAllData();
        }
        // A last pause, so that the changes made above can reach the screen.
        waitUntil([] { return false; }, 200);
    };
    return scene;
}

// The settings window behind the lock screen: nothing of its tabs shows.
Scene lockedSettingsWindow()
{
    Scene scene = settingsWindow(1, QStringLiteral("defaults"));
    auto lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 0.0; }, {}, false});
    lock->presentLockUI(false);
    // Joins the three properties settingsWindow has already inserted; the window function below
    // reads all four.
    scene.properties.insert(QStringLiteral("appLock"), QVariant::fromValue(static_cast<QObject*>(keep(scene, lock))));
    // Creates the window through the settings loader instead of from the bare content, with the
    // parts in the order settings, data tab, updater, lock. A key missing from the properties
    // would yield a null pointer.
    scene.window = [](QQmlEngine& engine, const QVariantMap& properties) {
        const auto part = [&properties](const char* name) {
            return properties.value(QLatin1String(name)).value<QObject*>();
        };
        return settings::createSettingsWindow(engine,
                                              {part("settings"), part("dataTab"), part("updater"), part("appLock")});
    };
    return scene;
}

// The settings window's Data tab on its own, over the fixture vault.
Scene dataTabScene(const std::function<void(settings::SettingsDataTabModel&)>& state)
{
    // The vault is declared first, so the model, which points into its repository, is destroyed
    // before it.
    struct Data {
        GalleryVault vault;
        std::unique_ptr<settings::SettingsDataTabModel> model;
    };
    Scene scene;
    auto data = std::make_shared<Data>();
    data->vault.fill();
    // The null first argument leaves the tab without an account store; the failed erase scene
    // depends on that.
    data->model = std::make_unique<settings::SettingsDataTabModel>(
        nullptr, data->vault.repository.get(), [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30)); });
    scene.properties.insert(QStringLiteral("dataTab"), QVariant::fromValue(static_cast<QObject*>(data->model.get())));
    // The property is required, so the name inserted into the scene above must stay "dataTab". The
    // frame supplies the fixed size and background that the settings window would otherwise give.
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Settings\n"
                                  "Rectangle { id: frame; required property var dataTab; width: 680; height: 520;"
                                  " color: DesignSystem.colors.background;"
                                  " SettingsDataTab { anchors.fill: parent; dataTab: frame.dataTab } }\n");
    scene.owned.push_back(data);
    // Applied before any QML is loaded, so the tab already finds the resulting state when it first
    // binds to the model.
    state(*data->model);
    return scene;
}

} // namespace

void addSettingsScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"settings-data-tab", [] { return dataTabScene([](settings::SettingsDataTabModel&) {}); }},
            {"settings-data-exportfailed",
             [] { return dataTabScene([](settings::SettingsDataTabModel& model) { model.exportAccounts(); }); }},
            {"settings-data-importfailed",
             [] {
                 return dataTabScene([](settings::SettingsDataTabModel& model) {
                     // A path that leads to no file, so the import fails.
                     model.importVaultFile(QStringLiteral("/nonexistent/kestrow-backup.json"));
                 });
             }},
            {"settings-data-deletefailed",
             [] {
                 // No account store behind the tab: the erase cannot start and says so.
                 return dataTabScene([](settings::SettingsDataTabModel& model) {
                     // dataTabScene installs no owner check, unlike settingsWindow, so the scene
                     // brings its own. The three calls below then follow the order of the dialogs:
                     // ask, continue, confirm.
                     model.setOwnerCheck([](const QString&, std::function<void(bool)> done) { done(true); });
                     model.requestDeleteAllData();
                     model.continueDeleteAllData();
                     model.confirmDeleteAllData();
                 });
             }},
            {"settings-lockscreen-locked", lockedMainWindow},
            {"settings-general-defaults", [] { return settingsWindow(0, QStringLiteral("defaults")); }},
            {"settings-general-preview", [] { return settingsWindow(0, QStringLiteral("preview")); }},
            {"settings-security-defaults", [] { return settingsWindow(1, QStringLiteral("defaults")); }},
            {"settings-security-agent", [] { return settingsWindow(1, QStringLiteral("agent")); }},
            {"settings-security-alert", [] { return settingsWindow(1, QStringLiteral("alert")); }},
            {"settings-security-systemwide", [] { return settingsWindow(1, QStringLiteral("systemwide")); }},
            {"settings-security-clierror", [] { return settingsWindow(1, QStringLiteral("clierror")); }},
            {"settings-data-dangerzone", [] { return settingsWindow(2, QStringLiteral("dangerzone")); }},
            {"settings-data-deleteconfirm", [] { return settingsWindow(2, QStringLiteral("deleteconfirm")); }},
            {"settings-data-deletefinal", [] { return settingsWindow(2, QStringLiteral("deletefinal")); }},
            {"settings-data-deleted", [] { return settingsWindow(2, QStringLiteral("deleted")); }},
            {"settings-updates-defaults", [] { return settingsWindow(3, QStringLiteral("defaults")); }},
            {"settings-lockscreen-settingswindow", lockedSettingsWindow},
        });
}

} // namespace kestrow::gallery
