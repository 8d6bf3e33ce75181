#pragma once

// Handing a listening socket to a service the way systemd does for a socket unit. Header-only
// and Qt Core only, so the Release benchmarks share it without linking the test library.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow::testing {

// A listening Unix socket at `path`, as the service manager creates it for a socket unit; -1
// when it cannot be made.
inline int listeningSocket(const QString& path, int backlog = 16)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts `executable` in `process` with `socket` as descriptor 3, LISTEN_FDS=1, the unit's
// descriptor name and LISTEN_PID set to the pid the executable runs as, over `environment`.
inline void startWithHandedOverSocket(QProcess& process, QProcessEnvironment environment, const QString& executable,
                                      const QString& descriptorName, int socket)
{
    environment.insert(QStringLiteral("LISTEN_FDS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LISTEN_FDNAMES"), descriptorName);
    process.setProcessEnvironment(environment);
    // dup2 clears close-on-exec on the copy, so descriptor 3 survives both execs. The service
    // ends with the test that started it: one killed mid-run would otherwise leave its service
    // running, holding its sockets and the PAM stand-in's configuration slots under /tmp, which
    // the test runs after it then miss.
    process.setChildProcessModifier([socket, parent = ::getpid()] {
        ::dup2(socket, 3);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    // The shell keeps its pid through exec, so LISTEN_PID names the executable's own process.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("LISTEN_PID=$$; export LISTEN_PID; exec \"$0\""), executable});
}

} // namespace kestrow::testing
