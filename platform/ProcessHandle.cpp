#include "platform/ProcessHandle.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// Older C library headers lack the option; the kernel's number is fixed.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace kestrow {

namespace {

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSendSignal(int fd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
#else
    (void)fd;
    (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<const ProcessHandle> ProcessHandle::forSocketPeer(int socketDescriptor, pid_t pid)
{
    if (pid <= 0)
        return nullptr;
    int fd = -1;
    socklen_t length = sizeof fd;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0) {
        if (fd < 0 || length != sizeof fd)
            return nullptr;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return std::shared_ptr<const ProcessHandle>(new ProcessHandle(fd, pid));
    }
    // Only a kernel without the option falls back to the pid. A peer that has gone already
    // (ESRCH) must not be replaced by whatever process holds its pid by now.
    if (errno != ENOPROTOOPT && errno != EINVAL)
        return nullptr;
    return open(pid);
}

std::shared_ptr<const ProcessHandle> ProcessHandle::open(pid_t pid)
{
    if (pid <= 0)
        return nullptr;
    const int fd = pidfdOpen(pid); // pidfds are close-on-exec by default
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<const ProcessHandle>(new ProcessHandle(fd, pid));
}

bool ProcessHandle::exists() const
{
    // Signal 0 through the pidfd reaches exactly this process, or fails with ESRCH once it has
    // exited and been reaped; EPERM still means it exists.
    return pidfdSendSignal(m_fd, 0) == 0 || errno == EPERM;
}

bool ProcessHandle::hasNotExited() const
{
    // A pidfd turns readable once its process has exited.
    pollfd look{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&look, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

bool ProcessHandle::isAlive() const
{
    if (!exists())
        return false;
    const auto stat = readStat();
    return stat && stat->state != 'Z';
}

std::optional<ProcessStat> ProcessHandle::readStat() const
{
    auto stat = ProcessInfo::readStat(m_pid);
    // Read first, confirm after: while the pidfd's process exists, its pid names nobody else, so
    // what was read is its own.
    if (!stat || !exists())
        return std::nullopt;
    return stat;
}

std::optional<std::uint64_t> ProcessHandle::startTime() const
{
    const auto stat = readStat();
    if (!stat)
        return std::nullopt;
    return stat->startTime;
}

std::optional<QString> ProcessHandle::firstExecutablePath() const
{
    if (!m_firstExecutablePath)
        m_firstExecutablePath = executablePath();
    return m_firstExecutablePath;
}

std::optional<QString> ProcessHandle::executablePath() const
{
    auto path = ProcessInfo::executablePath(m_pid);
    if (!path || !exists())
        return std::nullopt;
    return path;
}

} // namespace kestrow
