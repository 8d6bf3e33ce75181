/*
 * Helpers for Unix stream sockets whose transfers are bounded by a deadline. writeAll() and
 * readExact() alternate between waitFor() and a non-blocking send or receive until all bytes have
 * passed; exchange() builds a request and its length-prefixed answer from them, under one shared
 * deadline. FileDescriptor owns a descriptor and closes it when another replaces it. Failures come
 * back as false, -1 or nothing, without a reason.
 */
#include "sshagent/socket/SSHAgentSocketIO.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrow::SSHAgentSocketIO {

namespace {

// Waits for the descriptor to be ready for `events`; false on the deadline or an error.
bool waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, events, 0};
        // Capped at a minute so the cast to int cannot overflow; a longer wait takes further
        // passes, each measuring the time left anew.
        const int ready = ::poll(&pfd, 1, int(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        // A hang-up or an error also counts as ready; the send or receive that follows reports it.
        if (ready > 0)
            return true;
    }
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // release() empties the other before reset() closes ours, so no descriptor has two owners.
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileDescriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool fitsSocketAddress(const QString& path)
{
    // The strict comparison keeps a byte for the terminating NUL: Linux's 108-byte sun_path takes
    // up to 107 bytes, counted after encoding.
    return path.toLocal8Bit().size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

int connectUnix(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un address{};
    if (native.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes, Deadline deadline)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return where SIGPIPE could end the
        // process; MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline.
        const ssize_t sent =
            ::send(fd, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent < 1)
            return false;
        offset += sent;
    }
    return true;
}

std::optional<QByteArray> readExact(int fd, qsizetype count, Deadline deadline)
{
    QByteArray buffer(count, Qt::Uninitialized);
    qsizetype offset = 0;
    while (offset < count) {
        if (!waitFor(fd, POLLIN, deadline))
            return std::nullopt;
        const ssize_t received = ::recv(fd, buffer.data() + offset, size_t(count - offset), MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The peer closed early or the receive failed; the bytes gathered so far are dropped.
        if (received < 1)
            return std::nullopt;
        offset += received;
    }
    return buffer;
}

std::optional<QByteArray> exchange(int fd, const QByteArray& frame, std::uint32_t maxLength, Deadline deadline)
{
    if (!writeAll(fd, frame, deadline))
        return std::nullopt;
    const std::optional<QByteArray> header = readExact(fd, 4, deadline);
    if (!header)
        return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(header->constData());
    // Big-endian: the bytes 0, 0, 1, 2 give 258.
    const std::uint32_t length =
        (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) | (std::uint32_t(h[2]) << 8) | std::uint32_t(h[3]);
    // Checked before readExact() allocates a buffer of the length the peer announced.
    if (length < 1 || length > maxLength)
        return std::nullopt;
    return readExact(fd, qsizetype(length), deadline);
}

} // namespace kestrow::SSHAgentSocketIO
