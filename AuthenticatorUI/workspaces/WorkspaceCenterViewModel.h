#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterConsoles.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterDefaults.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterDeletion.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterList.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterMenus.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterRefresh.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterServices.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterShare.h"
#include "AuthenticatorUI/workspaces/WorkspaceRowListModel.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kestrow {

// The Workspace Center section: the list of pinned and recent workspaces, each row's controls
// and details, the launch and More-actions menus, the defaults, the delete confirmation and each
// workspace's console; the QML lays it out. It is the composition of the section's parts and
// their one face to QML: the list (WorkspaceCenterList), its refresh (WorkspaceCenterRefresh), the
// rows (WorkspaceCenterRows), the menus and defaults, the consoles, the delete confirmation and the
// bundle, each holding its own state and rules; the actions here only sequence them.
class WorkspaceCenterViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application for its Workspace section")

    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows as a list model that redraws only the rows that changed.
    Q_PROPERTY(QObject* rowModel READ rowModel CONSTANT)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY totalCountChanged)
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY showsFooterChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerTextChanged)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY showsEmptyStateChanged)
    Q_PROPERTY(bool showsSelectedFolderCard READ showsSelectedFolderCard NOTIFY showsSelectedFolderCardChanged)
    Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath NOTIFY selectedFolderPathChanged)
    // The launch menu of the selected folder's card, when it is open.
    Q_PROPERTY(bool selectedFolderMenuOpen READ selectedFolderMenuOpen NOTIFY selectedFolderMenuOpenChanged)
    Q_PROPERTY(QVariantList terminalChoices READ terminalChoiceRows NOTIFY terminalChoicesChanged)
    Q_PROPERTY(QVariantList defaultTerminalChoices READ defaultTerminalChoiceRows NOTIFY defaultTerminalChoicesChanged)
    Q_PROPERTY(QVariantList agentToolChoices READ agentToolChoiceRows NOTIFY agentToolChoicesChanged)
    Q_PROPERTY(QString defaultsAccessibleValue READ defaultsAccessibleValue NOTIFY defaultsAccessibleValueChanged)
    Q_PROPERTY(QString openMenuAccessibleValue READ openMenuAccessibleValue NOTIFY openMenuAccessibleValueChanged)
    Q_PROPERTY(QString defaultAgentToolTitle READ defaultAgentToolTitle NOTIFY defaultAgentToolTitleChanged)
    Q_PROPERTY(bool defaultsMenuOpen READ defaultsMenuOpen WRITE setDefaultsMenuOpen NOTIFY defaultsMenuOpenChanged)
    Q_PROPERTY(bool terminalOptionsExpanded READ terminalOptionsExpanded WRITE setTerminalOptionsExpanded NOTIFY
                   terminalOptionsExpandedChanged)
    Q_PROPERTY(
        bool agentToolsExpanded READ agentToolsExpanded WRITE setAgentToolsExpanded NOTIFY agentToolsExpandedChanged)
    Q_PROPERTY(bool copyLaunchCommandsExpanded READ copyLaunchCommandsExpanded WRITE setCopyLaunchCommandsExpanded
                   NOTIFY copyLaunchCommandsExpandedChanged)
    // The delete confirmation, open while a workspace waits for it.
    Q_PROPERTY(bool deleteDialogOpen READ deleteDialogOpen NOTIFY deleteDialogOpenChanged)
    Q_PROPERTY(QString deleteDialogMessage READ deleteDialogMessage NOTIFY deleteDialogMessageChanged)
    Q_PROPERTY(QVariant deleteRestoreWarning READ deleteRestoreWarning NOTIFY deleteRestoreWarningChanged)
    Q_PROPERTY(bool deletePreviewLoading READ deletePreviewLoading NOTIFY deletePreviewLoadingChanged)
    // The encrypted bundle's export sheet while one is prepared, and why the last one was not.
    Q_PROPERTY(QObject* shareSheet READ shareSheet NOTIFY shareSheetChanged)
    Q_PROPERTY(QString shareError READ shareError NOTIFY shareErrorChanged)

