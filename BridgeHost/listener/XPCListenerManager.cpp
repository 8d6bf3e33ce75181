#include "BridgeHost/listener/XPCListenerManager.h"

#include "platform/Files.h"
#include "platform/LogRateLimiter.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessInfo.h"
#include "platform/RpcTransportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridge.listener", QStringLiteral("Bridge"));
    return logger;
}

// Symbolic links resolved and "." and ".." removed; a path that does not exist keeps its
// cleaned form, so it can only equal another path that does not exist either.
QString canonicalPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace

XPCListenerManager::XPCListenerManager(KestrowBridgeXPCProtocol& handler, QString bundledCLIPath,
                                       QStringList trustedDevelopmentBuildRoots, QString socketPath, QObject* parent)
    : QObject(parent),
      m_handler(handler),
      m_bundledCLIPath(std::move(bundledCLIPath)),
      m_trustedDevelopmentBuildRoots(std::move(trustedDevelopmentBuildRoots)),
      m_socketPath(std::move(socketPath)),
      m_exporter(handler)
{}

XPCListenerManager::~XPCListenerManager()
{
    stop();
}

bool XPCListenerManager::takeActivatedSocket()
{
    // Only what we expect: exactly one descriptor, passed to this very process, a listening Unix
    // stream socket bound to our path. Anything else is left alone and we bind ourselves.
    const int count = sd_listen_fds(1);
    if (count != 1)
        return false;
    const int fd = SD_LISTEN_FDS_START;
    const QByteArray path = QFile::encodeName(m_socketPath);
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, path.constData(), 0) <= 0) {
        log().warning(QStringLiteral("Ignored a handed-over socket that is not the bridge socket"));
        return false;
    }
    m_server->listenOnDescriptor(fd);
    return true;
}

void XPCListenerManager::start()
{
    if (isRunning())
        return;
    m_server = std::make_unique<LocalRpcServer>(m_socketPath, m_calls);
    m_server->setAdmissionRule([this](const RpcPeer& peer) { return isAllowedClient(peer); });
    try {
        if (takeActivatedSocket()) {
            m_socketActivated = true;
            return;
        }
        files::ensurePrivateDirectory(QFileInfo(m_socketPath).absolutePath());
        // One host binds at a time: the lock is held for as long as we listen, and the kernel
        // drops it when the process ends, so a crashed host never keeps a new one out.
        const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
        m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0)
            throw RpcTransportError(RpcTransportErrorCode::listenFailed, errno);
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            throw RpcTransportError(error == EWOULDBLOCK ? RpcTransportErrorCode::addressInUse
                                                         : RpcTransportErrorCode::listenFailed,
                                    error == EWOULDBLOCK ? 0 : error);
        }
        // Under the lock, a socket file left behind is a dead host's, unless a host that does
        // not take the lock answers on it; the server's probe tells, without waiting.
        m_server->listen();
    } catch (...) {
        stop();
        throw;
    }
}

void XPCListenerManager::stop()
{
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    m_socketActivated = false;
}

bool XPCListenerManager::isRunning() const
{
    return m_server && m_server->isListening();
}

bool XPCListenerManager::isAllowedClient(const RpcPeer& peer) const
{
    // The executable is read through the process handle when there is one, and in every case
    // tied to the start time taken at accept: a pid that now names another process is refused.
    // Read once through the handle and kept: the tool makes itself non-dumpable once admitted.
    std::optional<QString> path = peer.process ? peer.process->firstExecutablePath() : processPath(peer.pid);
    const auto startTime = peer.process ? peer.process->startTime() : ProcessInfo::startTime(peer.pid);
    const bool sameProcess =
        peer.startTime && startTime == peer.startTime && ProcessInfo::isAlive(peer.pid, peer.startTime);
    const bool allowed =
        sameProcess && path && isTrustedClientPath(*path, m_bundledCLIPath, m_trustedDevelopmentBuildRoots);
    if (!allowed) {
        // A program that connects in a loop gets its first few refusals logged, then a count.
        static LogRateLimiter refusals(std::chrono::seconds(10), LogRateLimiter::steadyNow, 3);
        refusals.warning(log(), QStringLiteral("Refused a bridge connection from pid %1 (%2)")
                                    .arg(peer.pid)
                                    .arg(!sameProcess ? QStringLiteral("process changed since it connected")
                                                      : path.value_or(QStringLiteral("executable unknown"))));
    }
    return allowed;
}

std::optional<QString> XPCListenerManager::ownTeamIdentifier()
{
    return std::nullopt;
}

std::optional<QString> XPCListenerManager::processPath(pid_t pid)
{
    return ProcessInfo::executablePath(pid);
}

bool XPCListenerManager::isTrustedClientPath(const QString& callerPath, const QString& bundledCLIPath,
                                             const QStringList& trustedDevelopmentBuildRoots)
{
    if (callerPath.isEmpty())
        return false;
    const QString caller = canonicalPath(callerPath);
    if (!bundledCLIPath.isEmpty() && caller == canonicalPath(bundledCLIPath))
        return true;
    if (QFileInfo(caller).fileName() != QLatin1String("kestrow"))
        return false;
    for (const QString& root : trustedDevelopmentBuildRoots) {
        if (root.isEmpty())
            continue;
        if (caller.startsWith(canonicalPath(root) + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace kestrow
