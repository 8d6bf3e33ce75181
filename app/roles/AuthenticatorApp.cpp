#include "app/roles/AuthenticatorApp.h"

#include "app/composition/RemoteApprovalComposition.h"
#include "app/remote/LocalRemotePairingAuthorizer.h"
#include "app/remote/RemoteApprovalAccountViewModel.h"
#include "app/remote/RemoteApprovalViewModel.h"
#include "remote/RemoteApprovalProtocol.h"

#include "AuthenticatorData/AuditLogReader.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "app/composition/AccessCenterComposition.h"
#include "app/composition/WorkspaceCenterComposition.h"
#include "app/windows/WorkspaceWizardsPresenter.h"
#include "workspace/WorkspaceCommandContext.h"
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/settings/SSHAgentProbe.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/design/ColorSchemeMonitor.h"
#include "AuthenticatorUI/design/Theme.h"
#include "app/composition/BridgeHostRuntime.h"
#include "workspace/CommandRunner.h"
#include "app/system/CLIInstaller.h"
#include "app/system/CLIInstallerSettings.h"
#include "app/system/InstallTree.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/WindowFrameReport.h"
#include "app/system/SSHAgentRegistration.h"
#include "app/system/ServiceRegistration.h"
#include "app/windows/ShellResources.h"
#include "app/composition/StartupMigrations.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "BridgeHost/policy/BridgeSessionManager.h"
#include "BridgeHost/listener/XPCListenerManager.h"
#include "bridge/BridgeRpcClient.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "core/CoreLogger.h"
#include "workspace/WorkspaceKnownRootsStore.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/ProcessMemory.h"
#include "platform/SqliteKeychain.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFutureWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("app", QStringLiteral("App"));
    return logger;
}

// With KESTROW_REPORT_FIRST_FRAME set, the window says on stderr when its first frame, its first
// frame with the whole content and its first frame with the vault's rows are out, so a start and
// the way to the vault's list can be timed from outside the process.
void reportFramesOnStderr(QQuickWindow* window)
{
    if (!qEnvironmentVariableIsSet("KESTROW_REPORT_FIRST_FRAME"))
        return;
    WindowFrameReport::attach(window, [](const char* line) {
        // One write per line: the first frame is said on the render thread.
        const std::string text = std::string(line) + '\n';
        ::fputs(text.c_str(), stderr);
        ::fflush(stderr);
    });
}

std::optional<QString> fileSHA256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromLatin1(crypto::sha256(file.readAll()).toHex());
}

