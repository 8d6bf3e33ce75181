#include "testing/SocketActivation.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow::testing {

int listeningSocket(const QString& path)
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ActivatedService::ActivatedService(const TempHome& home, const QString& executable, const QString& role,
                                   const QString& descriptorName, int socket)
{
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("KESTROW_ROLE"), role);
    environment.insert(QStringLiteral("LISTEN_FDS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LISTEN_FDNAMES"), descriptorName);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // dup2 clears close-on-exec on the copy, so descriptor 3 survives both execs.
    m_process.setChildProcessModifier([socket] { ::dup2(socket, 3); });
    // The shell keeps its pid through exec, so LISTEN_PID names the executable's own process.
    m_process.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("LISTEN_PID=$$; export LISTEN_PID; exec \"$0\""), executable});
}

ActivatedService::~ActivatedService()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace kestrow::testing
