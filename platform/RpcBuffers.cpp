#include "platform/RpcBuffers.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kestrow::RpcBuffers {

void makeResident(char* begin, qsizetype length) noexcept
{
    if (!begin || length < kResidentFromBytes)
        return;
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + std::uintptr_t(length)) & ~(page - 1);
    if (end <= start)
        return;
    // Failure (an old kernel, memory short right now) only leaves the pages to fault as usual.
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void reserveResident(QByteArray& buffer, qsizetype size)
{
    const qsizetype used = buffer.size();
    if (size <= used)
        return;
    if (buffer.capacity() < size)
        buffer.reserve(size);
    makeResident(buffer.data() + used, size - used);
}

} // namespace kestrow::RpcBuffers
