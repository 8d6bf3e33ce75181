#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrow {

// Bounded reads and writes on the agent's Unix stream sockets: every wait has a deadline, so a
// peer that stops mid-frame costs a bounded time, never a thread for good.
namespace SSHAgentSocketIO {

using Deadline = std::chrono::steady_clock::time_point;

// Owns one descriptor; closes it once.
class FileDescriptor final {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Whether the path fits a sockaddr_un with its terminating zero.
bool fitsSocketAddress(const QString& path);
// One attempt; a close-on-exec stream socket, or -1.
int connectUnix(const QString& path);

// Writes every byte before the deadline; false on an error, a closed peer or the deadline.
bool writeAll(int fd, const QByteArray& bytes, Deadline deadline);
// Reads exactly `count` bytes before the deadline; nothing on end of stream, error or deadline.
std::optional<QByteArray> readExact(int fd, qsizetype count, Deadline deadline);
// Sends one frame and reads one reply frame, returning its body: a length of 1 to maxLength.
std::optional<QByteArray> exchange(int fd, const QByteArray& frame, std::uint32_t maxLength, Deadline deadline);

} // namespace SSHAgentSocketIO
} // namespace kestrow
