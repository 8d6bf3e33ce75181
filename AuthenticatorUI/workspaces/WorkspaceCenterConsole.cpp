// Each workspace's console: one run of the tool on a pseudo-terminal, its output kept to the
// newest part and drawn in batches, its reply line, and its end.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;
namespace Support = WorkspaceCenterSupport;

bool WorkspaceCenterViewModel::isWorkspaceCommandRunning(const QString& rootPath) const
{
    const auto found = m_sessions.constFind(sessionKey(rootPath));
    return found != m_sessions.cend() && found->isRunning;
}

// A root with no session yields a default one, so the result is an empty string; text still
// waiting in m_pendingOutput is not included.
QString WorkspaceCenterViewModel::consoleOutput(const QString& rootPath) const
{
    return m_sessions.value(sessionKey(rootPath)).output;
}

// Calls then before returning when nothing runs; otherwise asks the process to end and polls until
// it has. The timer belongs to the view model, so then is dropped if the view model goes first.
void WorkspaceCenterViewModel::afterConsoleEnds(const QString& rootPath, std::function<void()> then)
{
    const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(sessionKey(rootPath));
    if (!handle || !handle->isRunning()) {
        then();
        return;
    }
    handle->terminate();
    auto* poll = new QTimer(this);
    poll->setInterval(50);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    // The captured handle keeps the process object alive for the polling even after m_handles lets
    // go of it. Once kResetWaitMs has passed, then runs although the process may still be running.
    connect(poll, &QTimer::timeout, this, [poll, handle, elapsed, then = std::move(then)] {
        if (handle->isRunning() && elapsed->elapsed() < kResetWaitMs)
            return;
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start();
}

void WorkspaceCenterViewModel::runWorkspaceCommand(const QString& title, const QString& rootPath,
                                                   const QStringList& arguments)
{
    const QString root = Support::standardized(rootPath);
    const QString key = sessionKey(root);
    // Taking the handle out first leaves the key free for the new run; the old run's later
    // callbacks carry its own id and no longer match.
    if (const std::shared_ptr<WorkspaceConsoleProcess> old = m_handles.take(key); old && old->isRunning())
        old->terminate();
    m_pendingOutput.remove(key);
    m_flushScheduled.remove(key);
    Session session;
    session.id = QUuid::createUuid();
    session.rootPath = root;
    session.title = title;
    session.arguments = arguments;
    // Stored before the process starts, because output or an exit can arrive while startCommand is
    // still running and needs a session with this id.
    m_sessions.insert(key, session);
    setStatus(QStringLiteral("Running ") + title + QLatin1Char('.'));
    const QUuid id = session.id;
    // The callbacks may outlive the view model; the pointer then reads null and they do nothing.
    QPointer<WorkspaceCenterViewModel> self(this);
    try {
        if (!m_services.startCommand)
            throw Error(QStringLiteral("The workspace runner is not available."));
        std::unique_ptr<WorkspaceConsoleProcess> handle = m_services.startCommand(
            root, arguments,
            [self, key, id](const QString& chunk) {
                if (self)
                    self->appendOutput(key, chunk, id);
            },
            [self, key, id](int status) {
                if (self)
                    self->finishCommand(key, status, id);
            });
        // The exit may already have been handled when the run ended at once.
        if (m_sessions.contains(key) && m_sessions[key].id == id && m_sessions[key].isRunning)
            m_handles.insert(key, std::shared_ptr<WorkspaceConsoleProcess>(std::move(handle)));
    } catch (const std::exception& error) {
        if (m_sessions.contains(key)) {
            Session& failed = m_sessions[key];
            failed.isRunning = false;
            failed.exitCode = -1;
            failed.output = Texts::commandStartFailureMessage(Support::errorText(error), arguments);
        }
        setStatus(QStringLiteral("Failed to start workspace command. See details for next steps."));
    }
    emit rowsChanged();
}

void WorkspaceCenterViewModel::appendOutput(const QString& key, const QString& chunk, const QUuid& id)
{
    const auto found = m_sessions.constFind(key);
    if (found == m_sessions.cend() || found->id != id)
        return;
    m_pendingOutput[key] += chunk;
    // A timer for this run is already waiting and will take this chunk too. A missing mark reads
    // as a null id, which no run has.
    if (m_flushScheduled.value(key) == id)
        return;
    m_flushScheduled.insert(key, id);
    // The mark is checked again on firing: finishCommand may have flushed early, or a newer run
    // may have taken the key.
    QTimer::singleShot(kFlushDelayMs, this, [this, key, id] {
        if (m_flushScheduled.value(key) == id)
            flushOutput(key, id);
    });
}

void WorkspaceCenterViewModel::flushOutput(const QString& key, const QUuid& id)
{
    m_flushScheduled.remove(key);
    auto found = m_sessions.find(key);
    if (found == m_sessions.end() || found->id != id)
        return;
    const QString pending = m_pendingOutput.take(key);
    // Echo is sampled with each flush, since a prompt may have switched it; with no handle stored
    // yet the last value stays.
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(key))
        found->echoEnabled = handle->echoEnabled();
    if (pending.isEmpty()) {
        emit rowsChanged();
        return;
    }
    found->output += pending;
    // Only the newest part of a long run stays; the rest would only slow the screen down.
    if (found->output.size() > kConsoleOutputLimit) {
        found->output = found->output.right(kConsoleOutputLimit);
        found->truncated = true;
    }
    emit rowsChanged();
}

void WorkspaceCenterViewModel::finishCommand(const QString& key, int status, const QUuid& id)
{
    if (!m_sessions.contains(key) || m_sessions[key].id != id)
        return;
    // The last batch goes in before the handle is dropped and the output is tested for emptiness;
    // otherwise a run that printed its error just before exiting would get the generic message.
    flushOutput(key, id);
    // flushOutput emits rowsChanged, and a slot may clear the console or start another run, so the
    // id is checked again.
    if (!m_sessions.contains(key) || m_sessions[key].id != id)
        return;
    m_handles.remove(key);
    Session& session = m_sessions[key];
    session.isRunning = false;
    session.exitCode = status;
    session.echoEnabled = true;
    if (status != 0) {
        if (session.output.trimmed().isEmpty())
            session.output = Texts::commandExitFailureMessage(session.title, status, session.arguments);
        setStatus(session.title + QStringLiteral(" exited with ") + QString::number(status) +
                  QStringLiteral(". See details for next steps."));
    } else {
        setStatus(session.title + QStringLiteral(" finished."));
    }
    emit rowsChanged();
    // Only a successful run with both the delete title and exactly reset --yes removes the
    // workspace; the same arguments under another title just refresh.
    if (status == 0 && session.title == Texts::kDeleteTitle &&
        session.arguments == QStringList{QStringLiteral("reset"), QStringLiteral("--yes")})
        removeDeletedWorkspace(session.rootPath);
    else
        refresh(true);
}

void WorkspaceCenterViewModel::setConsoleInput(const QString& rootPath, const QString& text)
{
    const auto found = m_sessions.find(sessionKey(rootPath));
    if (found != m_sessions.end())
        found->input = text;
}

// An empty reply is sent as an empty line, so a prompt can be answered with Enter alone. Without a
// handle the typed text is cleared unsent.
void WorkspaceCenterViewModel::sendConsoleInput(const QString& rootPath)
{
    const QString key = sessionKey(rootPath);
    const auto found = m_sessions.find(key);
    const QString text = found != m_sessions.end() ? found->input.trimmed() : QString();
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(key))
        handle->sendLine(text);
    if (found != m_sessions.end())
        found->input.clear();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::stopConsole(const QString& rootPath)
{
    const QString key = sessionKey(rootPath);
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.take(key); handle && handle->isRunning())
        handle->terminate();
    m_pendingOutput.remove(key);
    m_flushScheduled.remove(key);
    const auto found = m_sessions.find(key);
    if (found != m_sessions.end()) {
        found->isRunning = false;
        found->exitCode = -1;
    }
    setStatus(QStringLiteral("Stopped workspace command."));
    emit rowsChanged();
}

// With the session gone, late output and the exit of its run match nothing and are ignored.
void WorkspaceCenterViewModel::clearConsole(const QString& rootPath)
{
    const QString key = sessionKey(rootPath);
    m_pendingOutput.remove(key);
    m_flushScheduled.remove(key);
    m_sessions.remove(key);
    emit rowsChanged();
}

} // namespace kestrow