public:
    static constexpr int kRefreshIntervalMs = WorkspaceCenterRefresh::kIntervalMs;
    static constexpr int kFlushDelayMs = WorkspaceCenterConsoles::kFlushDelayMs;
    // The console keeps at most this much of a run's output, its newest part.
    static constexpr qsizetype kConsoleOutputLimit = WorkspaceCenterConsoles::kOutputLimit;
    // How long a reset waits for the console's earlier process to end.
    static constexpr int kResetWaitMs = WorkspaceCenterConsoles::kEndWaitMs;

    enum class SetupMode { initWorkspace, update };
    Q_ENUM(SetupMode)

    using VaultInputs = WorkspaceCenterVaultInputs;
    using LaunchRequest = WorkspaceLaunchRequest;
    using OutputHandler = WorkspaceCenterServices::OutputHandler;
    using ExitHandler = WorkspaceCenterServices::ExitHandler;
    using Services = WorkspaceCenterServices;

    explicit WorkspaceCenterViewModel(Services services, QObject* parent = nullptr);
    ~WorkspaceCenterViewModel() override;

    // Shown: the timer runs and the section refreshes at once. Hidden: the timer stops.
    bool active() const { return m_active; }
    void setActive(bool active);
    bool refreshing() const { return m_refresh.refreshing(); }
    QString statusMessage() const { return m_statusMessage.value_or(QString()); }
    QString loadError() const { return m_loadError.value_or(QString()); }

    QVariantList rows() const;
    QObject* rowModel() { return &m_rowModel; }
    const WorkspaceRowListModel& rowList() const { return m_rowModel; }
    int totalCount() const { return m_list.totalCount(); }
    bool showsFooter() const { return m_list.showsFooter(); }
    QString footerText() const { return m_list.footerText(); }
    bool showsEmptyState() const { return m_list.showsEmptyState(); }
    bool showsSelectedFolderCard() const { return m_list.showsSelectedFolderCard(); }
    QString selectedFolderPath() const { return m_list.selectedRoot().value_or(QString()); }
    bool selectedFolderMenuOpen() const;

    QVariantList terminalChoiceRows() const { return m_defaults.terminalChoiceRows(); }
    QVariantList defaultTerminalChoiceRows() const { return m_defaults.defaultTerminalChoiceRows(); }
    QVariantList agentToolChoiceRows() const { return m_defaults.agentToolChoiceRows(); }
    QString defaultsAccessibleValue() const { return m_defaults.accessibleValue(); }
    QString openMenuAccessibleValue() const { return m_defaults.openMenuAccessibleValue(); }
    QString defaultAgentToolTitle() const { return m_defaults.agentToolTitle(); }
    QString defaultTerminal() const { return m_defaults.terminal(); }
    QString defaultAgentTool() const { return m_defaults.agentTool(); }
    bool defaultsMenuOpen() const { return m_menus.defaultsMenuOpen(); }
    void setDefaultsMenuOpen(bool open);
    bool terminalOptionsExpanded() const { return m_menus.terminalOptionsExpanded(); }
    void setTerminalOptionsExpanded(bool expanded);
    bool agentToolsExpanded() const { return m_menus.agentToolsExpanded(); }
    void setAgentToolsExpanded(bool expanded);
    bool copyLaunchCommandsExpanded() const { return m_menus.copyLaunchCommandsExpanded(); }
    void setCopyLaunchCommandsExpanded(bool expanded);

    bool deleteDialogOpen() const { return m_deletion.isOpen(); }
    QString deleteDialogMessage() const { return m_deletion.message(); }
    QVariant deleteRestoreWarning() const { return m_deletion.restoreWarning(); }
    bool deletePreviewLoading() const { return m_deletion.previewLoading(); }
    QObject* shareSheet() const { return m_share.sheet(); }
    QString shareError() const { return m_share.error(); }

    Q_INVOKABLE void refresh(bool reloadVaultInputs) { m_refresh.request(reloadVaultInputs); }
    Q_INVOKABLE void vaultChanged() { refresh(true); }
    void timerTick() { m_refresh.tick(); }

    // The header's "Create workspace": asks the view for a folder.
    Q_INVOKABLE void createWorkspace();
    // The folder the view's dialog returned (a file URL or a path) for the request it was opened
    // for; an empty URL is a cancelled dialog.
    Q_INVOKABLE void folderChosen(const QUrl& folder);
    void selectWorkspaceFolder(const QString& path);
    void linkWorkspaceFolder(const QString& vaultFolder, const QString& path);
    Q_INVOKABLE void linkWorkspaceProject(const QString& rootPath);

    Q_INVOKABLE void toggleExpansion(const QString& rootPath);
    Q_INVOKABLE void presentOpenMenu(const QString& rootPath);
    Q_INVOKABLE void presentEnvironmentMenu(const QString& rootPath);
    Q_INVOKABLE void presentMoreMenu(const QString& rootPath);
    // A popup closed by the user: its key is cleared only when it still names that root.
    Q_INVOKABLE void dismissOpenMenu(const QString& rootPath);
    Q_INVOKABLE void dismissEnvironmentMenu(const QString& rootPath);
    Q_INVOKABLE void dismissMoreMenu(const QString& rootPath);

    // An empty name returns the workspace to its default environment.
    Q_INVOKABLE void activateEnvironment(const QString& rootPath, const QString& name);
    Q_INVOKABLE void launchTerminal(const QString& rootPath, const QString& terminal);
    Q_INVOKABLE void launchDefaultTerminal(const QString& rootPath) { launchTerminal(rootPath, defaultTerminal()); }
    Q_INVOKABLE void launchAgentTool(const QString& rootPath, const QString& tool);
    Q_INVOKABLE void launchDefaultAgentTool(const QString& rootPath) { launchAgentTool(rootPath, defaultAgentTool()); }
    Q_INVOKABLE void copyLaunchCommand(const QString& rootPath, const QString& tool);
    Q_INVOKABLE void setDefaultTerminal(const QString& raw);
    Q_INVOKABLE void setDefaultAgentTool(const QString& raw);

    // More actions.
    Q_INVOKABLE void viewStatus(const QString& rootPath);
    Q_INVOKABLE void setUpWorkspace(const QString& rootPath);
    Q_INVOKABLE void syncWorkspace(const QString& rootPath);
    Q_INVOKABLE void resetWorkspace(const QString& rootPath);
    Q_INVOKABLE void requestDeletion(const QString& rootPath);
    Q_INVOKABLE void confirmWorkspaceDeletion();
    Q_INVOKABLE void cancelDeletion();
    Q_INVOKABLE void toggleWorkspacePin(const QString& rootPath);
    // Prepares the workspace's vault folder as a sealed bundle: the export sheet, which writes it
    // only under a password, or the reason it cannot be shared.
    Q_INVOKABLE void shareWorkspaceBundle(const QString& rootPath);
    Q_INVOKABLE void clearShareError() { m_share.clearError(); }
    Q_INVOKABLE void saveWorkspaceGuardAutoTabs(const QString& rootPath, bool enabled);

    Q_INVOKABLE void showMoreWorkspaces();
    Q_INVOKABLE void showAllWorkspaces();
    // Paging of one expanded row's effective environment, given the number of entries it lists.
    // The count is kept per workspace for as long as the section lives.
    Q_INVOKABLE void showMoreEnvironmentEntries(const QString& rootPath, int total);
    Q_INVOKABLE void showAllEnvironmentEntries(const QString& rootPath, int total);
    int visibleEnvironmentEntryCount(const QString& rootPath) const
    {
        return m_list.visibleEnvironmentEntryCount(rootPath);
    }

    // The console of one workspace.
    void runWorkspaceCommand(const QString& title, const QString& rootPath, const QStringList& arguments)
    {
        m_consoles.run(title, rootPath, arguments);
    }
    // Runs `then` once the root's console process has ended, or after kResetWaitMs at most.
    void afterConsoleEnds(const QString& rootPath, std::function<void()> then)
    {
        m_consoles.afterRunEnds(rootPath, std::move(then));
    }
    Q_INVOKABLE void setConsoleInput(const QString& rootPath, const QString& text)
    {
        m_consoles.setInput(rootPath, text);
    }
    Q_INVOKABLE void sendConsoleInput(const QString& rootPath) { m_consoles.sendInput(rootPath); }
    Q_INVOKABLE void stopConsole(const QString& rootPath) { m_consoles.stop(rootPath); }
    Q_INVOKABLE void clearConsole(const QString& rootPath) { m_consoles.clear(rootPath); }
    bool isWorkspaceCommandRunning(const QString& rootPath) const { return m_consoles.isRunning(rootPath); }
    // What a wizard reports: its outcome in the status line, and the workspace it set up or reset
    // selected (its summary read again by the next refresh).
    void showStatusMessage(const QString& message) { setStatus(message); }
    void selectWorkspaceRoot(const QString& rootPath);

    // For tests: the state as loaded and the order shown.
    QList<WorkspaceCenterSummary> displayedWorkspaceSummaries() const { return m_list.displayed(); }
    std::optional<QString> selectedWorkspaceRootPath() const { return m_list.selectedRootPath(); }
    QString consoleOutput(const QString& rootPath) const { return m_consoles.output(rootPath); }
    QString expandedRootPath() const { return m_menus.expandedRoot().value_or(QString()); }

    static QString sessionKey(const QString& rootPath) { return WorkspaceCenterConsoles::key(rootPath); }

