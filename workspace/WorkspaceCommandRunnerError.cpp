/*
 * Builds the workspace command runner's errors through one factory per failure. The factories fill
 * the fields their failure has and pass 0 for the others, so the private constructor keeps code,
 * text, errno and status together.
 */
#include "workspace/WorkspaceCommandRunnerError.h"

#include <cstring>

namespace kestrow {

namespace {

QString systemText(int error)
{
    // strerror gives bytes in the locale's encoding, so they are decoded as local 8-bit text and
    // not as UTF-8.
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

WorkspaceCommandRunnerError::WorkspaceCommandRunnerError(WorkspaceCommandRunnerErrorCode code, QString message,
                                                         int systemError, qint32 status)
    : CodedError(code, std::move(message)), m_systemError(systemError), m_status(status)
{}

// The errno is passed in by the caller, and that one number gives both the text and systemError(),
// so the two agree.
WorkspaceCommandRunnerError WorkspaceCommandRunnerError::pseudoTerminal(int error)
{
    return {WorkspaceCommandRunnerErrorCode::pseudoTerminal,
            QStringLiteral("Could not create an interactive command session: ") + systemText(error) + u'.', error, 0};
}

WorkspaceCommandRunnerError WorkspaceCommandRunnerError::commandFailed(const QString& message, qint32 status)
{
    const QString text = message.isEmpty() ? QStringLiteral("Workspace command exited with %1.").arg(status) : message;
    return {WorkspaceCommandRunnerErrorCode::commandFailed, text, 0, status};
}

WorkspaceCommandRunnerError WorkspaceCommandRunnerError::cliNotFound()
{
    return {WorkspaceCommandRunnerErrorCode::cliNotFound,
            QStringLiteral("Could not find the Kestrow CLI. Open Settings > Setup / Repair, or run kestrow setup "
                           "--repair, then retry."),
            0, 0};
}

WorkspaceCommandRunnerError WorkspaceCommandRunnerError::launchFailed(int error)
{
    return {WorkspaceCommandRunnerErrorCode::launchFailed,
            QStringLiteral("Could not start the Kestrow CLI: ") + systemText(error) + u'.', error, 0};
}

// The bound is cut to whole seconds, and only an exact multiple of 60 is shown in minutes: 120000
// ms gives "2 minutes", 90000 ms gives "90 seconds".
WorkspaceCommandRunnerError WorkspaceCommandRunnerError::timedOut(std::chrono::milliseconds bound)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    const QString span = seconds >= 60 && seconds % 60 == 0 ? QStringLiteral("%1 minutes").arg(seconds / 60)
                                                            : QStringLiteral("%1 seconds").arg(seconds);
    return {WorkspaceCommandRunnerErrorCode::timedOut,
            QStringLiteral("The workspace command did not finish within %1 and was stopped.").arg(span), 0, 0};
}

} // namespace kestrow
