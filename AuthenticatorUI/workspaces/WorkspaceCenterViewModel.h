#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceRowListModel.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/WorkspaceAgenticStatus.h"
#include "workspace/WorkspaceCenterSummary.h"
#include "workspace/WorkspaceResetPreviewSummary.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class SettingsStore;
class WorkspaceKnownRootsStore;
class WorkspaceSummaryCache;

// One console run of the installed tool as the section drives it: a process on a pseudo-terminal
// whose output and exit the starter reports on the GUI thread.
class WorkspaceConsoleProcess {
public:
    virtual ~WorkspaceConsoleProcess() = default;
    virtual bool isRunning() const = 0;
    // Ends the run's process group; its exit is still reported.
    virtual void terminate() = 0;
    // The text and a line feed, written to the terminal.
    virtual void sendLine(const QString& line) = 0;
    // Whether the terminal echoes what is typed; off while the program reads a password.
    virtual bool echoEnabled() const = 0;
};

// The Workspace Center section: the list of pinned and recent workspaces, each row's controls
// and details, the launch and More-actions menus, the defaults, the delete confirmation and each
// workspace's console. Every rule and text lives here; the QML lays it out.
//
// A refresh reads the grants and the workspaces' files on a worker thread, one at a time:
// requests made meanwhile fold into one follow-up, and the 5-second timer's ticks are dropped.
class WorkspaceCenterViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application for its Workspace section")

    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY messagesChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY messagesChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows as a list model that redraws only the rows that changed.
    Q_PROPERTY(QObject* rowModel READ rowModel CONSTANT)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY rowsChanged)
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY rowsChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY rowsChanged)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY rowsChanged)
    Q_PROPERTY(bool showsSelectedFolderCard READ showsSelectedFolderCard NOTIFY rowsChanged)
    Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath NOTIFY rowsChanged)
    // The launch menu of the selected folder's card, when it is open.
    Q_PROPERTY(bool selectedFolderMenuOpen READ selectedFolderMenuOpen NOTIFY menusChanged)
    Q_PROPERTY(QVariantList terminalChoices READ terminalChoiceRows NOTIFY defaultsChanged)
    Q_PROPERTY(QVariantList defaultTerminalChoices READ defaultTerminalChoiceRows NOTIFY defaultsChanged)
    Q_PROPERTY(QVariantList agentToolChoices READ agentToolChoiceRows NOTIFY defaultsChanged)
    Q_PROPERTY(QString defaultsAccessibleValue READ defaultsAccessibleValue NOTIFY defaultsChanged)
    Q_PROPERTY(QString openMenuAccessibleValue READ openMenuAccessibleValue NOTIFY defaultsChanged)
    Q_PROPERTY(QString defaultAgentToolTitle READ defaultAgentToolTitle NOTIFY defaultsChanged)
    Q_PROPERTY(bool defaultsMenuOpen READ defaultsMenuOpen WRITE setDefaultsMenuOpen NOTIFY menusChanged)
    Q_PROPERTY(
        bool terminalOptionsExpanded READ terminalOptionsExpanded WRITE setTerminalOptionsExpanded NOTIFY menusChanged)
    Q_PROPERTY(bool agentToolsExpanded READ agentToolsExpanded WRITE setAgentToolsExpanded NOTIFY menusChanged)
    Q_PROPERTY(bool copyLaunchCommandsExpanded READ copyLaunchCommandsExpanded WRITE setCopyLaunchCommandsExpanded
                   NOTIFY menusChanged)
    // The delete confirmation, open while a workspace waits for it.
    Q_PROPERTY(bool deleteDialogOpen READ deleteDialogOpen NOTIFY deletionChanged)
    Q_PROPERTY(QString deleteDialogMessage READ deleteDialogMessage NOTIFY deletionChanged)
    Q_PROPERTY(QVariant deleteRestoreWarning READ deleteRestoreWarning NOTIFY deletionChanged)
    Q_PROPERTY(bool deletePreviewLoading READ deletePreviewLoading NOTIFY deletionChanged)
    // The encrypted bundle's export sheet while one is prepared, and why the last one was not.
    Q_PROPERTY(QObject* shareSheet READ shareSheet NOTIFY shareChanged)
    Q_PROPERTY(QString shareError READ shareError NOTIFY shareChanged)