signals:
    void activeChanged();
    void refreshingChanged();
    void statusMessageChanged();
    void loadErrorChanged();
    void rowsChanged();
    void totalCountChanged();
    void showsFooterChanged();
    void footerTextChanged();
    void showsEmptyStateChanged();
    void showsSelectedFolderCardChanged();
    void selectedFolderPathChanged();
    void selectedFolderMenuOpenChanged();
    void terminalChoicesChanged();
    void defaultTerminalChoicesChanged();
    void agentToolChoicesChanged();
    void defaultsAccessibleValueChanged();
    void openMenuAccessibleValueChanged();
    void defaultAgentToolTitleChanged();
    void defaultsMenuOpenChanged();
    void terminalOptionsExpandedChanged();
    void agentToolsExpandedChanged();
    void copyLaunchCommandsExpandedChanged();
    void deleteDialogOpenChanged();
    void deleteDialogMessageChanged();
    void deleteRestoreWarningChanged();
    void deletePreviewLoadingChanged();
    void shareSheetChanged();
    void shareErrorChanged();
    // The view opens a folder dialog; `vaultFolder` names the synced folder a link is for.
    void folderRequested(const QString& vaultFolder);
    // The wizards' entry points, each for one workspace root.
    void workspaceSetupRequested(const QString& rootPath, kestrow::WorkspaceCenterViewModel::SetupMode mode);
    void workspaceSyncRequested(const QString& rootPath, const QString& vaultFolder);
    void workspaceResetRequested(const QString& rootPath);
    // One refresh was applied (or failed); for tests and the gallery.
    void refreshFinished();

