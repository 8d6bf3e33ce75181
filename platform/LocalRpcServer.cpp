#include "platform/LocalRpcServer.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"
#include "platform/RpcTransportError.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("rpc", QStringLiteral("RPC"));
    return logger;
}

// Connections the kernel may queue before we accept them.
constexpr int kListenBacklog = 64;

// Pause before accepting again when we ran out of descriptors, so a full table does not spin.
constexpr int kAcceptRetryMs = 100;

std::optional<sockaddr_un> socketAddress(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// True when something accepts connections at the path right now.
bool serverAnswers(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool answers =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return answers;
}

} // namespace

LocalRpcServer::LocalRpcServer(QString socketPath, LocalRpcHandler& handler, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_handler(handler)
{
}

LocalRpcServer::~LocalRpcServer() { close(); }

QString LocalRpcServer::defaultSocketPath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("bridge.sock"));
}

void LocalRpcServer::listen()
{
    if (isListening())
        return;
    const auto address = socketAddress(m_socketPath);
    if (!address)
        throw RpcTransportError(RpcTransportErrorCode::listenFailed, ENAMETOOLONG);
    try {
        files::ensurePrivateDirectory(QFileInfo(m_socketPath).absolutePath());
    } catch (const FileError& error) {
        throw RpcTransportError(RpcTransportErrorCode::listenFailed, error.osError());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw RpcTransportError(RpcTransportErrorCode::listenFailed, errno);
    const auto fail = [fd](RpcTransportErrorCode code, int error) {
        ::close(fd);
        throw RpcTransportError(code, error);
    };
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    if (::bind(fd, raw, sizeof *address) != 0) {
        if (errno != EADDRINUSE)
            fail(RpcTransportErrorCode::listenFailed, errno);
        // A socket file outlives a server that crashed. Remove it only when it is a socket and
        // nothing answers on it; never remove a live server's socket or a file of another kind.
        struct stat info {};
        if (::lstat(address->sun_path, &info) != 0 || !S_ISSOCK(info.st_mode))
            fail(RpcTransportErrorCode::listenFailed, EADDRINUSE);
        if (serverAnswers(*address))
            fail(RpcTransportErrorCode::addressInUse, 0);
        ::unlink(address->sun_path);
        if (::bind(fd, raw, sizeof *address) != 0)
            fail(RpcTransportErrorCode::listenFailed, errno);
    }
    // The directory is 0700 already; the socket's own mode is the second wall.
    if (::chmod(address->sun_path, files::kPrivateFileMode) != 0) {
        const int error = errno;
        ::unlink(address->sun_path);
        fail(RpcTransportErrorCode::listenFailed, error);
    }
    struct stat bound {};
    ::lstat(address->sun_path, &bound);
    if (::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::unlink(address->sun_path);
        fail(RpcTransportErrorCode::listenFailed, error);
    }
    m_listenFd = fd;
    m_socketInode = bound.st_ino;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalRpcServer::acceptPending);
}

void LocalRpcServer::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            admit(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            log().warning(QStringLiteral("Cannot accept connections: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            m_notifier->setEnabled(false);
            QTimer::singleShot(kAcceptRetryMs, this, [this] {
                if (m_notifier)
                    m_notifier->setEnabled(true);
            });
        }
        return;
    }
}

void LocalRpcServer::admit(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        ::close(fd);
        return;
    }
    if (credentials.uid != ::geteuid()) {
        log().warning(QStringLiteral("Refused a connection from pid %1 of uid %2")
                          .arg(credentials.pid)
                          .arg(credentials.uid));
        ::close(fd);
        return;
    }
    RpcPeer peer{credentials.pid, credentials.uid, credentials.gid, ProcessInfo::startTime(credentials.pid)};
    if (m_admission) {
        bool admitted = false;
        try {
            admitted = m_admission(peer);
        } catch (const std::exception& error) {
            log().error(QStringLiteral("Admission rule failed: %1").arg(QString::fromUtf8(error.what())));
        }
        if (!admitted) {
            ::close(fd);
            return;
        }
    }
    new LocalRpcConnection(fd, peer, m_handler, this);
}

void LocalRpcServer::close()
{
    if (m_listenFd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    struct stat info {};
    const QByteArray native = QFile::encodeName(m_socketPath);
    if (::lstat(native.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == m_socketInode)
        ::unlink(native.constData());
    for (auto* connection : findChildren<LocalRpcConnection*>(Qt::FindDirectChildrenOnly))
        connection->close();
}

qsizetype LocalRpcServer::connectionCount() const
{
    qsizetype count = 0;
    for (const auto* connection : findChildren<LocalRpcConnection*>(Qt::FindDirectChildrenOnly))
        count += connection->isOpen() ? 1 : 0;
    return count;
}

} // namespace kestrow