public:
    static constexpr int kRefreshIntervalMs = 5000;
    static constexpr int kFlushDelayMs = 80;
    // The console keeps at most this much of a run's output, its newest part.
    static constexpr qsizetype kConsoleOutputLimit = 1024 * 1024;
    // How long a reset waits for the console's earlier process to end.
    static constexpr int kResetWaitMs = 5000;

    enum class SetupMode { initWorkspace, update };
    Q_ENUM(SetupMode)

    // The vault's side of a refresh: its folders and the reference index, each none when it
    // could not be read.
    struct VaultInputs {
        std::optional<QStringList> folders;
        std::optional<WorkspaceVaultReferenceIndex> index;
    };

    // A terminal or agent tool launch for one workspace folder.
    struct LaunchRequest {
        enum class Kind { terminal, agentTool, copyAgentToolCommand };
        Kind kind = Kind::terminal;
        QString rootPath;
        QString terminal;  // a terminal choice's raw value
        QString agentTool; // an agent tool choice's raw value
        bool guarded = false;
        bool operator==(const LaunchRequest&) const = default;
    };

    using OutputHandler = std::function<void(const QString& chunk)>;
    using ExitHandler = std::function<void(int status)>;

    // What the section acts through; the application binds them to the grant store, the vault,
    // the settings and the workspace runner and launchers.
    struct Services {
        // The grants, with those of closed terminal sessions revoked; throws the store's error.
        // Called on a worker thread.
        std::function<QList<AgentJITGrant>(const QDateTime& now)> loadGrants;
        // Called on the GUI thread when a refresh reads the vault again.
        std::function<VaultInputs()> loadVaultInputs;
        std::shared_ptr<SettingsStore> defaults;
        // The known-roots file kept in step with the settings key; none in tests.
        std::shared_ptr<const WorkspaceKnownRootsStore> knownRootsStore;
        QString environmentSelectionPath;
        WorkspaceSummaryCache* cache = nullptr; // none: the process-wide cache
        // Starts `kestrow workspace <arguments>` in the root on a terminal; the handlers run on
        // the GUI thread. Throws (an Error's message is shown) when it cannot start.
        std::function<std::unique_ptr<WorkspaceConsoleProcess>(const QString& root, const QStringList& arguments,
                                                               OutputHandler output, ExitHandler exit)>
            startCommand;
        // One run with its output captured, for the delete confirmation's dry run; `done` on the
        // GUI thread.
        std::function<void(const QString& root, const QStringList& arguments,
                           std::function<void(int status, const QString& output)> done)>
            runCaptured;
        // Opens the terminal or tool; `done` gets the status line on the GUI thread.
        std::function<void(const LaunchRequest& request, std::function<void(const QString& status)> done)> launch;
        // Every item of the vault folder, secrets included, in the vault export format; throws
        // (an Error's message is shown) when an item cannot be read.
        std::function<QByteArray(const QString& folder)> exportWorkspaceFolder;
        std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc;
    };

    explicit WorkspaceCenterViewModel(Services services, QObject* parent = nullptr);
    ~WorkspaceCenterViewModel() override;

    // Shown: the timer runs and the section refreshes at once. Hidden: the timer stops.
    bool active() const { return m_active; }
    void setActive(bool active);
    bool refreshing() const { return m_refreshing; }
    QString statusMessage() const { return m_statusMessage.value_or(QString()); }
    QString loadError() const { return m_loadError.value_or(QString()); }

    QVariantList rows() const;
    QObject* rowModel() { return &m_rowModel; }
    const WorkspaceRowListModel& rowList() const { return m_rowModel; }
    int totalCount() const;
    bool showsFooter() const;
    QString footerText() const;
    bool showsEmptyState() const;
    bool showsSelectedFolderCard() const;
    QString selectedFolderPath() const;
    bool selectedFolderMenuOpen() const;

    QVariantList terminalChoiceRows() const;
    QVariantList defaultTerminalChoiceRows() const;
    QVariantList agentToolChoiceRows() const;
    QString defaultsAccessibleValue() const;
    QString openMenuAccessibleValue() const;
    QString defaultAgentToolTitle() const;
    QString defaultTerminal() const;
    QString defaultAgentTool() const;
    bool defaultsMenuOpen() const { return m_defaultsMenuOpen; }
    void setDefaultsMenuOpen(bool open);
    bool terminalOptionsExpanded() const { return m_terminalOptionsExpanded; }
    void setTerminalOptionsExpanded(bool expanded);
    bool agentToolsExpanded() const { return m_agentToolsExpanded; }
    void setAgentToolsExpanded(bool expanded);
    bool copyLaunchCommandsExpanded() const { return m_copyLaunchCommandsExpanded; }
    void setCopyLaunchCommandsExpanded(bool expanded);

    bool deleteDialogOpen() const { return m_pendingDeletion.has_value(); }
    QString deleteDialogMessage() const;
    QVariant deleteRestoreWarning() const;
    bool deletePreviewLoading() const { return m_deletePreviewLoading; }
    QObject* shareSheet() const { return m_shareSheet; }
    QString shareError() const { return m_shareError; }

    Q_INVOKABLE void refresh(bool reloadVaultInputs);
    Q_INVOKABLE void vaultChanged() { refresh(true); }
    void timerTick();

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
    Q_INVOKABLE void clearShareError();
    Q_INVOKABLE void saveWorkspaceGuardAutoTabs(const QString& rootPath, bool enabled);

    Q_INVOKABLE void showMoreWorkspaces();
    Q_INVOKABLE void showAllWorkspaces();
    // Paging of one expanded row's effective environment, given the number of entries it lists.
    // The count is kept per workspace for as long as the section lives.
    Q_INVOKABLE void showMoreEnvironmentEntries(const QString& rootPath, int total);
    Q_INVOKABLE void showAllEnvironmentEntries(const QString& rootPath, int total);
    int visibleEnvironmentEntryCount(const QString& rootPath) const;

    // The console of one workspace.
    void runWorkspaceCommand(const QString& title, const QString& rootPath, const QStringList& arguments);
    // Runs `then` once the root's console process has ended, or after kResetWaitMs at most.
    void afterConsoleEnds(const QString& rootPath, std::function<void()> then);
    Q_INVOKABLE void setConsoleInput(const QString& rootPath, const QString& text);
    Q_INVOKABLE void sendConsoleInput(const QString& rootPath);
    Q_INVOKABLE void stopConsole(const QString& rootPath);
    Q_INVOKABLE void clearConsole(const QString& rootPath);
    bool isWorkspaceCommandRunning(const QString& rootPath) const;
    // What a wizard reports: its outcome in the status line, and the workspace it set up or reset
    // selected (its summary read again by the next refresh).
    void showStatusMessage(const QString& message) { setStatus(message); }
    void selectWorkspaceRoot(const QString& rootPath);

    // For tests: the state as loaded and the order shown.
    QList<WorkspaceCenterSummary> displayedWorkspaceSummaries() const;
    std::optional<QString> selectedWorkspaceRootPath() const;
    QString consoleOutput(const QString& rootPath) const;
    QString expandedRootPath() const { return m_expandedRoot.value_or(QString()); }

    static QString sessionKey(const QString& rootPath);