bool pingBridge(const Paths& paths, std::chrono::milliseconds bound)
{
    try {
        BridgeRpcClient::Options options;
        options.connectTimeout = bound;
        options.callTimeout = bound;
        BridgeRpcClient client(Paths::join(paths.kestrowDir(), QStringLiteral("bridge.sock")), options);
        const BridgeRpcClient::Result result = client.ping();
        return result.response.has_value() && !result.error;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs `work` with a registration context of its own stores and systemd runner (for a worker
// thread: registration talks to systemd and waits on the bridge).
void withRegistration(const Paths& paths, const QString& installRoot,
                      const std::function<void(RegistrationContext&)>& work)
{
    SystemCommandRunner runner;
    SystemdUserUnits units(paths, InstallTree::unitTemplatesPath(installRoot), runner);
    SettingsStore settings(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    RegistrationContext context{
        paths,
        installRoot,
        units,
        settings,
        [paths](std::chrono::milliseconds bound) { return pingBridge(paths, bound); },
        [](std::chrono::milliseconds pause) { QThread::msleep(static_cast<unsigned long>(pause.count())); },
        fileSHA256Hex,
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)};
    work(context);
}

// Registration runs off the main thread, so the window never waits for it.
void registerBackgroundServices(const Paths& paths, const QString& installRoot)
{
    withRegistration(paths, installRoot, [](RegistrationContext& context) {
        ServiceRegistration(context).registerService();
        SSHAgentRegistration agent(context);
        if (agent.isEnabled()) {
            agent.install();
        } else if (agent.socketExists() || QFile::exists(agent.unitPath())) {
            agent.uninstall();
        }
    });
}

// Runs `work` on a worker and hands its result to `done` on the main thread, unless `context`
// is gone by then.
template <typename Result>
void offMainThread(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
{
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, context, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// The user's login name, the starter password's user name.
QString loginName()
{
    const QString name = qEnvironmentVariable("USER");
    return name.isEmpty() ? qEnvironmentVariable("LOGNAME") : name;
}

} // namespace

AuthenticatorApp::AuthenticatorApp(Paths paths, QString installRoot, QObject* parent)
    : QObject(parent),
      m_paths(std::move(paths)),
      m_installRoot(std::move(installRoot)),
      // Beside the heap's free pages, the pages SQLite keeps of the stores' last reads: the
      // window reads its stores again only on the next change. And what the QML engine keeps of
      // the views no longer shown (the lock screen, the section left, a closed dialog): their
      // types are read again from the program's compiled files, in a few milliseconds, when one
      // shows again.
      m_idleRelease(IdleMemoryRelease::kDefaultDelay, [this] {
          if (m_engine)
              m_engine->trimComponentCache();
          SqliteKeychain::releaseCachedPages();
          ProcessMemory::giveBackFreedMemory();
      })
{
    m_mainWindow.setUpdater(&m_updates.viewModel());
    connect(&m_mainWindow, &MainWindowViewModel::statusMenuRequested, this, [this] {
        if (m_statusItem) {
            m_statusItem->menu()->popup(QCursor::pos());
        }
    });
}

AuthenticatorApp::~AuthenticatorApp()
{
    // The theme outlives this object; it must not keep the settings store it was given.
    design::Theme::instance().useSettings(nullptr);
}

bool AuthenticatorApp::shouldStartRuntimeServices(const QHash<QString, QString>& environment)
{
    return !environment.contains(QStringLiteral("XCTestBundlePath")) &&
           environment.value(QStringLiteral("KESTROW_SKIP_RUNTIME_SERVICES")) != QStringLiteral("1");
}

bool AuthenticatorApp::activateRunningInstance(const QStringList& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QString::fromLatin1(kDBusService))) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kDBusService), QString::fromLatin1(kDBusPath), QString::fromLatin1(kDBusInterface),
        files.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!files.isEmpty()) {
        call << files;
    }
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

bool AuthenticatorApp::claimSingleInstance()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return true; // nobody to ask: run alone
    }
    if (!bus.registerService(QString::fromLatin1(kDBusService))) {
        return false;
    }
    bus.registerObject(QString::fromLatin1(kDBusPath), QString::fromLatin1(kDBusInterface), this,
                       QDBusConnection::ExportAllSlots);
    return true;
}

void AuthenticatorApp::Activate()
{
    showMainWindow();
}

void AuthenticatorApp::Open(const QStringList& files)
{
    // The caller sent absolute paths; anything else names no file and is dropped. The file is
    // only ever previewed until the user imports it.
    QStringList absolute;
    for (const QString& file : files) {
        if (QDir::isAbsolutePath(file)) {
            absolute << file;
        }
    }
    openFiles(absolute);
}

void AuthenticatorApp::openFiles(const QStringList& files)
{
    m_openedImports.route(files, QDir::currentPath());
    showMainWindow();
}

