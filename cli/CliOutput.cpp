/*
 * Sends bytes through write(2), resuming at the first unsent one; an empty array succeeds without
 * a call, and a result of 0 counts as failure.
 */
#include "cli/CliOutput.h"

#include <cerrno>
#include <unistd.h>

namespace kestrow::CliOutput {

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace kestrow::CliOutput
