#pragma once

#include "workspace/WorkspaceCommandContext.h"

#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace kestrow {

using WorkspaceCommandOutputHandler = std::function<void(const QString& chunk)>;
// The exit status: the program's own, or 128 + the signal that ended it.
using WorkspaceCommandExitHandler = std::function<void(qint32 status)>;

// One interactive `kestrow workspace ...` on a pseudo-terminal of its own: the child leads a new
// session whose controlling terminal is the pty's slave, so it can prompt and read a reply as on a
// real terminal. Lives on the thread that started it (the main thread); both handlers are called
// there, output always before the exit report of the same run. Dropping the handle of a running
// command ends its process group.
class WorkspaceCommandProcessHandle final : public QObject {
    Q_OBJECT

public:
    ~WorkspaceCommandProcessHandle() override;

    pid_t processId() const { return m_pid; }
    bool isRunning() const { return m_running; }

    // Sends the text and a line feed to the program's terminal. Ignored once the program ended.
    void sendLine(const QString& text);
    // Whether the program has turned the terminal's echo off, as a password prompt does: the
    // console then masks the reply field, and the reply never shows in the output.
    bool isEchoDisabled() const;
    // Ends the process group: SIGTERM, then SIGKILL after kStopGrace. The exit handler still
    // reports the status the program really ended with.
    void stop();

    static constexpr int kStopGraceMilliseconds = 2000;

private:
    friend std::shared_ptr<WorkspaceCommandProcessHandle> startWorkspaceCommand(const WorkspaceCommandContext&,
                                                                                const QString&, const QStringList&,
                                                                                WorkspaceCommandOutputHandler,
                                                                                WorkspaceCommandExitHandler);

    WorkspaceCommandProcessHandle(pid_t pid, int master, int pidfd, WorkspaceCommandOutputHandler output,
                                  WorkspaceCommandExitHandler exit);
    void readAvailable();
    void processEnded();
    void closeMaster();
    void reportExit();
    void dispatchOutput(const QString& text);

    pid_t m_pid = -1;
    int m_master = -1;
    int m_pidfd = -1;
    bool m_running = true;
    int m_dispatching = 0; // handlers running now
    WorkspaceCommandOutputHandler m_output;
    WorkspaceCommandExitHandler m_exit;
    // Stateful: a character split across two reads comes out whole.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    std::optional<qint32> m_exitStatus;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_exitNotifier = nullptr;
    QTimer* m_killTimer = nullptr;
    QTimer* m_drainTimer = nullptr;
};

// Starts `<tool> workspace <arguments>` in the root on a new 80x24 pseudo-terminal, with
// workspaceCommandEnvironment(). Throws WorkspaceCommandRunnerError (cliNotFound,
// pseudoTerminal, launchFailed). Call on the main thread.
std::shared_ptr<WorkspaceCommandProcessHandle> startWorkspaceCommand(const WorkspaceCommandContext& context,
                                                                     const QString& rootPath,
                                                                     const QStringList& arguments,
                                                                     WorkspaceCommandOutputHandler output,
                                                                     WorkspaceCommandExitHandler exit);

} // namespace kestrow
