/*
 * Opens terminal emulators for a workspace, as a plain shell or running a command such as the
 * guard line, and puts a command on the clipboard when the guarded or folder request opens none.
 * Those requests meet in tryCandidates, which starts one emulator, waits for a LaunchWatch verdict
 * and moves to the next candidate on failure. The answer comes back as an optional terminal, which
 * the caller's lambda turns into an outcome, and the free functions turn outcomes into user text.
 * Results known at once are posted through a zero timer bound to the launcher, so they need a
 * running event loop to arrive.
 */
#include "workspace/WorkspaceTerminalLauncher.h"

#include "workspace/WorkspaceCommandRunnerError.h"
#include "workspace/WorkspaceGuardLine.h"
#include "workspace/internal/WorkspaceChildProcess.h"
#include "workspace/internal/WorkspaceLaunchWatch.h"

#include <QFile>
#include <QTimer>

namespace kestrow {

namespace {

// A launcher that hands the request to a running server (gnome-terminal, tmux) has opened when it
// exits 0 within this long; a standalone emulator has opened when it is still running after
// kStartGrace (or has exited 0 by then).
constexpr int kClientBoundMilliseconds = 8000;
constexpr int kStartGraceMilliseconds = 1000;

// The answer sets both how long tryCandidates waits and whether a process still running at the end
// counts as opened, so a terminal belongs here only if the process started for it exits by itself.
bool handsOffToServer(WorkspaceTerminalPreference terminal)
{
    return terminal == WorkspaceTerminalPreference::gnomeTerminal || terminal == WorkspaceTerminalPreference::tmux;
}

} // namespace

QString guardedShellPrefix(const QString& rootPath, const QString& toolPath)
{
    // The arguments change places here: make takes the tool first, then the root. Both are
    // strings, so the compiler would not notice a swap.
    return WorkspaceGuardLine::make(toolPath, rootPath);
}

QString workspaceFolderOpenMessage(const WorkspaceFolderOpenOutcome& outcome)
{
    // An opened outcome without a terminal has no name to show and falls through to the copied
    // text.
    if (outcome.kind == WorkspaceFolderOpenOutcome::Kind::opened && outcome.terminal)
        return QStringLiteral("Opened ") + outcome.terminal->displayName() + u'.';
    return QStringLiteral("Copied workspace folder command.");
}

QString guardedTerminalOpenMessage(const GuardedTerminalOpenOutcome& outcome)
{
    switch (outcome.kind) {
    case GuardedTerminalOpenOutcome::Kind::opened:
        return QStringLiteral("Opened guarded ") + (outcome.terminal ? outcome.terminal->displayName() : QString()) +
               u'.';
    case GuardedTerminalOpenOutcome::Kind::copiedCommand:
        // The terminal decides the wording: none means nothing in particular was asked for and
        // failed, while a set one is named as the terminal that could not be opened.
        if (!outcome.terminal)
            return QStringLiteral("Copied guarded terminal setup command.");
        return QStringLiteral("Could not open guarded terminal in ") + outcome.terminal->displayName() +
               QStringLiteral(". Paste the copied command into a terminal, or choose another terminal from Open > "
                              "Guarded terminal.");
    case GuardedTerminalOpenOutcome::Kind::cliMissing:
        break;
    }
    return WorkspaceCommandRunnerError::cliNotFound().message();
}

QString appendSelectedEnvironmentNote(const QString& message, const std::optional<QString>& environmentName)
{
    // An absent name and one of spaces alone both end up empty and leave the message as it was.
    // With "Opened kitty." and " staging " the result is "Opened kitty. Selected environment:
    // staging."
    const QString name = environmentName.value_or(QString()).trimmed();
    if (name.isEmpty())
        return message;
    return message + QStringLiteral(" Selected environment: ") + name + u'.';
}

QStringList terminalLaunchArguments(WorkspaceTerminalPreference terminal, const QString& program,
                                    const QString& directory, const std::optional<QString>& shellCommand,
                                    const QString& loginShell)
{
    // The vector holds only what follows the program name; tryCandidates passes the program itself
    // separately in the request.
    Q_UNUSED(program);
    // The command, then an interactive login shell that stays open in the same directory.
    QStringList shell;
    // For /bin/zsh and a command C the words are /bin/zsh, -lc and "C; exec <quoted /bin/zsh> -l".
    // Only the shell path inside the third word is quoted, because a shell parses that word again.
    // The semicolon starts the second shell even when C fails, and exec lets it inherit the
    // directory and exported variables C left behind.
    if (shellCommand)
        shell = {loginShell, QStringLiteral("-lc"),
                 *shellCommand + QStringLiteral("; exec ") + WorkspaceGuardLine::quote(loginShell) +
                     QStringLiteral(" -l")};
    // Adds the separator and the shell words together or not at all, so a plain launch does not
    // end in a stray "--" or "-e" with nothing after it.
    const auto with = [&](QStringList arguments, const QStringList& before) {
        if (!shell.isEmpty())
            arguments += before + shell;
        return arguments;
    };
    switch (terminal.value()) {
    case WorkspaceTerminalPreference::gnomeTerminal:
        return with({QStringLiteral("--tab"), QStringLiteral("--working-directory=") + directory},
                    {QStringLiteral("--")});
    case WorkspaceTerminalPreference::konsole:
        return with({QStringLiteral("--new-tab"), QStringLiteral("--workdir"), directory}, {QStringLiteral("-e")});
    case WorkspaceTerminalPreference::kitty:
        return with({QStringLiteral("--directory"), directory}, {});
    case WorkspaceTerminalPreference::alacritty:
        return with({QStringLiteral("--working-directory"), directory}, {QStringLiteral("-e")});
    case WorkspaceTerminalPreference::wezterm:
        return with({QStringLiteral("start"), QStringLiteral("--cwd"), directory}, {QStringLiteral("--")});
    case WorkspaceTerminalPreference::ghostty:
        return with({QStringLiteral("--working-directory=") + directory}, {QStringLiteral("-e")});
    case WorkspaceTerminalPreference::xterm:
        // xterm has no directory option: it starts in its own working directory.
        return with({}, {QStringLiteral("-e")});
    case WorkspaceTerminalPreference::tmux:
        return with({QStringLiteral("new-window"), QStringLiteral("-c"), directory}, {});
    // Neither value has an executable name, so tryCandidates skips them before it asks for
    // arguments.
    case WorkspaceTerminalPreference::automatic:
    case WorkspaceTerminalPreference::copyCommandOnly:
        break;
    }
    return {};
}

QString workspaceLoginShell(const QProcessEnvironment& environment)
{
    const QString shell = environment.value(QStringLiteral("SHELL"));
    // The path must be absolute and equal a whole trimmed line of the file. A bare "zsh" gets the
    // fallback, and so does a full path when the file cannot be opened.
    if (shell.startsWith(u'/')) {
        QFile shells(QStringLiteral("/etc/shells"));
        if (shells.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : shells.readAll().split('\n'))
                if (QString::fromUtf8(line.trimmed()) == shell)
                    return shell;
        }
    }
    return QStringLiteral("/bin/bash");
}

