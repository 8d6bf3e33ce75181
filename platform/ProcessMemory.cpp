#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace kestrow::ProcessMemory {

bool keepFreedMemory() noexcept
{
    // Fixing the mapping threshold also turns off glibc's own adjustment of both values, which
    // otherwise depends on the sizes the process happened to free first.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kMappedFromBytes) == 1;
    const bool kept = ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes) == 1;
    return mapped && kept;
}

void giveBackFreedMemory() noexcept
{
    ::malloc_trim(0);
}

} // namespace kestrow::ProcessMemory
