#include "platform/LocalRpcServer.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/LogRateLimiter.h"
#include "platform/ProcessHandle.h"
#include "platform/RpcTransportError.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// True when something listens at the path right now. The probe never blocks: a Unix socket
// connects at once or fails at once, and a full backlog (EAGAIN) is a live server too busy to
// take us, not a stale file.
bool serverAnswers(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    const bool answers = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                         errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return answers;
}

// bind() creates the socket file with 0777 less the umask; under this umask it is 0600 from its
// first moment, with no window before a chmod. The umask is the process's: files other threads
// create meanwhile come out stricter than asked, never wider.
int bindPrivately(int fd, const sockaddr_un& address)
{
    const mode_t previous = ::umask(0177);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(previous);
    errno = error;
    return rc;
}

// Refusals at accept: the first few of a flood, then one line per interval with the count.
void warnRateLimited(const QString& message)
{
    static LogRateLimiter limiter(std::chrono::seconds(10), LogRateLimiter::steadyNow, 3);
    limiter.warning(log(), message);
}

} // namespace

LocalRpcServer::LocalRpcServer(QString socketPath, LocalRpcHandler& handler, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_handler(handler)
{}

LocalRpcServer::~LocalRpcServer()
{
    close();
}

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
    if (bindPrivately(fd, *address) != 0) {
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
        if (bindPrivately(fd, *address) != 0)
            fail(RpcTransportErrorCode::listenFailed, errno);
    }
    // The directory is 0700 already; the socket's own mode is the second wall. Checked rather
    // than set: chmod by path would follow whatever the path names by now.
    struct stat bound {};
    if (::lstat(address->sun_path, &bound) != 0 || !S_ISSOCK(bound.st_mode) ||
        (bound.st_mode & 07777) != files::kPrivateFileMode) {
        ::unlink(address->sun_path);
        fail(RpcTransportErrorCode::listenFailed, EPERM);
    }
    if (::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::unlink(address->sun_path);
        fail(RpcTransportErrorCode::listenFailed, error);
    }
    m_listenFd = fd;
    m_socketInode = bound.st_ino;
    if (m_spareFd < 0)
        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalRpcServer::acceptPending);
}

void LocalRpcServer::listenOnDescriptor(int listeningDescriptor)
{
    if (isListening())
        return;
    const int flags = ::fcntl(listeningDescriptor, F_GETFL);
    if (flags < 0 || ::fcntl(listeningDescriptor, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(listeningDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        throw RpcTransportError(RpcTransportErrorCode::listenFailed, errno);
    m_listenFd = listeningDescriptor;
    m_socketInode = 0; // not ours to unlink
    if (m_spareFd < 0)
        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalRpcServer::acceptPending);
}

void LocalRpcServer::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            try {
                admit(fd);
            } catch (...) {
                // Nothing of a peer's making may end the server.
                log().error(QStringLiteral("Admitting a connection failed"));
            }
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE && m_spareFd >= 0) {
            acceptWithoutDescriptors();
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            warnRateLimited(
                QStringLiteral("Cannot accept connections: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            m_notifier->setEnabled(false);
            QTimer::singleShot(kAcceptRetryMs, this, [this] {
                if (m_notifier)
                    m_notifier->setEnabled(true);
            });
        }
        return;
    }
}

void LocalRpcServer::acceptWithoutDescriptors()
{
    // Every descriptor is taken: give up the spare to take one waiting peer and close it, so it
    // sees the refusal now rather than waiting in connect() for a slot.
    ::close(m_spareFd);
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    warnRateLimited(QStringLiteral("Refused a connection: no file descriptors left"));
}

bool LocalRpcServer::closeLongestIdle()
{
    LocalRpcConnection* longest = nullptr;
    std::optional<std::chrono::steady_clock::time_point> since;
    for (auto* connection : findChildren<LocalRpcConnection*>(Qt::FindDirectChildrenOnly)) {
        const auto idle = connection->idleSince();
        if (idle && (!since || *idle < *since)) {
            since = idle;
            longest = connection;
        }
    }
    if (!longest)
        return false;
    warnRateLimited(
        QStringLiteral("Closing the longest idle connection, of pid %1, to make room").arg(longest->peer().pid));
    longest->close();
    return true;
}

qsizetype LocalRpcServer::openConnectionsOf(pid_t pid) const
{
    qsizetype count = 0;
    for (const auto* connection : findChildren<LocalRpcConnection*>(Qt::FindDirectChildrenOnly))
        count += connection->isOpen() && connection->peer().pid == pid ? 1 : 0;
    return count;
}

void LocalRpcServer::admit(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        ::close(fd);
        return;
    }
    if (credentials.uid != ::geteuid()) {
        warnRateLimited(
            QStringLiteral("Refused a connection from pid %1 of uid %2").arg(credentials.pid).arg(credentials.uid));
        ::close(fd);
        return;
    }
    if (openConnectionsOf(credentials.pid) >= m_limits.maxConnectionsPerProcess) {
        warnRateLimited(
            QStringLiteral("Refused a connection from pid %1: too many open connections").arg(credentials.pid));
        ::close(fd);
        return;
    }
    RpcPeer peer{credentials.pid, credentials.uid, credentials.gid, std::nullopt,
                 ProcessHandle::forSocketPeer(fd, credentials.pid)};
    if (peer.process)
        peer.startTime = peer.process->startTime();
    if (m_admission) {
        bool admitted = false;
        try {
            admitted = m_admission(peer);
        } catch (const std::exception& error) {
            log().error(QStringLiteral("Admission rule failed: %1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            log().error(QStringLiteral("Admission rule failed with an exception of unknown type"));
        }
        if (!admitted) {
            ::close(fd);
            return;
        }
    }
    if (connectionCount() >= m_limits.maxConnections && !closeLongestIdle()) {
        warnRateLimited(
            QStringLiteral("Refused a connection from pid %1: every connection is busy").arg(credentials.pid));
        ::close(fd);
        return;
    }
    new LocalRpcConnection(fd, std::move(peer), m_handler, m_limits.connection, this);
}

void LocalRpcServer::close()
{
    if (m_listenFd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    if (m_spareFd >= 0)
        ::close(m_spareFd);
    m_spareFd = -1;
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
