/*
 * Runs one command at a time per workspace root and turns its callbacks into signals. The session,
 * process handle, waiting text and flush mark of a root sit in four hashes under the same key. run
 * stores a session with a fresh id, then starts the process; chunks go through appendOutput into a
 * waiting batch, flushOutput moves the batch into the session, and finish flushes once more before
 * it records the status and emits runFinished. The id travels with each callback, so one from a
 * replaced run is ignored. consoleMap reads a session as a row's data.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterConsoles.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "platform/Error.h"
#include "workspace/WorkspaceResetPreviewSummary.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;
namespace Support = WorkspaceCenterSupport;

WorkspaceCenterConsoles::WorkspaceCenterConsoles(StartCommand start, QObject* parent)
    : QObject(parent), m_start(std::move(start))
{}

WorkspaceCenterConsoles::~WorkspaceCenterConsoles()
{
    for (const auto& handle : std::as_const(m_handles)) {
        if (handle && handle->isRunning())
            handle->terminate();
    }
}

// The path is used as given. run standardizes its path first, so the other methods find that
// console only when passed the standardized form.
QString WorkspaceCenterConsoles::key(const QString& rootPath)
{
    return rootPath + Texts::kSessionSuffix;
}

bool WorkspaceCenterConsoles::isCurrent(const QString& key, const QUuid& id) const
{
    const auto found = m_sessions.constFind(key);
    return found != m_sessions.cend() && found->id == id;
}

bool WorkspaceCenterConsoles::isRunning(const QString& rootPath) const
{
    const auto found = m_sessions.constFind(key(rootPath));
    return found != m_sessions.cend() && found->isRunning;
}

QString WorkspaceCenterConsoles::output(const QString& rootPath) const
{
    return m_sessions.value(key(rootPath)).output;
}

// then is called at once, inside this call, when no process runs; otherwise on a later turn of the
// event loop.
void WorkspaceCenterConsoles::afterRunEnds(const QString& rootPath, std::function<void()> then)
{
    const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(key(rootPath));
    if (!handle || !handle->isRunning()) {
        then();
        return;
    }
    handle->terminate();
    auto* poll = new QTimer(this);
    poll->setInterval(50);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    connect(poll, &QTimer::timeout, this, [poll, handle, elapsed, then = std::move(then)] {
        // Checked every 50 ms: a process that ends after 120 ms is noticed at about 150 ms; one
        // that does not end is given up at about 5000 ms, and then runs anyway.
        if (handle->isRunning() && elapsed->elapsed() < kEndWaitMs)
            return;
        // Stopped before the callback, so a nested event loop inside then cannot fire this timer
        // again; deleteLater because the timer is still emitting its signal.
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start();
}

void WorkspaceCenterConsoles::run(const QString& title, const QString& rootPath, const QStringList& arguments)
{
    const QString root = Support::standardized(rootPath);
    const QString k = key(root);
    if (const std::shared_ptr<WorkspaceConsoleProcess> old = m_handles.take(k); old && old->isRunning())
        old->terminate();
    // Unflushed text of the old run must not reach the new console, and without its mark the old
    // flush timer does nothing when it fires.
    m_pendingOutput.remove(k);
    m_flushScheduled.remove(k);
    Session session;
    session.id = QUuid::createUuid();
    session.rootPath = root;
    session.title = title;
    session.arguments = arguments;
    m_sessions.insert(k, session);
    emit statusMessage(QStringLiteral("Running ") + title + QLatin1Char('.'));
    const QUuid id = session.id;
    QPointer<WorkspaceCenterConsoles> self(this);
    try {
        // An unset start function goes through the catch below, so the console shows it like any
        // other failed start.
        if (!m_start)
            throw Error(QStringLiteral("The workspace runner is not available."));
        std::unique_ptr<WorkspaceConsoleProcess> handle = m_start(
            root, arguments,
            [self, k, id](const QString& chunk) {
                if (self)
                    self->appendOutput(k, chunk, id);
            },
            [self, k, id](int status) {
                if (self)
                    self->finish(k, status, id);
            });
        // The exit may already have been handled when the run ended at once.
        if (isCurrent(k, id) && m_sessions[k].isRunning)
            m_handles.insert(k, std::shared_ptr<WorkspaceConsoleProcess>(std::move(handle)));
    } catch (const std::exception& error) {
        if (m_sessions.contains(k)) {
            Session& failed = m_sessions[k];
            failed.isRunning = false;
            failed.exitCode = -1;
            failed.output = Texts::commandStartFailureMessage(Support::errorText(error), arguments);
        }
        emit statusMessage(QStringLiteral("Failed to start workspace command. See details for next steps."));
    }
    emit changed();
}

void WorkspaceCenterConsoles::appendOutput(const QString& key, const QString& chunk, const QUuid& id)
{
    if (!isCurrent(key, id))
        return;
    m_pendingOutput[key] += chunk;
    // With a delay of 80 ms, chunks at 0, 30 and 70 ms share the timer set by the first and are
    // drawn once; a chunk at 90 ms sets a new one.
    if (m_flushScheduled.value(key) == id)
        return;
    m_flushScheduled.insert(key, id);
    QTimer::singleShot(kFlushDelayMs, this, [this, key, id] {
        if (m_flushScheduled.value(key) == id)
            flushOutput(key, id);
    });
}

void WorkspaceCenterConsoles::flushOutput(const QString& key, const QUuid& id)
{
    // Removed first, so the next chunk can schedule a flush again.
    m_flushScheduled.remove(key);
    auto found = m_sessions.find(key);
    if (found == m_sessions.end() || found->id != id)
        return;
    const QString pending = m_pendingOutput.take(key);
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(key))
        found->echoEnabled = handle->echoEnabled();
    // The echo state may have changed even without new text, so the rows are still told.
    if (pending.isEmpty()) {
        emit changed();
        return;
    }
    found->output += pending;
    // Only the newest part of a long run stays; the rest would only slow the screen down.
    if (found->output.size() > kOutputLimit) {
        // Sizes count UTF-16 units: 1,048,000 stored plus 1,000 new make 1,049,000, so the oldest
        // 424 are cut to leave 1,048,576.
        found->output = found->output.right(kOutputLimit);
        found->truncated = true;
    }
    emit changed();
}

void WorkspaceCenterConsoles::finish(const QString& key, int status, const QUuid& id)
{
    if (!isCurrent(key, id))
        return;
    flushOutput(key, id);
    // The changed signal from the flush may have led a slot to clear or rerun this console.
    if (!isCurrent(key, id))
        return;
    m_handles.remove(key);
    Session& session = m_sessions[key];
    session.isRunning = false;
    session.exitCode = status;
    // A password prompt may have left echo off; the ended run must not pass that on.
    session.echoEnabled = true;
    if (status != 0) {
        // Whitespace alone counts as no output; anything else the tool printed is kept.
        if (session.output.trimmed().isEmpty())
            session.output = Texts::commandExitFailureMessage(session.title, status, session.arguments);
        emit statusMessage(session.title + QStringLiteral(" exited with ") + QString::number(status) +
                           QStringLiteral(". See details for next steps."));
    } else {
        emit statusMessage(session.title + QStringLiteral(" finished."));
    }
    emit changed();
    // Copies: a handler may start a new run in this console.
    const QString root = session.rootPath, title = session.title;
    const QStringList arguments = session.arguments;
    emit runFinished(root, title, arguments, status);
}

void WorkspaceCenterConsoles::setInput(const QString& rootPath, const QString& text)
{
    // Emits nothing, and text for a root without a session is dropped.
    const auto found = m_sessions.find(key(rootPath));
    if (found != m_sessions.end())
        found->input = text;
}

void WorkspaceCenterConsoles::sendInput(const QString& rootPath)
{
    const QString k = key(rootPath);
    const auto found = m_sessions.find(k);
    const QString text = found != m_sessions.end() ? found->input.trimmed() : QString();
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.value(k))
        handle->sendLine(text);
    if (found != m_sessions.end())
        found->input.clear();
    emit changed();
}

// Output already shown stays, text not yet flushed is dropped, and -1 is set at once instead of
// waiting for the process to report a status.
void WorkspaceCenterConsoles::stop(const QString& rootPath)
{
    const QString k = key(rootPath);
    if (const std::shared_ptr<WorkspaceConsoleProcess> handle = m_handles.take(k); handle && handle->isRunning())
        handle->terminate();
    m_pendingOutput.remove(k);
    m_flushScheduled.remove(k);
    const auto found = m_sessions.find(k);
    if (found != m_sessions.end()) {
        found->isRunning = false;
        found->exitCode = -1;
    }
    emit statusMessage(QStringLiteral("Stopped workspace command."));
    emit changed();
}

void WorkspaceCenterConsoles::clear(const QString& rootPath)
{
    const QString k = key(rootPath);
    m_pendingOutput.remove(k);
    m_flushScheduled.remove(k);
    m_sessions.remove(k);
    emit changed();
}

void WorkspaceCenterConsoles::clearInputs()
{
    for (Session& session : m_sessions)
        session.input.clear();
}

QVariantMap WorkspaceCenterConsoles::consoleMap(const QString& rootPath) const
{
    const auto found = m_sessions.constFind(key(rootPath));
    if (found == m_sessions.cend())
        return {};
    const Session& s = *found;
    QString status = QStringLiteral("finished");
    // Running is tested first because an exit code not yet set also compares unequal to 0. The -1
    // of a failed start reads as failed.
    if (s.isRunning)
        status = QStringLiteral("running");
    else if (s.exitCode != 0)
        status = QStringLiteral("failed");
    QVariantMap warning;
    if (const auto restore = workspaceResetRestoreWarning(s.output)) {
        warning = {{QStringLiteral("title"), restore->title},
                   {QStringLiteral("message"), restore->message},
                   {QStringLiteral("advice"), restore->advice}};
    }
    QString output = s.output;
    // Added to the copy, so the notice neither grows the stored output nor gets cut with it.
    if (s.truncated)
        output.prepend(QStringLiteral("[Earlier output was cut to keep the console responsive.]\n"));
    return {{QStringLiteral("title"), s.title},
            {QStringLiteral("state"), status},
            {QStringLiteral("commandLine"), Texts::commandDisplayString(s.arguments)},
            {QStringLiteral("output"), output.isEmpty() ? QStringLiteral("Waiting for output...") : output},
            {QStringLiteral("isRunning"), s.isRunning},
            {QStringLiteral("statusText"), Texts::consoleStatusText(s.exitCode)},
            {QStringLiteral("input"), s.input},
            // While the program reads with echo off, what is typed is a secret: the field masks it.
            {QStringLiteral("masked"), s.isRunning && !s.echoEnabled},
            {QStringLiteral("restoreWarning"), warning}};
}

} // namespace kestrow