void AuthenticatorApp::start(bool runtimeServices)
{
    m_keychain = std::make_shared<SqliteKeychain>(m_paths);
    m_settings = std::make_unique<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    if (!m_settings->contains(QStringLiteral("showDeveloperControlCenter"))) {
        m_settings->setValue(QStringLiteral("showDeveloperControlCenter"), true);
        m_settings->sync();
    }
    // Before any window or service reads the stores: the files of an earlier version move in.
    if (!qEnvironmentVariableIsSet("XCTestBundlePath")) {
        StartupMigrations::migrateLegacyMetadata(
            m_keychain, std::make_shared<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead),
            LegacyMetadataMigration::systemDocumentsDirectory, CoreLogger::shared());
    }
    if (runtimeServices) {
        prepareFirstRunSetup();
    }
    prepareAccounts();
    m_importSheet =
        std::make_unique<transfer::TransferImportViewModel>(m_accountRepository.get(), &VaultRepository::shared());
    m_exportSheet =
        std::make_unique<transfer::TransferExportViewModel>(m_accountRepository.get(), &VaultRepository::shared());
    m_exportSheet->setOwnerCheck([this](const QString& reason, std::function<void(bool)> done) {
        askOwnerForPlainExport(reason, std::move(done));
    });
    m_mainWindow.setTransferSheets(m_importSheet.get(), m_exportSheet.get());
    m_mainWindow.setOpenedImportRouter(&m_openedImports);
    // Light or dark as the desktop says, and the text size the user stored.
    design::Theme& theme = design::Theme::instance();
    theme.followDesktop(std::make_unique<design::ColorSchemeMonitor>());
    theme.useSettings(m_settings.get());
    // Secrets stay hidden until the user unlocks, as the stored auto-lock setting says.
    AppLockService& lock = AppLockService::makeShared(*m_settings);
    m_lockWiring = std::make_unique<AppLockWiring>(lock);
    m_mainWindow.setAppLock(&lock);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    prepareShellEngine(*m_engine);
    showMainWindow();
    if (!runtimeServices) {
        return;
    }
    startRuntimeServices();

    m_audit = std::make_unique<BridgeAuditLogger>(BridgeAuditLogger::defaultFilePath(m_paths), *m_keychain);
    m_grants = std::make_unique<AgentJITGrantStore>(AgentJITGrantStore::defaultFilePath(m_paths));
    const QString sessionFile = BridgeSessionStatusStore::defaultFilePath(m_paths);
    m_sessions =
        std::make_unique<BridgeSessionManager>(sessionFile, static_cast<std::int32_t>(::getpid()), [] { return 0.0; });
    m_menuModel = std::make_unique<DeveloperControlCenterMenuModel>(DeveloperControlCenterMenuModel::Dependencies{
        m_paths,
        *m_grants,
        *m_audit,
        [sessionFile](const QDateTime& now) {
            return BridgeSessionManager::loadActiveSessionsFromStatusFile(sessionFile, now);
        },
        [this] { m_sessions->removeAllSessions(); },
        *m_settings,
        [] { return QDateTime::currentDateTimeUtc(); },
        {},
        [] { return AppLockService::shared().isLocked(); },
        [this](const QString& reason, std::function<void(bool)> done) {
            askOwnerForSettingsChange(reason, std::move(done));
        }});

    DeveloperControlCenterStatusItemController::Actions actions;
    const StatusMenuWorkspaces workspaces = statusMenuWorkspaces(
        m_paths, std::make_shared<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead),
        [] { return workspaceVaultInputs(VaultRepository::shared()); }, InstallTree::commandLineToolPath(m_installRoot),
        [] { QApplication::beep(); });
    actions.refresh = [this, load = workspaces.load] {
        m_menuModel->refresh();
        QStringList directories;
        for (const DeveloperControlCenterProjectEnvironment& environment : m_menuModel->snapshot().projectEnvironments)
            directories.append(environment.path);
        return DeveloperControlCenterStatusItemController::MenuState{m_menuModel->snapshot(), m_menuModel->loadError(),
                                                                     load(directories)};
    };
    actions.workspace = workspaces.act;
    actions.setCliAccess = [this](bool enable) {
        const auto change = m_menuModel->setCliAccessEnabled(enable, [this] {
            if (m_statusItem)
                m_statusItem->rebuildMenu();
        });
        // Refused while locked: the window comes forward to its lock screen.
        if (change == DeveloperControlCenterMenuModel::CliAccessChange::refused && AppLockService::shared().isLocked())
            showMainWindow();
    };
    actions.revokeAll = [this] { m_menuModel->revokeAll(); };
    actions.openAccessCenter = [this] {
        m_mainWindow.applyPendingSection(QStringLiteral("accessCenter"));
        showMainWindow();
    };
    actions.storeClipboard = [this] { presentClipboardImport(); };
    // The menu copies commands and paths, never a secret: a plain copy.
    actions.copy = [](const QString& text) { design::ClipboardService::shared().copyText(text); };
    m_statusItem = std::make_unique<DeveloperControlCenterStatusItemController>(std::move(actions));
    // The hot key works whether or not the status item is shown.
    m_importHotKey = std::make_unique<DeveloperControlCenterImportHotKey>([this] { presentClipboardImport(); });
    m_importHotKey->registerHotKey();
    m_statusItem->follow(*m_settings);
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // Without a tray host the window is the only way to the menu, whatever the setting says.
    m_mainWindow.setShowsStatusMenuButton(!trayAvailable);
}

