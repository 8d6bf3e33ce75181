#pragma once

#include "workspace/WorkspaceClipboard.h"
#include "workspace/WorkspaceCommandContext.h"
#include "workspace/WorkspaceTerminalPreference.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrow {

// What opening a guarded terminal came to.
struct GuardedTerminalOpenOutcome {
    enum class Kind {
        opened,        // the terminal runs the guard line
        copiedCommand, // nothing could run it; the line is on the clipboard
        cliMissing,    // no trusted tool, so there is no guard line to run; nothing was started
    };
    Kind kind = Kind::opened;
    // opened: the terminal that opened; copiedCommand: the preferred terminal that failed, none
    // when auto tried them all or the user asked for a copy.
    std::optional<WorkspaceTerminalPreference> terminal;
    QString command; // the guard line (opened and copiedCommand)

    bool operator==(const GuardedTerminalOpenOutcome&) const = default;
};

struct WorkspaceFolderOpenOutcome {
    enum class Kind { opened, copiedCommand };
    Kind kind = Kind::opened;
    std::optional<WorkspaceTerminalPreference> terminal; // opened
    QString command;                                     // copiedCommand: the fallback command

    bool operator==(const WorkspaceFolderOpenOutcome&) const = default;
};

// cd '<root>' && __kestrow_guard_env="$('<tool>' workspace guard --print-env)" &&
// eval "$__kestrow_guard_env" && unset __kestrow_guard_env  (one line; '\'' for a quote inside)
QString guardedShellPrefix(const QString& rootPath, const QString& toolPath);

// "Opened <terminal>." / "Copied workspace folder command."
QString workspaceFolderOpenMessage(const WorkspaceFolderOpenOutcome& outcome);
// "Opened guarded <terminal>." / "Copied guarded terminal setup command." / "Could not open
// guarded terminal in <terminal>. Paste the copied command into a terminal, or choose another
// terminal from Open > Guarded terminal." / the missing tool's text.
QString guardedTerminalOpenMessage(const GuardedTerminalOpenOutcome& outcome);
// The message and " Selected environment: <name>." when the trimmed name is not empty.
QString appendSelectedEnvironmentNote(const QString& message, const std::optional<QString>& environmentName);

// The argument vector that starts `terminal` in `directory`, running `shellCommand` in the
// user's login shell (`<shell> -lc '<command>; exec <shell> -l'` as separate words) when one is
// given, else only a shell in the directory. Never one shell string made of outside text: the
// command is one word of the vector. Empty for auto and copyCommandOnly.
QStringList terminalLaunchArguments(WorkspaceTerminalPreference terminal, const QString& program,
                                    const QString& directory, const std::optional<QString>& shellCommand,
                                    const QString& loginShell);

// The user's login shell: $SHELL when /etc/shells lists it, else /bin/bash.
QString workspaceLoginShell(const QProcessEnvironment& environment);

// Starts terminal emulators for workspaces. Lives on the main thread; every completion is called
// there, exactly once, after the call returns.
class WorkspaceTerminalLauncher final : public QObject {
    Q_OBJECT

public:
    using TerminalCompletion = std::function<void(std::optional<WorkspaceTerminalPreference> opened)>;

    WorkspaceTerminalLauncher(WorkspaceCommandContext context, WorkspaceClipboard& clipboard,
                              QObject* parent = nullptr);
    ~WorkspaceTerminalLauncher() override;

    // A terminal in the root running the guard line with the checked tool. Candidates: the
    // preferred terminal alone, or autoCandidates for auto; copyCommandOnly copies at once.
    void openGuardedTerminalReporting(const QString& rootPath, WorkspaceTerminalPreference preference,
                                      std::function<void(const GuardedTerminalOpenOutcome&)> completion);
    // The same without a report (a failure still copies the line).
    void openGuardedTerminal(const QString& rootPath, WorkspaceTerminalPreference preference)
    {
        openGuardedTerminalReporting(rootPath, preference, [](const GuardedTerminalOpenOutcome&) {});
    }
    // A plain shell in the folder in the first candidate that starts; none: the fallback command
    // is copied.
    void openWorkspaceFolderInTerminalReporting(const QString& folderPath,
                                                const QList<WorkspaceTerminalPreference>& candidates,
                                                const QString& fallbackCommand,
                                                std::function<void(const WorkspaceFolderOpenOutcome&)> completion);
    void openWorkspaceFolderInTerminal(const QString& folderPath, const QList<WorkspaceTerminalPreference>& candidates,
                                       const QString& fallbackCommand)
    {
        openWorkspaceFolderInTerminalReporting(folderPath, candidates, fallbackCommand,
                                               [](const WorkspaceFolderOpenOutcome&) {});
    }
    // The command in the first candidate that starts; the completion names it, or none.
    void runCommandInTerminal(const QList<WorkspaceTerminalPreference>& candidates, const QString& directory,
                              const QString& command, TerminalCompletion completion);

    void copyToClipboard(const QString& text) { m_clipboard.setText(text); }
    const WorkspaceCommandContext& context() const { return m_context; }

private:
    void tryCandidates(QList<WorkspaceTerminalPreference> candidates, QString directory, std::optional<QString> command,
                       TerminalCompletion completion);

    WorkspaceCommandContext m_context;
    WorkspaceClipboard& m_clipboard;
};

} // namespace kestrow