signals:
    void activeChanged();
    void refreshingChanged();
    void messagesChanged();
    void rowsChanged();
    void menusChanged();
    void defaultsChanged();
    void deletionChanged();
    void shareChanged();
    // The view opens a folder dialog; `vaultFolder` names the synced folder a link is for.
    void folderRequested(const QString& vaultFolder);
    // The wizards' entry points, each for one workspace root.
    void workspaceSetupRequested(const QString& rootPath, kestrow::WorkspaceCenterViewModel::SetupMode mode);
    void workspaceSyncRequested(const QString& rootPath, const QString& vaultFolder);
    void workspaceResetRequested(const QString& rootPath);
    // One refresh was applied (or failed); for tests and the gallery.
    void refreshFinished();

private:
    struct Session {
        QUuid id;
        QString rootPath;
        QString title;
        QStringList arguments;
        QString output;
        bool truncated = false;
        bool isRunning = true;
        std::optional<int> exitCode;
        QString input;
        bool echoEnabled = true;
    };
    struct Snapshot {
        QList<AgentJITGrant> grants;
        QList<WorkspaceCenterSummary> summaries;
        QHash<QString, WorkspaceAgenticStatus> statuses;
        std::optional<QString> selectedRootPath;
        std::optional<WorkspaceCenterSummary> selectedSummary;
    };
    struct Outcome {
        std::optional<Snapshot> snapshot;
        QString error;
    };

    void startRefresh(bool reloadVaultInputs);
    void finishRefresh(const Outcome& outcome, const QStringList& knownRoots);
    void setStatus(std::optional<QString> status);
    void setLoadError(std::optional<QString> error);
    std::optional<WorkspaceCenterSummary> summaryFor(const QString& rootPath) const;
    QStringList pinnedRoots() const;
    void setPinnedRoots(const QString& json);
    QVariantMap rowFor(const WorkspaceCenterSummary& summary) const;
    QVariantMap consoleFor(const QString& rootPath) const;
    QVariantMap environmentCardFor(const WorkspaceCenterSummary& summary) const;
    WorkspaceAgenticStatus agenticStatusFor(const QString& rootPath) const;
    bool workspaceGuardAutoTabsEnabled(const WorkspaceCenterSummary& summary) const;
    WorkspaceCenterSummary::Context summaryContext() const;
    void launch(LaunchRequest request, const std::optional<QString>& environmentName);
    void appendOutput(const QString& key, const QString& chunk, const QUuid& id);
    void flushOutput(const QString& key, const QUuid& id);
    void finishCommand(const QString& key, int status, const QUuid& id);
    void removeDeletedWorkspace(const QString& rootPath);
    void closeMenus();

    Services m_services;
    WorkspaceRowListModel m_rowModel;
    QTimer m_timer;
    QThreadPool m_pool;
    bool m_active = false;
    bool m_refreshing = false;
    std::optional<bool> m_pendingRefreshVaultInputs;
    std::optional<VaultInputs> m_vaultInputs;

    QList<AgentJITGrant> m_grants;
    QList<WorkspaceCenterSummary> m_summaries;
    QHash<QString, WorkspaceAgenticStatus> m_statuses;
    QStringList m_recentRoots;
    std::optional<QString> m_selectedRoot;
    std::optional<WorkspaceCenterSummary> m_selectedSummary;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_loadError;
    QHash<QString, QString> m_linkErrors;
    std::optional<QString> m_expandedRoot;
    std::optional<QString> m_openMenuRoot;
    std::optional<QString> m_environmentMenuRoot;
    std::optional<QString> m_moreMenuRoot;
    bool m_terminalOptionsExpanded = false;
    bool m_agentToolsExpanded = false;
    bool m_copyLaunchCommandsExpanded = false;
    bool m_defaultsMenuOpen = false;
    int m_visibleCount = 10;
    QHash<QString, int> m_visibleEnvironmentCounts; // by root path; missing: one page
    // The vault folder a requested folder dialog links to; empty: a plain selection.
    std::optional<QString> m_folderRequest;

    QHash<QString, Session> m_sessions;
    QHash<QString, std::shared_ptr<WorkspaceConsoleProcess>> m_handles;
    QHash<QString, QString> m_pendingOutput;
    QHash<QString, QUuid> m_flushScheduled;

    std::optional<WorkspaceCenterSummary> m_pendingDeletion;
    std::optional<WorkspaceResetRestoreWarning> m_deleteWarning;
    bool m_deletePreviewLoading = false;
    QUuid m_deletePreviewId;
    QObject* m_shareSheet = nullptr;
    QString m_shareError;
};

} // namespace kestrow