void AuthenticatorApp::startRuntimeServices()
{
    const Paths paths = m_paths;
    const QString root = m_installRoot;
    (void)QtConcurrent::run([paths, root] { registerBackgroundServices(paths, root); });

    // The bridge service owns the socket when it runs; otherwise this process serves it.
    m_runtime = std::make_unique<BridgeHostRuntime>(
        BridgeHostRuntime::Options{m_paths, m_installRoot, nullptr, {}, m_keychain});
    try {
        m_runtime->listener().start();
    } catch (const std::exception& error) {
        log().info(QStringLiteral("Bridge served elsewhere: %1").arg(QString::fromUtf8(error.what())));
    }
}

void AuthenticatorApp::prepareFirstRunSetup()
{
    FirstRunSetupActions::Environment environment(m_paths);
    environment.installRoot = m_installRoot;
    environment.runsFromInstallTree =
        InstallTree::isInstalledExecutable(QCoreApplication::applicationFilePath(), m_installRoot);
    environment.runner = std::make_shared<SystemCommandRunner>();
    const Paths paths = m_paths;
    environment.pingBridge = [paths](std::chrono::milliseconds bound) { return pingBridge(paths, bound); };
    environment.sleep = [](std::chrono::milliseconds pause) {
        QThread::msleep(static_cast<unsigned long>(pause.count()));
    };
    environment.fileSHA256Hex = fileSHA256Hex;
    environment.documentsDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    environment.openWorkspace = [this] {
        m_mainWindow.applyPendingSection(QStringLiteral("workspace"));
        showMainWindow();
    };
    environment.vault = []() -> VaultRepository& { return VaultRepository::shared(); };
    environment.copy = [](const QString& text) { design::ClipboardService::shared().copyText(text); };
    environment.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    environment.isLocked = [] { return AppLockService::shared().isLocked(); };
    environment.authenticateOwner = [this](const QString& reason, std::function<void(bool)> done) {
        askOwnerForSettingsChange(reason, std::move(done));
    };
    const QString completedKey = QStringLiteral("firstRunSetupCompleted");
    FirstRunGuidePresenter::Completion completion{[this, completedKey] { return m_settings->boolValue(completedKey); },
                                                  [this, completedKey] {
                                                      m_settings->setValue(completedKey, true);
                                                      m_settings->sync();
                                                  }};
    m_firstRunSetup = std::make_unique<FirstRunGuidePresenter>(FirstRunSetupActions::live(std::move(environment)),
                                                               std::move(completion), loginName());
    m_mainWindow.setFirstRunSetup(m_firstRunSetup.get());
}

void AuthenticatorApp::presentClipboardImport()
{
    if (!m_engine) {
        return;
    }
    if (m_menuModel) {
        m_menuModel->refresh();
    }
    // The panel shows what the clipboard holds: while locked the window comes forward to its
    // lock screen instead.
    if (auto* lock = qobject_cast<AppLockService*>(m_mainWindow.appLock()); lock && lock->isLocked()) {
        showMainWindow();
        return;
    }
    if (!m_clipboardImport) {
        m_clipboardImport = std::make_unique<ClipboardSecretImportPresenter>(*m_engine, VaultRepository::shared(),
                                                                             &AppLockService::shared());
    }
    // The workspaces offered are the project directories the user has opened or linked; a
    // roots file that cannot be read offers none and still opens the panel.
    QStringList roots;
    try {
        roots = WorkspaceKnownRootsStore::shared().loadRoots();
    } catch (const std::exception& error) {
        log().warning(
            QStringLiteral("The known workspace roots could not be read: %1").arg(QString::fromUtf8(error.what())));
    }
    m_clipboardImport->presentClipboard(
        roots, Paths::join(m_paths.kestrowDir(), QStringLiteral("workspace-environments.json")));
}

