#pragma once

#include "platform/Error.h"

#include <QString>

#include <chrono>

namespace kestrow {

enum class WorkspaceCommandRunnerErrorCode {
    pseudoTerminal, // no pseudo-terminal could be opened; carries the errno
    commandFailed,  // a captured run ended with a non-zero status; carries its message and status
    cliNotFound,    // no trusted command-line tool at any of the places it is installed
    launchFailed,   // the tool could not be started; carries the errno
    timedOut,       // a captured run outlived its bound and its process group was ended
};

// The runner's failures, each with its fixed text.
class WorkspaceCommandRunnerError final : public CodedError<WorkspaceCommandRunnerErrorCode> {
public:
    static WorkspaceCommandRunnerError pseudoTerminal(int error);
    // The message as given when it is not empty, else "Workspace command exited with <status>."
    static WorkspaceCommandRunnerError commandFailed(const QString& message, qint32 status);
    static WorkspaceCommandRunnerError cliNotFound();
    static WorkspaceCommandRunnerError launchFailed(int error);
    static WorkspaceCommandRunnerError timedOut(std::chrono::milliseconds bound);

    // Set for pseudoTerminal and launchFailed.
    int systemError() const { return m_systemError; }
    // Set for commandFailed.
    qint32 status() const { return m_status; }

private:
    WorkspaceCommandRunnerError(WorkspaceCommandRunnerErrorCode code, QString message, int systemError, qint32 status);

    int m_systemError = 0;
    qint32 m_status = 0;
};

} // namespace kestrow
