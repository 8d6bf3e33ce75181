// Loaded into the real `kestrow` tool with LD_PRELOAD, as any program of the user's could load
// it: before the tool's own main runs, it opens KESTROW_HOLD_COUNT connections to the socket at
// KESTROW_HOLD_SOCKET, sends each the hello given in hex in KESTROW_HOLD_HELLO, reads the
// server's first bytes, prints "held <admitted>" and keeps them all, sending nothing more, until
// its standard input ends. The host sees the installed tool at the other end of each.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string fromHex(const char* hex)
{
    std::string bytes;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(char(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

__attribute__((constructor)) void holdConnections()
{
    const char* path = std::getenv("KESTROW_HOLD_SOCKET");
    const char* count = std::getenv("KESTROW_HOLD_COUNT");
    const char* hello = std::getenv("KESTROW_HOLD_HELLO");
    if (!path || !count || !hello)
        return;
    const std::string frame = fromHex(hello);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    int admitted = 0;
    for (int i = 0; i < std::atoi(count); ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            continue;
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char welcome[64];
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size()) &&
            ::recv(fd, welcome, sizeof welcome, 0) > 0)
            ++admitted;
    }
    std::printf("held %d\n", admitted);
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    std::_Exit(0);
}

} // namespace