void AuthenticatorApp::prepareVault()
{
    m_vault = std::make_unique<VaultListViewModel>(VaultRepository::shared());
    // Every change notice reloads lists; the memory that took goes back once the changes stop.
    connect(&VaultRepository::shared().notificationCenter(), &VaultChangeNotificationCenter::posted, this,
            [this] { m_idleRelease.noteActivity(); });
    // A whole vault loaded and its list built leave the heap at its high point, most of it freed
    // at once: handed back when the load is done (a few milliseconds), not only once idle.
    connect(m_vault.get(), &VaultListViewModel::isLoadingChanged, this, [this] {
        if (!m_vault->isLoading())
            m_idleRelease.releaseSoon();
    });
    // Opening many items to the command-line tool at once takes the device owner's word.
    m_vaultOwnerCheck = std::make_unique<PamBiometricAuthenticator>([] { return true; });
    m_vault->setBulkCLIAccessAuthorizer([this](int count, std::function<void(bool)> done) {
        const QString reason =
            QStringLiteral("Kestrow wants to open %1 vault items to the command-line tool.").arg(count);
        m_vaultOwnerCheck->authenticate(reason, QStringLiteral("this change to the vault"), QUuid::createUuid(),
                                        [done = std::move(done)](BiometricAuthenticationResult result) {
                                            done(result == BiometricAuthenticationResult::approved);
                                        });
    });
    // A detail pane's Recent access opens the audit log viewer on that item's entries.
    // The whole log's window offers "Clear Log": the device owner confirms, then the host's own
    // clearing removes the log and keeps the chain's head, so every later check reports it.
    AuditLogViewModel::Clearing clearing;
    clearing.authenticate = [this](const QString& reason, std::function<void(bool)> done) {
        m_settingsOwnerCheck->authenticate(QStringLiteral("Kestrow wants to %1.").arg(reason),
                                           QStringLiteral("deleting every entry of the audit log"), QUuid::createUuid(),
                                           [done = std::move(done)](BiometricAuthenticationResult result) {
                                               done(result == BiometricAuthenticationResult::approved);
                                           });
    };
    clearing.clear = [paths = m_paths, keychain = m_keychain] {
        BridgeAuditLogger(BridgeAuditLogger::defaultFilePath(paths), *keychain).clear();
    };
    m_auditLogWindow = std::make_unique<AuditLogWindowPresenter>(
        *m_engine, AuditLogReader::logFilePaths(m_paths),
        [paths = m_paths, keychain = m_keychain] {
            const AuditVerification found =
                BridgeAuditLogger(BridgeAuditLogger::defaultFilePath(paths), *keychain).verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        },
        std::move(clearing));
    connect(m_vault.get(), &VaultListViewModel::openAuditLogRequested, this,
            [this](const QString& id, const QString& name) {
                m_auditLogWindow->present(AuditLogViewModel::Filter{id, name});
            });
    // Nothing secret leaves the vault while the window is locked, and the audit log window goes.
    if (auto* lock = qobject_cast<AppLockService*>(m_mainWindow.appLock())) {
        m_vault->setLocked(lock->isLocked());
        connect(lock, &AppLockService::isLockedChanged, m_vault.get(), [this, lock] {
            m_vault->setLocked(lock->isLocked());
            if (lock->isLocked()) {
                m_auditLogWindow->closeWindow();
                if (m_clipboardImport)
                    m_clipboardImport->closePanel();
            }
        });
    }
    m_mainWindow.setVault(m_vault.get());
    prepareAccessCenter();
    prepareWorkspaceCenter();
    prepareSettingsWindow();
}

void AuthenticatorApp::prepareAccessCenter()
{
    m_accessCenter = makeAccessCenter(
        m_paths, m_keychain, std::make_shared<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead),
        VaultRepository::shared());
    m_mainWindow.setAccessCenter(m_accessCenter.get());
}

void AuthenticatorApp::prepareWorkspaceCenter()
{
    m_workspaceCenter = makeWorkspaceCenter(
        m_paths, std::make_shared<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead),
        VaultRepository::shared(), InstallTree::commandLineToolPath(m_installRoot));
    m_workspaceWizards = std::make_unique<WorkspaceWizardsPresenter>(
        *m_workspaceCenter, VaultRepository::shared(),
        WorkspaceCommandContext::fromSystem(InstallTree::commandLineToolPath(m_installRoot)));
    m_mainWindow.setWorkspaceCenter(m_workspaceCenter.get());
    m_mainWindow.setWorkspaceWizards(m_workspaceWizards->wizards());
}

