#pragma once

#include "bridge/AgentJITGrant.h"
#include "workspace/WorkspaceCenterSummary.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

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

// The vault's side of a refresh: its folders and the reference index, each none when it could
// not be read.
struct WorkspaceCenterVaultInputs {
    std::optional<QStringList> folders;
    std::optional<WorkspaceVaultReferenceIndex> index;
};

// A terminal or agent tool launch for one workspace folder.
struct WorkspaceLaunchRequest {
    enum class Kind { terminal, agentTool, copyAgentToolCommand };
    Kind kind = Kind::terminal;
    QString rootPath;
    QString terminal;  // a terminal choice's raw value
    QString agentTool; // an agent tool choice's raw value
    bool guarded = false;
    bool operator==(const WorkspaceLaunchRequest&) const = default;
};

// What the Workspace Center acts through; the application binds them to the grant store, the
// vault, the settings and the workspace runner and launchers.
struct WorkspaceCenterServices {
    using OutputHandler = std::function<void(const QString& chunk)>;
    using ExitHandler = std::function<void(int status)>;

    // The grants, with those of closed terminal sessions revoked; throws the store's error.
    // Called on a worker thread.
    std::function<QList<AgentJITGrant>(const QDateTime& now)> loadGrants;
    // Called on the GUI thread when a refresh reads the vault again.
    std::function<WorkspaceCenterVaultInputs()> loadVaultInputs;
    std::shared_ptr<SettingsStore> defaults;
    // The known-roots file kept in step with the settings key; none in tests.
    std::shared_ptr<const WorkspaceKnownRootsStore> knownRootsStore;
    QString environmentSelectionPath;
    WorkspaceSummaryCache* cache = nullptr; // none: the process-wide cache
    // Starts `kestrow workspace <arguments>` in the root on a terminal; the handlers run on the
    // GUI thread. Throws (an Error's message is shown) when it cannot start.
    std::function<std::unique_ptr<WorkspaceConsoleProcess>(const QString& root, const QStringList& arguments,
                                                           OutputHandler output, ExitHandler exit)>
        startCommand;
    // One run with its output captured, for the delete confirmation's dry run; `done` on the GUI
    // thread.
    std::function<void(const QString& root, const QStringList& arguments,
                       std::function<void(int status, const QString& output)> done)>
        runCaptured;
    // Opens the terminal or tool; `done` gets the status line on the GUI thread.
    std::function<void(const WorkspaceLaunchRequest& request, std::function<void(const QString& status)> done)> launch;
    // Every item of the vault folder, secrets included, in the vault export format; throws (an
    // Error's message is shown) when an item cannot be read.
    std::function<QByteArray(const QString& folder)> exportWorkspaceFolder;
    std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc;
};

} // namespace kestrow
