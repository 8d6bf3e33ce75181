// The allocator's settings: the user's own choice of the number of heaps, from either of the C
// library's environment variables, is found and left alone.
#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

TEST(ProcessMemoryTest, FindsTheUsersOwnChoiceOfTheNumberOfHeaps)
{
    struct Case {
        const char* mallocArenaMax;
        const char* glibcTunables;
        bool chosen;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"", "", false},
        {"4", nullptr, true},
        {"1", "glibc.malloc.tcache_count=0", true},
        {nullptr, "glibc.malloc.arena_max=8", true},
        {nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=3", true},
        {nullptr, "glibc.malloc.arena_max=3:glibc.malloc.tcache_count=0", true},
        {nullptr, "glibc.malloc.tcache_count=0", false},
        // Only the tunable of that exact name chooses the number of heaps.
        {nullptr, "glibc.malloc.arena_test=2", false},
        {nullptr, "glibc.malloc.arena_max_x=2:glibc.malloc.mmap_max=0", false},
        {nullptr, "xglibc.malloc.arena_max=2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessMemory::arenaCountChosenByUser(c.mallocArenaMax, c.glibcTunables), c.chosen)
            << (c.mallocArenaMax ? c.mallocArenaMax : "(unset)") << " / "
            << (c.glibcTunables ? c.glibcTunables : "(unset)");
    }
}

} // namespace
