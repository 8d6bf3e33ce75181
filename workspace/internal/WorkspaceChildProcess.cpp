/*
 * Starts a program in two stages and reports a failed start as an exception in the parent. The
 * start functions resolve the program and build its byte arrays, fork, and then block on a
 * close-on-exec pipe that carries either an errno or end of file. Once execve has succeeded, the
 * child is paired with a pidfd and handed to the caller, who later collects it with reapChild or
 * ends it with killAndReap.
 */
#include "workspace/internal/WorkspaceChildProcess.h"

#include "workspace/WorkspaceCommandRunnerError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrow::internal {

namespace {

// Byte strings and the pointer arrays execve takes, built before fork.
struct ExecImage {
    QByteArray program;
    QByteArray directory;
    std::vector<QByteArray> argumentBytes;
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // The pointer arrays refer to the bytes held in the two vectors, so the vectors are filled
    // first and must not change afterwards. The first argument is the program as requested, not
    // the resolved path.
    explicit ExecImage(const ChildRequest& request, const QString& resolved)
    {
        program = QFile::encodeName(resolved);
        directory = QFile::encodeName(request.directory);
        argumentBytes.push_back(QFile::encodeName(request.program));
        for (const QString& argument : request.arguments)
            argumentBytes.push_back(argument.toUtf8());
        for (const QString& name : request.environment.keys())
            environmentBytes.push_back((name + u'=' + request.environment.value(name)).toUtf8());
        for (QByteArray& bytes : argumentBytes)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
        for (QByteArray& bytes : environmentBytes)
            envp.push_back(bytes.data());
        envp.push_back(nullptr);
    }
};

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Accepts -1, so error paths can pass a descriptor that was never opened.
void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// In the child: signals as a fresh program expects them, the working directory, then execve.
// On failure the errno goes down the report pipe.
[[noreturn]] void execInChild(const ExecImage& image, int report)
{
    // Despite its name the set is empty, so installing it unblocks every signal. A blocked mask
    // and ignored signals would otherwise survive execve.
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
        ::signal(signal, SIG_DFL);
    int error = 0;
    if (!image.directory.isEmpty() && ::chdir(image.directory.constData()) != 0)
        error = errno;
    // A failed chdir skips execve, so the program never runs in the wrong directory. execve
    // returns only on failure.
    if (error == 0) {
        ::execve(image.program.constData(), image.argv.data(), image.envp.data());
        error = errno;
    }
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {}
    ::_exit(127);
}

// Waits for the report pipe: end of file means execve succeeded.
void awaitExec(pid_t pid, int report)
{
    int error = 0;
    ssize_t n = 0;
    do
        n = ::read(report, &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(report);
    // A full int arrives only when the start failed, so the child is about to exit and the
    // blocking wait is short. Reaping it before the throw leaves no zombie.
    if (n == sizeof error) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        throw WorkspaceCommandRunnerError::launchFailed(error);
    }
}

// The child has not been reaped yet, so its pid cannot have been reused even if it has already
// exited.
Child watched(pid_t pid)
{
    Child child;
    child.pid = pid;
    child.pidfd = pidfdOpen(pid);
    if (child.pidfd < 0) {
        // Saved first, because the calls in killAndReap can overwrite errno.
        const int error = errno;
        killAndReap(pid);
        throw WorkspaceCommandRunnerError::launchFailed(error);
    }
    return child;
}

QString resolvedOrThrow(const ChildRequest& request)
{
    const std::optional<QString> resolved = findProgram(request.program, request.environment);
    if (!resolved)
        throw WorkspaceCommandRunnerError::launchFailed(ENOENT);
    return *resolved;
}

} // namespace

std::optional<QString> findProgram(const QString& program, const QProcessEnvironment& environment)
{
    // A name with a slash is not checked here; if it cannot be run, execve's errno reports it.
    if (program.contains(u'/'))
        return program;
    for (const QString& directory : environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts)) {
        const QString candidate = directory + u'/' + program;
        const QFileInfo info(candidate);
        // Relative PATH entries are passed over: with "bin:/usr/bin" and the name "git", only
        // /usr/bin/git can match.
        if (directory.startsWith(u'/') && info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

Child startChild(const ChildRequest& request)
{
    const ExecImage image(request, resolvedOrThrow(request));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw WorkspaceCommandRunnerError::launchFailed(errno);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        closeQuietly(null);
        closeQuietly(report[0]);
        closeQuietly(report[1]);
        throw WorkspaceCommandRunnerError::launchFailed(error);
    }
    if (pid == 0) {
        ::setsid();
        // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 outlive execve. If
        // /dev/null could not be opened, a stream relying on it fails here with EBADF.
        const int in = request.standardInput >= 0 ? request.standardInput : null;
        const int out = request.standardOutput >= 0 ? request.standardOutput : null;
        const int err = request.standardError >= 0 ? request.standardError : null;
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            const int error = errno;
            // Unwritten, the parent sees the child end with 127: a start that failed all the same.
            if (::write(report[1], &error, sizeof error) != ssize_t(sizeof error)) {
            }
            ::_exit(127);
        }
        execInChild(image, report[1]);
    }
    // The parent must drop its write end before awaitExec, or the read would never see end of
    // file.
    closeQuietly(null);
    ::close(report[1]);
    awaitExec(pid, report[0]);
    return watched(pid);
}

Child startChildOnTerminal(const ChildRequest& request, int& master)
{
    const ExecImage image(request, resolvedOrThrow(request));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw WorkspaceCommandRunnerError::launchFailed(errno);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) {
        const int error = errno;
        closeQuietly(report[0]);
        closeQuietly(report[1]);
        throw WorkspaceCommandRunnerError::pseudoTerminal(error);
    }
    // forkpty has already given the child its own session and standard streams, so no setsid or
    // dup2 is needed, and the request's descriptors go unused.
    if (pid == 0)
        execInChild(image, report[1]);
    ::close(report[1]);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    try {
        awaitExec(pid, report[0]);
        Child child = watched(pid);
        // Set only on success; on a throw the master is closed below and the caller's variable
        // keeps its value.
        master = terminal;
        return child;
    } catch (...) {
        ::close(terminal);
        throw;
    }
}

std::optional<int> reapChild(pid_t pid)
{
    int status = 0;
    pid_t done = 0;
    do
        done = ::waitpid(pid, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    // waitpid gives 0 while the child runs and -1 when there is nothing to wait for; both yield no
    // status.
    if (done != pid)
        return std::nullopt;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return std::nullopt;
}

void killAndReap(pid_t pid)
{
    // A pid of 0 would signal the caller's own process group, and -1 every process it may signal.
    if (pid <= 0)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace kestrow::internal
