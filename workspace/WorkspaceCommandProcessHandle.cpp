#include "workspace/WorkspaceCommandProcessHandle.h"

#include "workspace/WorkspaceCommandRunnerError.h"
#include "workspace/internal/WorkspaceChildProcess.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace kestrow {

namespace {

// After the program has ended, what it wrote last may still be on its way through the
// terminal; the exit is reported once the terminal reports its end, or after this long when a
// process the program left behind still holds the terminal open.
constexpr int kDrainGraceMilliseconds = 1000;

} // namespace

std::shared_ptr<WorkspaceCommandProcessHandle> startWorkspaceCommand(const WorkspaceCommandContext& context,
                                                                     const QString& rootPath,
                                                                     const QStringList& arguments,
                                                                     WorkspaceCommandOutputHandler output,
                                                                     WorkspaceCommandExitHandler exit)
{
    internal::ChildRequest request;
    request.program = resolveKestrowCLIURL(context);
    request.arguments = QStringList{QStringLiteral("workspace")} + arguments;
    request.environment = workspaceCommandEnvironment(context.environment, context.homeDirectory);
    request.directory = rootPath;
    int master = -1;
    const internal::Child child = internal::startChildOnTerminal(request, master);
    // A handler may drop the last reference; the handle then goes once the handler has returned.
    return std::shared_ptr<WorkspaceCommandProcessHandle>(
        new WorkspaceCommandProcessHandle(child.pid, master, child.pidfd, std::move(output), std::move(exit)),
        [](WorkspaceCommandProcessHandle* handle) {
            if (handle->m_dispatching > 0)
                handle->deleteLater();
            else
                delete handle;
        });
}

WorkspaceCommandProcessHandle::WorkspaceCommandProcessHandle(pid_t pid, int master, int pidfd,
                                                             WorkspaceCommandOutputHandler output,
                                                             WorkspaceCommandExitHandler exit)
    : m_pid(pid), m_master(master), m_pidfd(pidfd), m_output(std::move(output)), m_exit(std::move(exit))
{
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WorkspaceCommandProcessHandle::readAvailable);
    m_exitNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, &WorkspaceCommandProcessHandle::processEnded);
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    m_killTimer->setInterval(kStopGraceMilliseconds);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_running)
            ::kill(-m_pid, SIGKILL);
    });
    m_drainTimer = new QTimer(this);
    m_drainTimer->setSingleShot(true);
    m_drainTimer->setInterval(kDrainGraceMilliseconds);
    connect(m_drainTimer, &QTimer::timeout, this, &WorkspaceCommandProcessHandle::reportExit);
}

WorkspaceCommandProcessHandle::~WorkspaceCommandProcessHandle()
{
    closeMaster();
    if (m_pidfd >= 0) {
        m_exitNotifier->setEnabled(false);
        if (!m_exitStatus)
            internal::killAndReap(m_pid);
        ::close(m_pidfd);
    }
}

void WorkspaceCommandProcessHandle::sendLine(const QString& text)
{
    if (!m_running || m_master < 0)
        return;
    const QByteArray bytes = text.toUtf8() + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A full terminal buffer or a program that has gone: the rest of the line is dropped.
        if (n <= 0)
            return;
        written += n;
    }
}

bool WorkspaceCommandProcessHandle::isEchoDisabled() const
{
    if (m_master < 0)
        return false;
    // On Linux the master reports the slave's settings, which the program changes.
    struct termios settings {};
    if (::tcgetattr(m_master, &settings) != 0)
        return false;
    return (settings.c_lflag & ECHO) == 0;
}

void WorkspaceCommandProcessHandle::stop()
{
    // Once reaped, the pid may already name another process: never signal it again.
    if (!m_running || m_exitStatus)
        return;
    ::kill(-m_pid, SIGTERM);
    m_killTimer->start();
}

void WorkspaceCommandProcessHandle::readAvailable()
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            const QString text = m_decoder.decode(QByteArrayView(buffer, n));
            if (!text.isEmpty())
                dispatchOutput(text);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: every holder of the slave side has closed it; nothing more will come.
        closeMaster();
        if (m_exitStatus)
            reportExit();
        return;
    }
}

void WorkspaceCommandProcessHandle::processEnded()
{
    const std::optional<int> status = internal::reapChild(m_pid);
    if (!status)
        return;
    m_exitNotifier->setEnabled(false);
    m_killTimer->stop();
    m_exitStatus = *status;
    if (m_master < 0)
        reportExit();
    else
        m_drainTimer->start();
}

void WorkspaceCommandProcessHandle::reportExit()
{
    if (!m_running)
        return;
    if (m_master >= 0) {
        readAvailable();
        if (!m_running)
            return;
    }
    m_drainTimer->stop();
    m_running = false;
    closeMaster();
    if (m_exit) {
        ++m_dispatching;
        m_exit(*m_exitStatus);
        --m_dispatching;
    }
}

void WorkspaceCommandProcessHandle::dispatchOutput(const QString& text)
{
    if (!m_output)
        return;
    ++m_dispatching;
    m_output(text);
    --m_dispatching;
}

void WorkspaceCommandProcessHandle::closeMaster()
{
    if (m_master < 0)
        return;
    // Possibly from inside the notifier's own signal: disabled now, deleted later.
    m_readNotifier->setEnabled(false);
    m_readNotifier->deleteLater();
    m_readNotifier = nullptr;
    ::close(m_master);
    m_master = -1;
}

} // namespace kestrow
