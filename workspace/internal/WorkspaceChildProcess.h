#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// Starting and reaping the children of the workspace runner and launchers: fork and execve of an
// argument vector with an explicit environment, in a session of its own so that its whole
// process group can be ended, watched through a pidfd (which never comes to name another
// process). Everything the child needs is prepared before fork, so the child only calls
// async-signal-safe functions.
namespace kestrow::internal {

struct ChildRequest {
    QString program; // an absolute path, or a name looked up on the environment's PATH
    QStringList arguments;
    QProcessEnvironment environment;
    QString directory;
    // Descriptors for standard input, output and error; -1 means /dev/null.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
};

struct Child {
    pid_t pid = -1;
    int pidfd = -1; // readable once the child has exited
};

// Starts the child. A program that cannot be executed throws
// WorkspaceCommandRunnerError::launchFailed with the errno execve gave.
Child startChild(const ChildRequest& request);
// The same on a new pseudo-terminal (forkpty, 80x24) that becomes the child's controlling
// terminal; the master side is returned in `master`, non-blocking and close-on-exec. Throws
// pseudoTerminal or launchFailed.
Child startChildOnTerminal(const ChildRequest& request, int& master);

// The status of a child that has exited: its exit code, or 128 + the signal that ended it; none
// while it runs. Reaps it.
std::optional<int> reapChild(pid_t pid);
// Ends the child's process group with SIGKILL and reaps the child (a wait the kernel bounds).
void killAndReap(pid_t pid);

// The program as execve takes it: a path as given, else the first executable match on PATH.
std::optional<QString> findProgram(const QString& program, const QProcessEnvironment& environment);

} // namespace kestrow::internal
