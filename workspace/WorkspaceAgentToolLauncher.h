#pragma once

#include "workspace/WorkspaceAgenticToolPreference.h"
#include "workspace/WorkspaceTerminalLauncher.h"
#include "workspace/WorkspaceTerminalPreference.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow {

// What a launch of an AI coding tool came to.
struct AgentToolLaunchOutcome {
    enum class Kind {
        opened,             // the editor started on the folder
        openedInTerminal,   // the terminal runs the tool's launch command
        copied,             // the command was copied without trying anything
        copiedAfterFailure, // nothing could be started; the command is on the clipboard
        cliMissing,         // no trusted tool, so no guarded launch command; nothing was started
    };
    Kind kind = Kind::opened;
    WorkspaceAgenticToolPreference tool = WorkspaceAgenticToolPreference::claudeCode;
    // openedInTerminal: the terminal; copiedAfterFailure: the preferred one that failed, if the
    // user named one.
    std::optional<WorkspaceTerminalPreference> terminal;
    QString command; // copied, copiedAfterFailure
    // opened: the editor handed the folder to a window already running, which keeps the
    // environment it was started with, so the agent markers do not reach it.
    bool handedToRunningInstance = false;

    bool operator==(const AgentToolLaunchOutcome&) const = default;
};

// "Opened <tool>." (with " (an open <tool> window keeps its own environment)" before the full
// stop when handed to a running instance), "Opened <tool> in <terminal>.", "Copied <tool> launch
// command.", the two "Could not open ..." texts, and the missing tool's text.
QString agentToolLaunchStatusMessage(const AgentToolLaunchOutcome& outcome);

// Starts AI coding tools on a workspace: editors by their own executable, terminal tools through
// the terminal launcher. Main thread; each completion exactly once, after the call returns.
class WorkspaceAgentToolLauncher final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const AgentToolLaunchOutcome&)>;

    explicit WorkspaceAgentToolLauncher(WorkspaceTerminalLauncher& terminals, QObject* parent = nullptr);
    ~WorkspaceAgentToolLauncher() override;

    // Editors: openAgentToolApp; terminal tools: runCommandInTerminalApp with the preferred
    // terminal, or autoCandidates for auto; copyCommandOnly copies.
    void launch(WorkspaceAgenticToolPreference tool, const QString& rootPath, WorkspaceTerminalPreference terminal,
                Completion completion);

    void openAgentToolApp(WorkspaceAgenticToolPreference tool, const QString& rootPath, Completion completion);
    void runCommandInTerminalApp(WorkspaceAgenticToolPreference tool, const QString& rootPath,
                                 const QList<WorkspaceTerminalPreference>& candidates,
                                 WorkspaceTerminalPreference preference, Completion completion);
    void copyAgentToolLaunchCommand(WorkspaceAgenticToolPreference tool, const QString& rootPath,
                                    Completion completion);

private:
    void copyAndReport(const AgentToolLaunchOutcome& outcome, const Completion& completion);

    WorkspaceTerminalLauncher& m_terminals;
};

} // namespace kestrow
