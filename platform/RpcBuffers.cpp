#include "platform/RpcBuffers.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kestrow::RpcBuffers {

namespace {

// The advice for the pages wholly inside [begin, begin + length): only pages of the caller's own
// allocation are touched. Failure (an old kernel, memory short right now) only leaves the pages
// as they were.
void advise(char* begin, qsizetype length, int advice) noexcept
{
    if (!begin || length < kResidentFromBytes)
        return;
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + std::uintptr_t(length)) & ~(page - 1);
    if (end <= start)
        return;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, advice);
}

} // namespace

void makeResident(char* begin, qsizetype length) noexcept
{
    advise(begin, length, MADV_POPULATE_WRITE);
}

void release(char* begin, qsizetype length) noexcept
{
    advise(begin, length, MADV_DONTNEED);
}

void reserveResident(QByteArray& buffer, qsizetype size)
{
    const qsizetype used = buffer.size();
    if (size <= used)
        return;
    if (roomAfterEnd(buffer) < size - used)
        buffer.reserve(size);
    makeResident(buffer.data() + used, std::min(size - used, roomAfterEnd(buffer)));
}

} // namespace kestrow::RpcBuffers