private:
    // What a change may have moved; tell() sends the signal of each property among them whose
    // value did move. The rows are told only when a change concerns them, so a text that follows
    // the clock ("5 minutes ago") does not make the list be redrawn on an unrelated change.
    enum Group : unsigned {
        MessagesGroup = 1,
        RowsGroup = 2,
        MenusGroup = 4,
        DefaultsGroup = 8,
        DeletionGroup = 16,
        ShareGroup = 32,
    };
    void tell(unsigned groups);
    void applyRefresh(const WorkspaceCenterRefresh::Outcome& outcome);
    void consoleRunFinished(const QString& rootPath, const QString& title, const QStringList& arguments, int status);
    void setStatus(std::optional<QString> status);
    void setLoadError(std::optional<QString> error);
    void launch(const LaunchRequest& request, const std::optional<QString>& environmentName);
    void removeDeletedWorkspace(const QString& rootPath);

    Services m_services;
    // The rows carry a console's typed reply, a secret while the program reads with echo off: the
    // row model holds the one copy and tells whether they moved, and rowsChanged is sent from that.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"rows"}};
    WorkspaceRowListModel m_rowModel;
    WorkspaceCenterList m_list;
    WorkspaceCenterMenus m_menus;
    WorkspaceCenterDefaults m_defaults;
    WorkspaceCenterDeletion m_deletion;
    WorkspaceCenterShare m_share;
    WorkspaceCenterConsoles m_consoles;
    // Last: a refresh still reading files ends before anything it reports to goes.
    WorkspaceCenterRefresh m_refresh;
    bool m_active = false;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_loadError;
    // The vault folder a requested folder dialog links to; empty: a plain selection.
    std::optional<QString> m_folderRequest;
};

} // namespace kestrow
