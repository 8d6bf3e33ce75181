#pragma once

#include <chrono>

#include <sys/un.h>

namespace kestrow {

// Connects the Unix stream socket `fd` to `address`, waiting until `deadline` for room in the
// listener's backlog. A Unix socket has no connect in progress: a full backlog answers EAGAIN to
// a non-blocking connect and leaves the socket unconnected (a poll then says it is writable, and
// the first send fails), so the wait is the kernel's own, in a blocking connect bounded by the
// socket's send timeout. The socket's blocking mode and send timeout are as they were when this
// returns. Returns 0 once connected, ETIMEDOUT when the deadline passed first, or the errno of
// any other failure (ECONNREFUSED, ENOENT for nobody listening).
int connectWithin(int fd, const sockaddr_un& address, std::chrono::steady_clock::time_point deadline);

} // namespace kestrow