void AuthenticatorApp::askOwnerForSettingsChange(const QString& reason, std::function<void(bool approved)> done)
{
    if (!m_settingsOwnerCheck) {
        done(false);
        return;
    }
    m_settingsOwnerCheck->authenticate(reason, QStringLiteral("this change to Kestrow's settings"), QUuid::createUuid(),
                                       [done = std::move(done)](BiometricAuthenticationResult result) {
                                           done(result == BiometricAuthenticationResult::approved);
                                       });
}

// A file of secrets without a password leaves only with the device owner's word, even unlocked.
void AuthenticatorApp::askOwnerForPlainExport(const QString& reason, std::function<void(bool approved)> done)
{
    if (!m_settingsOwnerCheck) {
        done(false);
        return;
    }
    m_settingsOwnerCheck->authenticate(reason, QStringLiteral("an export of your secrets without a password"),
                                       QUuid::createUuid(),
                                       [done = std::move(done)](BiometricAuthenticationResult result) {
                                           done(result == BiometricAuthenticationResult::approved);
                                       });
}

SettingsServices AuthenticatorApp::settingsServices()
{
    SettingsServices services;
    services.authenticateOwner = [this](const QString& reason, SettingsServices::Done done) {
        askOwnerForSettingsChange(reason, std::move(done));
    };
    const QString home = QDir::homePath();
    const QString root = m_installRoot;
    addCLIInstallerServices(
        services, this,
        {home, root, {QString::fromLatin1(clilink::kSystemLinkPath)}, CLIInstaller::privilegedOnThisMachine(root)});
    const Paths paths = m_paths;
    const QString agentSocket = Paths::join(m_paths.kestrowDir(), QStringLiteral("agent.sock"));
    services.sshAgentIsEnabled = [this] {
        return m_settings->boolValue(QString::fromLatin1(SSHAgentRegistration::kEnabledKey));
    };
    services.sshAgentAnswers = [agentSocket] { return sshAgentAnswers(agentSocket); };
    services.setSSHAgentEnabled = [this, paths, root, agentSocket](bool enabled, SettingsServices::Done done) {
        offMainThread<bool>(
            this,
            [paths, root, enabled, agentSocket] {
                withRegistration(paths, root, [enabled](RegistrationContext& context) {
                    context.settings.setValue(QString::fromLatin1(SSHAgentRegistration::kEnabledKey), enabled);
                    context.settings.sync();
                    SSHAgentRegistration agent(context);
                    if (enabled)
                        agent.install();
                    else
                        agent.uninstall();
                });
                return sshAgentAnswers(agentSocket);
            },
            std::move(done));
    };
    services.repairSSHAgent = [this, paths, root](SettingsServices::Done done) {
        offMainThread<bool>(
            this,
            [paths, root] {
                bool repaired = false;
                withRegistration(paths, root, [&](RegistrationContext& context) {
                    repaired = SSHAgentRegistration(context).reinstall();
                });
                return repaired;
            },
            std::move(done));
    };
    services.sshKeyCount = [] { return int(VaultRepository::shared().sshKeys().size()); };
    services.openAuditLog = [this] { m_auditLogWindow->present(std::nullopt); };
    // The guide lives in the main window: it comes forward with the guide in it.
    services.openSetupRepair = [this] {
        if (!m_firstRunSetup)
            return;
        m_firstRunSetup->presentRepair();
        showMainWindow();
    };
    return services;
}

// The window's own remote approval service for its pairing section, apart from the bridge
// host's; the two meet through the keychain, the settings and the records.
void AuthenticatorApp::prepareRemoteApproval()
{
    auto settings = std::make_shared<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    const RemoteApprovalComposition remote = RemoteApprovalComposition::makeMac(m_keychain, settings);
    try {
        remote.identity->migrateLegacyItems();
    } catch (...) {
        // An item that cannot be moved stays where it is; pairing anew still works.
    }
    auto authenticator =
        std::shared_ptr<BiometricAuthenticating>(std::make_shared<PamBiometricAuthenticator>([] { return true; }));
    m_remoteApprovalAccount = std::make_unique<RemoteApprovalAccountViewModel>(settings, remote.password);
    m_remoteApproval = std::make_unique<RemoteApprovalViewModel>(
        remote.service, std::make_shared<LocalRemotePairingAuthorizer>(authenticator), remote.accountConfigured,
        RemoteApprovalProtocol::defaultNowMilliseconds, steadyRemoteApprovalDelay(),
        [service = remote.service](std::function<void(bool)> answer) {
            service->checkStuckRevocation(std::move(answer));
        });
    m_remoteApproval->setAccount(m_remoteApprovalAccount.get());
}

