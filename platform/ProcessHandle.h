#pragma once

#include "platform/ProcessInfo.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace kestrow {

// A held reference to one process: its pidfd. Unlike a pid, a pidfd never comes to name another
// process, so facts read from /proc/<pid> while the pidfd still reports the process alive belong
// to that process and not to a later one that reuses the pid. Reads check liveness through the
// pidfd after reading, and answer nothing when the process has gone meanwhile.
class ProcessHandle final {
public:
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // The process at the other end of a connected Unix socket. SO_PEERPIDFD (Linux 6.5) names
    // the process that connected, so no pid reuse can come between; on older kernels the pid
    // from SO_PEERCRED is opened with pidfd_open at once. nullptr when neither works.
    static std::shared_ptr<const ProcessHandle> forSocketPeer(int socketDescriptor, pid_t pid);
    // pidfd_open of a pid; nullptr when it is gone or the kernel has no pidfds.
    static std::shared_ptr<const ProcessHandle> open(pid_t pid);

    pid_t pid() const { return m_pid; }
    // The descriptor; owned by the handle, valid for its lifetime.
    int descriptor() const { return m_fd; }

    // Whether the process is still running (a zombie counts as exited).
    bool isAlive() const;
    // Whether the pidfd shows the process not yet exited, by a look that waits for nothing and
    // reads nothing from /proc: until it exits it is not reaped either, so its pid names nobody
    // else. False once it has exited, and when the look fails (isAlive() still answers then).
    bool hasNotExited() const;
    // /proc/<pid>/stat, confirmed to be this process's.
    std::optional<ProcessStat> readStat() const;
    std::optional<std::uint64_t> startTime() const;
    // /proc/<pid>/exe, confirmed to be this process's.
    std::optional<QString> executablePath() const;
    // The executable as first read through this handle, kept: a process may make itself
    // non-dumpable once it is running (the command-line tool does, after its admission), which
    // hides /proc/<pid>/exe from every process without CAP_SYS_PTRACE. Not thread-safe.
    std::optional<QString> firstExecutablePath() const;

private:
    ProcessHandle(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    // Whether the kernel still has the process (alive or a zombie not yet reaped).
    bool exists() const;

    int m_fd;
    pid_t m_pid;
    mutable std::optional<QString> m_firstExecutablePath;
};

} // namespace kestrow
