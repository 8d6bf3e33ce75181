/*
 * Opens an agent tool on a workspace folder, by starting an editor directly or by running the
 * tool's command in a terminal, and falls back to copying that command when this fails. launch
 * chooses the route from the tool and the terminal preference; each route fills an
 * AgentToolLaunchOutcome and hands it to the completion. Results known at once go through a zero
 * timer, so the completion does not run inside launch. agentToolLaunchStatusMessage turns the
 * outcome into text for the user.
 */
#include "workspace/WorkspaceAgentToolLauncher.h"

#include "workspace/WorkspaceCommandRunnerError.h"
#include "workspace/internal/WorkspaceChildProcess.h"
#include "workspace/internal/WorkspaceLaunchWatch.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// An editor's launcher either hands the folder over and exits (0: opened), or is the new editor
// itself, still running after this long. Its exit is what normally decides, at once; the grace
// only bounds the wait for an editor that stays.
constexpr int kStartGraceMilliseconds = 3000;

constexpr QStringView kPasteAdvice =
    u"Paste the copied command into a terminal, or choose another terminal from Open > Agent tools.";

// Whether a process of ours named `program` already runs: the editor's launcher then hands the
// folder to that instance, which keeps the environment it was started with.
bool instanceRuns(const QString& program)
{
    const QDir proc(QStringLiteral("/proc"));
    // An 18-letter name such as `code-insiders-beta` is therefore compared as `code-insiders-b`,
    // and two programs that share their first 15 bytes look the same.
    const QByteArray wanted = program.toUtf8().left(15); // the kernel keeps 15 bytes of a name
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Only the directories with a numeric name belong to processes; others, such as /proc/sys,
        // are skipped.
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        struct stat info {};
        const QString directory = QStringLiteral("/proc/") + entry;
        // A process may end between the listing and this call. stat then fails and the entry is
        // passed over, as is one that belongs to another user.
        if (::stat(QFile::encodeName(directory).constData(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        QFile comm(directory + QStringLiteral("/comm"));
        // The kernel ends the name with a line break, which has to go before the comparison.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == wanted)
            return true;
    }
    return false;
}

} // namespace

QString agentToolLaunchStatusMessage(const AgentToolLaunchOutcome& outcome)
{
    const QString tool = outcome.tool.displayName();
    switch (outcome.kind) {
    case AgentToolLaunchOutcome::Kind::opened:
        if (outcome.handedToRunningInstance)
            return QStringLiteral("Opened ") + tool + QStringLiteral(" (an open ") + tool +
                   QStringLiteral(" window keeps its own environment).");
        return QStringLiteral("Opened ") + tool + u'.';
    case AgentToolLaunchOutcome::Kind::openedInTerminal:
        return QStringLiteral("Opened ") + tool + QStringLiteral(" in ") +
               (outcome.terminal ? outcome.terminal->displayName() : QString()) + u'.';
    case AgentToolLaunchOutcome::Kind::copied:
        return QStringLiteral("Copied ") + tool + QStringLiteral(" launch command.");
    case AgentToolLaunchOutcome::Kind::copiedAfterFailure:
        // The terminal is set here only when the user had chosen a particular one; after an
        // automatic choice the message names none.
        if (outcome.terminal)
            return QStringLiteral("Could not open ") + tool + QStringLiteral(" in ") + outcome.terminal->displayName() +
                   QStringLiteral(". ") + kPasteAdvice.toString();
        return QStringLiteral("Could not open ") + tool + QStringLiteral(". ") + kPasteAdvice.toString();
    case AgentToolLaunchOutcome::Kind::cliMissing:
        // Leaves the switch for the shared text of the runner's own cliNotFound error, so both
        // places word it alike.
        break;
    }
    return WorkspaceCommandRunnerError::cliNotFound().message();
}

WorkspaceAgentToolLauncher::WorkspaceAgentToolLauncher(WorkspaceTerminalLauncher& terminals, QObject* parent)
    : QObject(parent), m_terminals(terminals)
{}

WorkspaceAgentToolLauncher::~WorkspaceAgentToolLauncher() = default;

void WorkspaceAgentToolLauncher::launch(WorkspaceAgenticToolPreference tool, const QString& rootPath,
                                        WorkspaceTerminalPreference terminal, Completion completion)
{
    // Editors are decided first, so the terminal preference has no effect on them, not even
    // copyCommandOnly.
    if (tool.isEditor()) {
        openAgentToolApp(tool, rootPath, std::move(completion));
        return;
    }
    if (terminal == WorkspaceTerminalPreference::copyCommandOnly) {
        copyAgentToolLaunchCommand(tool, rootPath, std::move(completion));
        return;
    }
    // A terminal chosen by name becomes a list of one: if it fails, no other candidate is offered
    // in its place.
    const QList<WorkspaceTerminalPreference> candidates =
        terminal == WorkspaceTerminalPreference::automatic
            ? WorkspaceTerminalPreference::autoCandidates(m_terminals.context().environment)
            : QList<WorkspaceTerminalPreference>{terminal};
    runCommandInTerminalApp(tool, rootPath, candidates, terminal, std::move(completion));
}

namespace {

// The launch command with the checked tool, or none when there is no trusted tool.
std::optional<QString> launchCommandOf(const WorkspaceCommandContext& context, WorkspaceAgenticToolPreference tool,
                                       const QString& rootPath)
{
    // Only WorkspaceCommandRunnerError becomes an empty result; any other exception reaches the
    // caller.
    try {
        return tool.launchCommand(rootPath, resolveKestrowCLIURL(context));
    } catch (const WorkspaceCommandRunnerError&) {
        return std::nullopt;
    }
}

// Delivers an outcome from the event loop. The lambda copies both arguments because the references
// end with this call, and Qt drops the timer's callback if `context` is destroyed first.
void report(QObject* context, const WorkspaceAgentToolLauncher::Completion& completion, AgentToolLaunchOutcome outcome)
{
    QTimer::singleShot(0, context, [completion, outcome] { completion(outcome); });
}

// The outcome of putting the tool's launch command on the clipboard: `kind` with the command,
// or cliMissing when there is no trusted tool to name in it.
AgentToolLaunchOutcome copyingOutcome(const WorkspaceCommandContext& context, WorkspaceAgenticToolPreference tool,
                                      const QString& rootPath, AgentToolLaunchOutcome::Kind kind)
{
    AgentToolLaunchOutcome outcome;
    outcome.tool = tool;
    // Starts as cliMissing and changes only once there is a command, so any other kind returned
    // from here comes with its command filled in.
    outcome.kind = AgentToolLaunchOutcome::Kind::cliMissing;
    if (const std::optional<QString> command = launchCommandOf(context, tool, rootPath)) {
        outcome.kind = kind;
        outcome.command = *command;
    }
    return outcome;
}

} // namespace

void WorkspaceAgentToolLauncher::openAgentToolApp(WorkspaceAgenticToolPreference tool, const QString& rootPath,
                                                  Completion completion)
{
    AgentToolLaunchOutcome outcome;
    outcome.tool = tool;
    const std::optional<WorkspaceEditorLaunch> editor = tool.openArguments(rootPath);
    const WorkspaceCommandContext& context = m_terminals.context();
    // Shared by the three ways an editor can fail: no launch arguments, a failed start, or a watch
    // that reports it did not open. It captures copies because it runs after this function has
    // returned.
    const auto failed = [this, tool, rootPath, completion] {
        copyAndReport(
            copyingOutcome(m_terminals.context(), tool, rootPath, AgentToolLaunchOutcome::Kind::copiedAfterFailure),
            completion);
    };
    if (!editor) {
        QTimer::singleShot(0, this, failed);
        return;
    }
    internal::ChildRequest request;
    request.program = editor->program;
    request.arguments = editor->arguments;
    request.environment = workspaceCommandEnvironment(context.environment, context.homeDirectory);
    // Inserted after the base environment, so the editor's own value wins where both define a
    // name.
    for (const auto& [name, value] : editor->environment)
        request.environment.insert(name, value);
    request.directory = rootPath;
    // Has to be asked before the child starts. Afterwards the new process could be found under its
    // own name and be mistaken for an instance that was already running.
    const bool handedOver = instanceRuns(editor->program);
    internal::Child child;
    try {
        child = internal::startChild(request);
    } catch (const WorkspaceCommandRunnerError&) {
        QTimer::singleShot(0, this, failed);
        return;
    }
    // `failed` makes an outcome of its own with the command in it; the one captured here is
    // completed only on success. The lambda is mutable because it changes its captured copy.
    new internal::LaunchWatch(this, child, kStartGraceMilliseconds, true,
                              [completion, outcome, handedOver, failed](bool opened) mutable {
                                  if (!opened) {
                                      failed();
                                      return;
                                  }
                                  outcome.kind = AgentToolLaunchOutcome::Kind::opened;
                                  outcome.handedToRunningInstance = handedOver;
                                  completion(outcome);
                              });
}

void WorkspaceAgentToolLauncher::runCommandInTerminalApp(WorkspaceAgenticToolPreference tool, const QString& rootPath,
                                                         const QList<WorkspaceTerminalPreference>& candidates,
                                                         WorkspaceTerminalPreference preference, Completion completion)
{
    AgentToolLaunchOutcome outcome;
    outcome.tool = tool;
    // Resolved before any terminal is tried, so a missing tool ends here with nothing opened and
    // the clipboard untouched.
    const std::optional<QString> command = launchCommandOf(m_terminals.context(), tool, rootPath);
    if (!command) {
        outcome.kind = AgentToolLaunchOutcome::Kind::cliMissing;
        report(this, completion, outcome);
        return;
    }
    // The callback receives the terminal that opened, or an empty value when none did. With
    // several candidates this is how the outcome learns which one to name.
    m_terminals.runCommandInTerminal(candidates, rootPath, *command,
                                     [this, outcome, command, preference, completion](auto opened) mutable {
                                         if (opened) {
                                             outcome.kind = AgentToolLaunchOutcome::Kind::openedInTerminal;
                                             outcome.terminal = opened;
                                         } else {
                                             outcome.kind = AgentToolLaunchOutcome::Kind::copiedAfterFailure;
                                             outcome.command = *command;
                                             // After an automatic choice there is no single
                                             // terminal to blame, so the field stays empty and the
                                             // status message leaves the name out.
                                             if (preference != WorkspaceTerminalPreference::automatic &&
                                                 preference != WorkspaceTerminalPreference::copyCommandOnly)
                                                 outcome.terminal = preference;
                                             // Copied before the completion runs, since the
                                             // failure message tells the user to paste the
                                             // command.
                                             m_terminals.copyToClipboard(*command);
                                         }
                                         completion(outcome);
                                     });
}

void WorkspaceAgentToolLauncher::copyAgentToolLaunchCommand(WorkspaceAgenticToolPreference tool,
                                                            const QString& rootPath, Completion completion)
{
    const AgentToolLaunchOutcome outcome =
        copyingOutcome(m_terminals.context(), tool, rootPath, AgentToolLaunchOutcome::Kind::copied);
    // The outcome is worked out now, but the clipboard is written in the deferred call, right
    // before the completion.
    QTimer::singleShot(0, this, [this, completion, outcome] { copyAndReport(outcome, completion); });
}

void WorkspaceAgentToolLauncher::copyAndReport(const AgentToolLaunchOutcome& outcome, const Completion& completion)
{
    // A cliMissing outcome has no command, and copying its empty text would wipe what the user has
    // on the clipboard.
    if (outcome.kind != AgentToolLaunchOutcome::Kind::cliMissing)
        m_terminals.copyToClipboard(outcome.command);
    completion(outcome);
}

} // namespace kestrow