void AuthenticatorApp::prepareSettingsWindow()
{
    m_settingsOwnerCheck = std::make_unique<PamBiometricAuthenticator>([] { return true; });
    prepareRemoteApproval();
    SettingsWindowPresenter::Parts parts{
        *m_settings, [this] { return settingsServices(); }, {}, &m_updates.viewModel(), m_mainWindow.appLock()};
    parts.remoteApproval = m_remoteApproval.get();
    parts.dataTab = [this] {
        auto tab =
            std::make_unique<settings::SettingsDataTabModel>(m_accountRepository.get(), &VaultRepository::shared());
        tab->setOwnerCheck([this](const QString& reason, std::function<void(bool)> done) {
            m_settingsOwnerCheck->authenticate(reason, QStringLiteral("erasing every account and vault item"),
                                               QUuid::createUuid(),
                                               [done = std::move(done)](BiometricAuthenticationResult result) {
                                                   done(result == BiometricAuthenticationResult::approved);
                                               });
        });
        tab->setExportOwnerCheck([this](const QString& reason, std::function<void(bool)> done) {
            askOwnerForPlainExport(reason, std::move(done));
        });
        return tab;
    };
    parts.beside = [this]() -> QWindow* { return m_mainWindowView.get(); };
    m_settingsWindow = std::make_unique<SettingsWindowPresenter>(*m_engine, std::move(parts));
    // The status icon comes and goes with its switch at once, not at the next start.
    connect(m_settingsWindow.get(), &SettingsWindowPresenter::settingsChanged, this, [this] {
        if (m_statusItem)
            m_statusItem->follow(*m_settings);
    });
    connect(&m_mainWindow, &MainWindowViewModel::settingsRequested, this, [this] { m_settingsWindow->present(); });
    connect(&m_mainWindow, &MainWindowViewModel::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void AuthenticatorApp::prepareAccounts()
{
    auto defaults = std::make_shared<SettingsStore>(m_paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(defaults);
    auto secrets = std::make_shared<AccountKeychainStore>(m_keychain, policy);
    m_accountRepository = std::make_unique<AccountRepository>(AccountRepository::Collaborators{
        secrets, std::make_shared<AccountMetadataStore>(secrets), {}, nullptr, nullptr});
    auto list = std::make_unique<accounts::AccountListViewModel>(
        *m_accountRepository,
        accounts::AccountListViewModel::Environment{
            defaults, std::make_shared<SystemICloudIdentitySource>(), nullptr, std::chrono::milliseconds(500), {}});
    m_accounts = std::make_unique<accounts::AccountBrowserViewModel>(std::move(list),
                                                                     KeychainSyncSettings::isEnabled(*defaults));
    m_mainWindow.setAccounts(m_accounts.get());
}

void AuthenticatorApp::showMainWindow()
{
    if (!m_engine) {
        return;
    }
    if (!m_mainWindowView) {
        if (!m_vault) {
            prepareVault();
        }
        m_mainWindowView = createMainWindow(*m_engine, m_mainWindow);
        if (m_mainWindowView)
            reportFramesOnStderr(m_mainWindowView.get());
        // Each new main window folds stray backup manifests once, after it is up.
        if (m_mainWindowView) {
            StartupMigrations::scheduleBackupNoteMerge(
                m_mainWindowView.get(),
                [this]() -> VaultRepository& { return m_runtime ? m_runtime->vault() : VaultRepository::shared(); },
                [] { return QDateTime::currentDateTimeUtc(); }, [this] { m_idleRelease.noteActivity(); });
        }
        // A window that comes up decides whether the first-run guide is needed.
        if (m_firstRunSetup) {
            m_firstRunSetup->presentIfNeeded();
        }
    }
    if (QQuickWindow* window = m_mainWindowView.get()) {
        m_chrome.configureIfNeeded(window, WindowChromeConfigurator::kMainWindowMinimumSize);
        if (m_lockWiring)
            m_lockWiring->watchMainWindow(window);
        window->show();
        window->raise();
        window->requestActivate();
    }
}

} // namespace kestrow
