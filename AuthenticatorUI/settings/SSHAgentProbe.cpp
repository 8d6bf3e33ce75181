/*
 * Tests an SSH agent with one real exchange over its Unix socket, blocking the calling thread. One
 * deadline, fixed before the connection, is shared by connecting, sending and both reads, so slow
 * steps use up each other's time rather than getting a fresh bound. The answer's keys are read to
 * the end but not interpreted.
 */
#include "AuthenticatorUI/settings/SSHAgentProbe.h"

#include "platform/UnixSocketConnect.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow {

namespace {

constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
// An answer this long is no agent's list of keys; the probe stops reading.
constexpr std::uint32_t kLargestAnswer = 256 * 1024;

// Closes the socket on each way out of the probe. Copying is deleted because two owners would
// close the same number twice.
class Descriptor final {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Past the deadline this gives 0, since poll() takes a negative timeout as no limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline)
{
    // An error or hang-up without the awaited event counts as failure. A signal restarts the loop,
    // with the timeout computed again from the deadline.
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a peer that has hung up into an error return instead of a SIGPIPE
        // that could end the process.
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool sshAgentAnswers(const QString& socketPath, std::chrono::milliseconds bound)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a place: with Linux's 108-byte sun_path, 107 path bytes fit and
    // 108 are refused.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + bound;
    // An agent busy enough to fill its backlog still answers once it takes us, within the bound.
    if (connectWithin(socket.get(), address, deadline) != 0)
        return false;

    // Big-endian length 1, then the type byte that this length counts.
    const std::uint8_t request[5] = {0, 0, 0, 1, kRequestIdentities};
    if (!writeAll(socket.get(), request, sizeof(request), deadline))
        return false;
    std::uint8_t header[5];
    if (!readAll(socket.get(), header, sizeof(header), deadline))
        return false;
    // Bytes 0, 0, 1, 44 give 300. That count includes the type already read in header[4], so 299
    // bytes remain; an empty list has length 5 and 4 remain.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // The answer holds at least its type and the count of keys.
    if (header[4] != kIdentitiesAnswer || length < 5 || length > kLargestAnswer)
        return false;
    // The length was checked first, so the subtraction can't wrap and a peer can't ask for a huge
    // buffer.
    std::vector<std::uint8_t> rest(length - 1);
    return readAll(socket.get(), rest.data(), rest.size(), deadline);
}

} // namespace kestrow
