#include "platform/ProcessMemory.h"

#include <cstdlib>
#include <malloc.h>
#include <string_view>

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

bool arenaCountChosenByUser(const char* mallocArenaMax, const char* glibcTunables) noexcept
{
    if (mallocArenaMax && *mallocArenaMax)
        return true;
    // GLIBC_TUNABLES is a colon-separated list of name=value pairs.
    std::string_view rest = glibcTunables ? glibcTunables : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        const std::string_view pair = rest.substr(0, end);
        if (pair.substr(0, pair.find('=')) == "glibc.malloc.arena_max")
            return true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

bool shareArenas() noexcept
{
    if (arenaCountChosenByUser(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES")))
        return false;
    return ::mallopt(M_ARENA_MAX, kSharedArenas) == 1;
}

} // namespace kestrow::ProcessMemory