// The clipboard is kept by reference and must outlive the launcher; the context is stored as the
// launcher's own value.
WorkspaceTerminalLauncher::WorkspaceTerminalLauncher(WorkspaceCommandContext context, WorkspaceClipboard& clipboard,
                                                     QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_clipboard(clipboard)
{}

WorkspaceTerminalLauncher::~WorkspaceTerminalLauncher() = default;

void WorkspaceTerminalLauncher::openGuardedTerminalReporting(
    const QString& rootPath, WorkspaceTerminalPreference preference,
    std::function<void(const GuardedTerminalOpenOutcome&)> completion)
{
    GuardedTerminalOpenOutcome outcome;
    QString tool;
    try {
        tool = resolveKestrowCLIURL(m_context);
    } catch (const WorkspaceCommandRunnerError&) {
        // Without the checked tool there is no guard line; a bare `kestrow` would be whatever the
        // project's PATH entries answer after the cd.
        outcome.kind = GuardedTerminalOpenOutcome::Kind::cliMissing;
        // The zero timer keeps the completion from running inside this call. With this as its
        // context object, the timer is dropped if the launcher is destroyed first.
        QTimer::singleShot(0, this, [completion, outcome] { completion(outcome); });
        return;
    }
    const QString command = guardedShellPrefix(rootPath, tool);
    if (preference == WorkspaceTerminalPreference::copyCommandOnly) {
        outcome.kind = GuardedTerminalOpenOutcome::Kind::copiedCommand;
        outcome.command = command;
        // The text is copied before the completion runs, so a caller told of a copy already finds
        // it on the clipboard.
        QTimer::singleShot(0, this, [this, completion, outcome] {
            m_clipboard.setText(outcome.command);
            completion(outcome);
        });
        return;
    }
    // A named preference is a list of one, so its failure leads to the clipboard and not to some
    // other emulator.
    const QList<WorkspaceTerminalPreference> candidates =
        preference == WorkspaceTerminalPreference::automatic
            ? WorkspaceTerminalPreference::autoCandidates(m_context.environment)
            : QList<WorkspaceTerminalPreference>{preference};
    runCommandInTerminal(candidates, rootPath, command, [this, completion, command, preference](auto opened) {
        GuardedTerminalOpenOutcome result;
        result.command = command;
        if (opened) {
            result.kind = GuardedTerminalOpenOutcome::Kind::opened;
            result.terminal = opened;
        } else {
            result.kind = GuardedTerminalOpenOutcome::Kind::copiedCommand;
            // Setting the terminal makes guardedTerminalOpenMessage say which one could not be
            // opened. After an automatic search there is no single one to blame, so it stays
            // unset.
            if (preference != WorkspaceTerminalPreference::automatic)
                result.terminal = preference;
            m_clipboard.setText(command);
        }
        completion(result);
    });
}

void WorkspaceTerminalLauncher::openWorkspaceFolderInTerminalReporting(
    const QString& folderPath, const QList<WorkspaceTerminalPreference>& candidates, const QString& fallbackCommand,
    std::function<void(const WorkspaceFolderOpenOutcome&)> completion)
{
    // Passing no command makes terminalLaunchArguments leave out the shell words, so the emulator
    // starts whatever shell it uses by default.
    tryCandidates(candidates, folderPath, std::nullopt, [this, completion, fallbackCommand](auto opened) {
        WorkspaceFolderOpenOutcome outcome;
        if (opened) {
            // The kind is left alone because a new outcome already starts as opened.
            outcome.terminal = opened;
        } else {
            outcome.kind = WorkspaceFolderOpenOutcome::Kind::copiedCommand;
            outcome.command = fallbackCommand;
            m_clipboard.setText(fallbackCommand);
        }
        completion(outcome);
    });
}

void WorkspaceTerminalLauncher::runCommandInTerminal(const QList<WorkspaceTerminalPreference>& candidates,
                                                     const QString& directory, const QString& command,
                                                     TerminalCompletion completion)
{
    tryCandidates(candidates, directory, command, std::move(completion));
}

// Works through its own copy of the list, removing each candidate as it is taken. With konsole,
// kitty and xterm and no konsole installed, the loop passes konsole and starts kitty, and the
// watch holds only xterm. If kitty fails, the callback calls this method again with that shorter
// list, so the search must end.
void WorkspaceTerminalLauncher::tryCandidates(QList<WorkspaceTerminalPreference> candidates, QString directory,
                                              std::optional<QString> command, TerminalCompletion completion)
{
    while (!candidates.isEmpty()) {
        const WorkspaceTerminalPreference terminal = candidates.takeFirst();
        const std::optional<QString> name = terminal.executableName();
        if (!name)
            continue;
        // The lookup uses the environment in the context, not the one prepared for the child
        // below.
        const std::optional<QString> program = internal::findProgram(*name, m_context.environment);
        if (!program)
            continue;
        internal::ChildRequest request;
        request.program = *program;
        request.environment = workspaceCommandEnvironment(m_context.environment, m_context.homeDirectory);
        request.arguments =
            terminalLaunchArguments(terminal, *program, directory, command, workspaceLoginShell(m_context.environment));
        // For xterm this is the only place the folder is handed over, since its argument vector
        // has none.
        request.directory = directory;
        internal::Child child;
        try {
            child = internal::startChild(request);
        } catch (const WorkspaceCommandRunnerError&) {
            // A start that throws counts like a program that is not installed: the next candidate
            // gets its turn.
            continue;
        }
        const bool client = handsOffToServer(terminal);
        // The callback owns copies of all it needs, because this call has returned by the time the
        // verdict is used. The completion is copied and not moved, as either branch may need it.
        new internal::LaunchWatch(this, child, client ? kClientBoundMilliseconds : kStartGraceMilliseconds, !client,
                                  [this, terminal, candidates, directory, command, completion](bool opened) {
                                      if (opened)
                                          completion(terminal);
                                      else
                                          tryCandidates(candidates, directory, command, completion);
                                  });
        // Leaves the loop while the verdict is open; going on would start a second terminal beside
        // the first.
        return;
    }
    // Reached with an empty list or when no remaining candidate could be started. Posting the
    // result keeps the completion out of the caller's own call in that case too.
    QTimer::singleShot(0, this, [completion] { completion(std::nullopt); });
}

} // namespace kestrow
