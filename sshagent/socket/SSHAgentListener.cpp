/*
 * Serves the agent protocol on a Unix stream socket, with one accept thread and a thread per
 * connection. start() or bindSocket() obtains a listening descriptor and run() gives it to
 * acceptLoop(), which clears out finished connections, makes room, accepts and passes the newcomer
 * to admit(). admit() checks the peer's uid and starts serve(), which feeds received bytes to an
 * SSHAgentConnection and writes back its replies. The threads share the table m_connections,
 * guarded by m_connectionsMutex together with the flags in its entries. stop() tears down in a
 * fixed order: accept thread, server socket, then connection threads.
 */
#include "sshagent/socket/SSHAgentListener.h"

#include "sshagent/protocol/SSHAgentConnection.h"
#include "sshagent/socket/SSHAgentSocketIO.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/LogRateLimiter.h"
#include "platform/ProcessInfo.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace kestrow {

namespace {

using std::chrono::milliseconds;

constexpr int kBacklog = 5;
constexpr qsizetype kReadChunk = 64 * 1024;
constexpr milliseconds kReplyTimeout{10'000};
constexpr milliseconds kFirstBackoff{50};
constexpr milliseconds kLongestBackoff{1'000};

const Logger& log()
{
    static const Logger logger("ssh-agent", QStringLiteral("SSHAgent"));
    return logger;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Lines a crowd of peers provokes (refusals, connections closed to make room), written on the
// accept thread: the first few of a flood, then one per interval with the count held back.
void warnRateLimited(const QString& message)
{
    static LogRateLimiter limiter(std::chrono::seconds(10), LogRateLimiter::steadyNow, 3);
    limiter.warning(log(), message);
}

// Errors that go away on their own once other descriptors or memory are released: waiting
// a little before the next accept keeps the loop from spinning on them.
bool isResourceError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

SSHAgentListener::SSHAgentListener(std::shared_ptr<SSHAgentRequestHandler> handler, SSHAgentListenerOptions options)
    : m_handler(std::move(handler)), m_options(std::move(options))
{}

SSHAgentListener::~SSHAgentListener()
{
    stop();
}

QString SSHAgentListener::defaultSocketPath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("agent.sock"));
}

// Goes through every descriptor handed over, keeps the first that fits and closes the rest so that
// none leaks. Because the variables are unset on the way, a later call in this process finds
// nothing. A negative count, the library's way to report an error, skips the loop and gives
// nothing.
std::optional<int> SSHAgentListener::activatedSocket(const QString& name)
{
    char** names = nullptr;
    // Unset the variables so the helpers we start never believe they were activated.
    const int count = sd_listen_fds_with_names(1, &names);
    std::optional<int> found;
    for (int i = 0; i < count; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        if (!found && names && names[i] && QString::fromUtf8(names[i]) == name &&
            sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            found = fd;
        } else {
            ::close(fd);
        }
    }
    if (names) {
        for (int i = 0; i < count; ++i)
            ::free(names[i]);
        ::free(names);
    }
    return found;
}

bool SSHAgentListener::start()
{
    if (m_running)
        return true;
    if (const std::optional<int> fd = activatedSocket(m_options.listenerName)) {
        // Tells stop() to leave the socket file alone, since the service manager owns it.
        m_activated = true;
        ::chmod(m_options.socketPath.toLocal8Bit().constData(), 0600);
        run(*fd);
        return true;
    }
    log().info(
        QStringLiteral("No socket named %1 was handed over; binding socket directly").arg(m_options.listenerName));
    return bindSocket();
}

bool SSHAgentListener::bindSocket()
{
    if (m_running)
        return true;
    const QByteArray path = m_options.socketPath.toLocal8Bit();
    if (!SSHAgentSocketIO::fitsSocketAddress(m_options.socketPath)) {
        log().error(QStringLiteral("Bind failed: socket path too long"));
        return false;
    }
    try {
        files::ensurePrivateDirectory(QFileInfo(m_options.socketPath).absolutePath());
    } catch (const FileError& error) {
        log().error(QStringLiteral("Bind failed: ") + error.message());
        return false;
    }
    struct stat existing {};
    // lstat() does not follow links, so a symbolic link at the path is refused as not a socket,
    // whatever it points to.
    if (::lstat(path.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            log().error(QStringLiteral("Bind failed: %1 is not a socket").arg(m_options.socketPath));
            return false;
        }
        // bind() fails on a path that exists, so a left-over socket file has to go first. A
        // connection that succeeds shows a server still listening there, and its file is left in
        // place.
        const int probe = SSHAgentSocketIO::connectUnix(m_options.socketPath);
        if (probe >= 0) {
            ::close(probe);
            log().error(QStringLiteral("Bind failed: another agent answers at %1").arg(m_options.socketPath));
            return false;
        }
        ::unlink(path.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log().error(QStringLiteral("Failed to create socket: ") + errnoText(errno));
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The socket is created 0600 from the start, not narrowed after a window where it was open.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        log().error(QStringLiteral("Bind failed: ") + errnoText(bindError));
        ::close(fd);
        return false;
    }
    ::chmod(path.constData(), 0600);
    if (::listen(fd, kBacklog) != 0) {
        log().error(QStringLiteral("Listen failed: ") + errnoText(errno));
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    m_activated = false;
    run(fd);
    return true;
}

void SSHAgentListener::run(int serverFd)
{
    m_serverFd = serverFd;
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
    // Set before the thread starts; acceptLoop() would otherwise see false and return at once.
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

void SSHAgentListener::stop()
{
    // The exchange lets one caller do the teardown; a second call, or the destructor after an
    // explicit stop(), returns here.
    if (!m_running.exchange(false))
        return;
    if (m_wakePipe[1] >= 0)
        (void)!::write(m_wakePipe[1], "x", 1);
    // Joined before the server socket is closed and the table emptied: the thread polls that
    // descriptor, and admit() could otherwise add a connection that nobody joins.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_serverFd);
    m_serverFd = -1;
    if (!m_activated)
        ::unlink(m_options.socketPath.toLocal8Bit().constData());
    std::map<std::uint64_t, Served> connections;
    {
        std::lock_guard lock(m_connectionsMutex);
        for (auto& [id, served] : m_connections) {
            // A finished connection has closed its descriptor, and the kernel may have given that
            // number to something else, so it is skipped.
            if (!served.finished)
                ::shutdown(served.fd, SHUT_RDWR);
        }
        // The table is moved out so the joins below run without the mutex. serve() takes that
        // mutex on its way out, so joining under it would deadlock.
        connections.swap(m_connections);
    }
    for (auto& [id, served] : connections) {
        if (served.thread.joinable())
            served.thread.join();
    }
    for (int& end : m_wakePipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void SSHAgentListener::acceptLoop()
{
    milliseconds backoff{0};
    while (m_running) {
        pollfd fds[2] = {{m_serverFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, m_wakePipe[0] >= 0 ? 2 : 1, backoff.count() > 0 ? int(backoff.count()) : -1);
        if (!m_running)
            break;
        if (ready < 0 && errno != EINTR) {
            backoff = std::min(std::max(backoff * 2, kFirstBackoff), kLongestBackoff);
            continue;
        }
        if (ready <= 0)
            continue;
        reapFinished();
        if (!makeRoom()) {
            // Every connection is busy: leave the newcomer in the backlog until one is not.
            backoff = kFirstBackoff;
            continue;
        }
        const int fd = ::accept4(m_serverFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (isResourceError(error)) {
                if (backoff < kLongestBackoff)
                    log().warning(QStringLiteral("accept failed: ") + errnoText(error));
                backoff = std::min(std::max(backoff * 2, kFirstBackoff), kLongestBackoff);
            } else if (error != EINTR && error != EAGAIN && error != ECONNABORTED) {
                backoff = std::min(std::max(backoff * 2, kFirstBackoff), kLongestBackoff);
            }
            continue;
        }
        backoff = milliseconds{0};
        admit(fd);
    }
}

void SSHAgentListener::admit(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        ::close(fd);
        return;
    }
    // An exact match is required, so even root is turned away when the agent runs as an ordinary
    // user.
    if (credentials.uid != ::geteuid()) {
        warnRateLimited(
            QStringLiteral("Refused a connection from pid %1 of uid %2").arg(credentials.pid).arg(credentials.uid));
        ::close(fd);
        return;
    }
    // The start time goes with the pid so that a later reader of /proc can tell this peer from a
    // process that reuses its pid.
    const SSHAgentPeer peer{credentials.pid, credentials.uid, ProcessInfo::startTime(credentials.pid)};
    // Held until the thread handle is stored: the new thread may run at once, but its first
    // setBusy() or its exit waits for this lock.
    std::lock_guard lock(m_connectionsMutex);
    // A counter and not the descriptor is the key, because descriptor numbers are reused while an
    // old entry may still await its join.
    const std::uint64_t id = m_nextConnection++;
    Served& served = m_connections[id];
    served.fd = fd;
    served.thread = std::thread([this, fd, peer, id] { serve(fd, peer, id); });
}

bool SSHAgentListener::makeRoom()
{
    std::lock_guard lock(m_connectionsMutex);
    qsizetype open = 0;
    Served* longest = nullptr;
    for (auto& [id, served] : m_connections) {
        // An entry already shut down no longer counts. With a limit of 64 and 64 unfinished
        // entries, one of them closing, 63 are open and the newcomer gets in without another
        // eviction.
        if (served.finished || served.closing)
            continue;
        ++open;
        if (!served.busy && (!longest || served.idleSince < longest->idleSince))
            longest = &served;
    }
    if (open < m_options.maxConnections)
        return true;
    if (!longest)
        return false;
    // Its thread sees the end of the stream and finishes; the descriptor stays its own to close.
    ::shutdown(longest->fd, SHUT_RDWR);
    // Keeps the next call from counting or choosing it again before its thread has set finished.
    longest->closing = true;
    warnRateLimited(QStringLiteral("Closed the longest idle connection to make room for a new one"));
    return true;
}

void SSHAgentListener::setBusy(std::uint64_t id, bool busy, bool replied)
{
    std::lock_guard lock(m_connectionsMutex);
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    // Bytes that bring no reply leave idleSince as it was, so a peer sending a frame in small
    // pieces still ages toward eviction.
    it->second.busy = busy;
    if (replied)
        it->second.idleSince = std::chrono::steady_clock::now();
}

void SSHAgentListener::reapFinished()
{
    std::lock_guard lock(m_connectionsMutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->second.finished) {
            // Joining under the mutex cannot deadlock here: serve() sets finished while holding
            // it, as its last use of the lock, so the thread can run to its end.
            it->second.thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void SSHAgentListener::serve(int fd, SSHAgentPeer peer, std::uint64_t id)
{
    SSHAgentConnection connection(*m_handler, peer);
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    // Set while a frame has begun but not ended.
    bool inFrame = false;
    std::chrono::steady_clock::time_point frameDeadline{};
    // Moves on with every reply: a connection that sends no request before it ends.
    std::chrono::steady_clock::time_point idleDeadline = std::chrono::steady_clock::now() + m_options.idleTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>((inFrame ? frameDeadline : idleDeadline) -
                                                                   std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int timeout = int(left.count());
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t received = ::recv(fd, chunk.data(), size_t(chunk.size()), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 1)
            break;
        // Covers both the handling and the write of the reply, so makeRoom() does not pick a
        // connection whose request is waiting for its answer.
        setBusy(id, true);
        const SSHAgentConnection::Output output = connection.receive(QByteArrayView(chunk).first(received));
        const bool written =
            output.replies.isEmpty() ||
            SSHAgentSocketIO::writeAll(fd, output.replies, std::chrono::steady_clock::now() + kReplyTimeout);
        setBusy(id, false, !output.replies.isEmpty());
        if (!written || output.close)
            break;
        if (!output.replies.isEmpty())
            idleDeadline = std::chrono::steady_clock::now() + m_options.idleTimeout;
        if (!connection.hasPartialFrame()) {
            inFrame = false;
        } else if (!inFrame) {
            inFrame = true;
            // Fixed when the partial frame is first seen, not moved by later pieces. With the
            // default 10 s, a frame begun at 0 s and continued at 9 s still has to be complete by
            // about 10 s.
            frameDeadline = std::chrono::steady_clock::now() + m_options.frameTimeout;
        }
    }
    // Closing and marking happen under one lock, so makeRoom() and stop() never call shutdown() on
    // a number that has been closed and reused.
    std::lock_guard lock(m_connectionsMutex);
    ::close(fd);
    const auto it = m_connections.find(id);
    if (it != m_connections.end()) {
        it->second.finished = true;
        it->second.fd = -1;
    }
}

} // namespace kestrow
