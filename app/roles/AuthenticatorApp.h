#pragma once

#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "app/composition/AppLockWiring.h"
#include "app/windows/AuditLogWindowPresenter.h"
#include "app/windows/ClipboardSecretImportPresenter.h"
#include "app/tray/DeveloperControlCenterImportHotKey.h"
#include "app/tray/DeveloperControlCenterMenuModel.h"
#include "app/tray/DeveloperControlCenterStatusItemController.h"
#include "app/windows/FirstRunGuidePresenter.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/OpenedImportRouter.h"
#include "app/windows/PamBiometricAuthenticator.h"
#include "app/windows/SettingsWindowPresenter.h"
#include "app/updates/UpdaterController.h"
#include "app/windows/WindowChromeConfigurator.h"
#include "platform/IdleMemoryRelease.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace kestrow {

class RemoteApprovalAccountViewModel;
class RemoteApprovalViewModel;

class AccountRepository;
namespace accounts {
class AccountBrowserViewModel;
}
namespace transfer {
class TransferExportViewModel;
class TransferImportViewModel;
} // namespace transfer

class AccessCenterViewModel;
class WorkspaceCenterViewModel;
class WorkspaceWizardsPresenter;
class BridgeAuditLogger;
class BridgeHostRuntime;
class Keychain;

// The windowed application: the main window, the status menu, and the background services it
// keeps registered. One instance per user session: a second start asks the first to come
// forward over the session bus and exits.
class AuthenticatorApp final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kDBusService = "app.kestrow.Kestrow";
    static constexpr const char* kDBusPath = "/app/kestrow/Kestrow";
    static constexpr const char* kDBusInterface = "app.kestrow.Kestrow";

    AuthenticatorApp(Paths paths, QString installRoot, QObject* parent = nullptr);
    ~AuthenticatorApp() override;

    // True when another instance answered and was brought forward; it opens `files` (absolute
    // paths) in its import sheet.
    static bool activateRunningInstance(const QStringList& files = {});
    static bool shouldStartRuntimeServices(const QHash<QString, QString>& environment);

    // Registers the single-instance name; false when another instance holds it.
    bool claimSingleInstance();
    void start(bool startRuntimeServices);
    // Files opened with Kestrow: the first goes to the import sheet, and the window comes forward.
    void openFiles(const QStringList& files);

public slots:
    // Called over the session bus by a second start.
    void Activate();
    // Called over the session bus by a second start that was given files to open.
    void Open(const QStringList& files);

private:
    void startRuntimeServices();
    void showMainWindow();
    void prepareFirstRunSetup();
    void prepareVault();
    // The authenticator section's stores and browser, over the one keychain.
    void prepareAccounts();
    void prepareAccessCenter();
    void prepareWorkspaceCenter();
    // The clipboard import window, primed with the clipboard's text (from the status menu and
    // the hot key).
    void presentClipboardImport();
    // The settings window from the sidebar's Settings button, with the services it reaches.
    void prepareSettingsWindow();
    void prepareRemoteApproval();
    SettingsServices settingsServices();
    // The device owner's password before a setting is made less safe; `done` runs once.
    void askOwnerForSettingsChange(const QString& reason, std::function<void(bool approved)> done);
    void askOwnerForPlainExport(const QString& reason, std::function<void(bool approved)> done);

    Paths m_paths;
    QString m_installRoot;
    // The heap keeps what a reload freed for the next one (ProcessMemory::keepFreedMemory); the
    // window hands it back once it has been quiet for a while after its start-up has settled
    // (the first frames still free memory after that) and after each burst of vault changes,
    // and at once when a vault load and its list are done.
    IdleMemoryRelease m_idleRelease;
    std::shared_ptr<Keychain> m_keychain;
    std::unique_ptr<BridgeHostRuntime> m_runtime;
    std::unique_ptr<BridgeAuditLogger> m_audit;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<AgentJITGrantStore> m_grants;
    std::unique_ptr<BridgeSessionManager> m_sessions;
    std::unique_ptr<DeveloperControlCenterMenuModel> m_menuModel;
    std::unique_ptr<DeveloperControlCenterStatusItemController> m_statusItem;
    UpdaterController m_updates;
    std::unique_ptr<AccountRepository> m_accountRepository;
    std::unique_ptr<accounts::AccountBrowserViewModel> m_accounts;
    std::unique_ptr<AccessCenterViewModel> m_accessCenter;
    std::unique_ptr<WorkspaceCenterViewModel> m_workspaceCenter;
    std::unique_ptr<WorkspaceWizardsPresenter> m_workspaceWizards;
    OpenedImportRouter m_openedImports;
    std::unique_ptr<transfer::TransferImportViewModel> m_importSheet;
    std::unique_ptr<transfer::TransferExportViewModel> m_exportSheet;
    MainWindowViewModel m_mainWindow;
    // Before the engine, so the window that shows it goes first.
    std::unique_ptr<FirstRunGuidePresenter> m_firstRunSetup;
    std::unique_ptr<PamBiometricAuthenticator> m_vaultOwnerCheck;
    std::unique_ptr<VaultListViewModel> m_vault;
    WindowChromeConfigurator m_chrome;
    std::unique_ptr<AppLockWiring> m_lockWiring;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // After the engine, so it goes before it.
    std::unique_ptr<QQuickWindow> m_mainWindowView;
    std::unique_ptr<ClipboardSecretImportPresenter> m_clipboardImport;
    // The audit log window a detail pane's Recent access opens on its item.
    std::unique_ptr<AuditLogWindowPresenter> m_auditLogWindow;
    std::unique_ptr<DeveloperControlCenterImportHotKey> m_importHotKey;
    std::unique_ptr<PamBiometricAuthenticator> m_settingsOwnerCheck;
    // The pairing section's own Mac-role service and view models, for the application's life.
    std::unique_ptr<RemoteApprovalViewModel> m_remoteApproval;
    std::unique_ptr<RemoteApprovalAccountViewModel> m_remoteApprovalAccount;
    std::unique_ptr<SettingsWindowPresenter> m_settingsWindow;
};

} // namespace kestrow
