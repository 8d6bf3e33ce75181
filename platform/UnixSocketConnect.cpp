#include "platform/UnixSocketConnect.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace kestrow {

namespace {

timeval timeoutOf(std::chrono::steady_clock::duration left)
{
    // A zero timeout would wait for ever; anything left waits at least a millisecond.
    const auto micros =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 1'000);
    return timeval{time_t(micros / 1'000'000), suseconds_t(micros % 1'000'000)};
}

} // namespace

int connectWithin(int fd, const sockaddr_un& address, std::chrono::steady_clock::time_point deadline)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    timeval savedTimeout{};
    socklen_t length = sizeof savedTimeout;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &savedTimeout, &length) != 0)
        return errno;
    if ((flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    int error = 0;
    // Tried once even with no time left: a listener with room takes us at once.
    for (bool first = true;; first = false) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (!first && left <= std::chrono::steady_clock::duration::zero()) {
            error = ETIMEDOUT;
            break;
        }
        const timeval timeout = timeoutOf(left);
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
            error = errno;
            break;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        // EAGAIN: the backlog stayed full for the whole timeout; the deadline above tells.
        if (errno != EINTR && errno != EAGAIN) {
            error = errno;
            break;
        }
    }
    const int restoreError = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &savedTimeout, sizeof savedTimeout) == 0 &&
                                     ((flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags) == 0)
                                 ? 0
                                 : errno;
    return error != 0 ? error : restoreError;
}

} // namespace kestrow
