#pragma once

namespace kestrow::ProcessMemory {

// How much freed memory the allocator keeps for the process's next use instead of handing it back
// to the kernel. A reload of a 10,000-item vault allocates and frees about 10 MB; with the C
// library's default settings that memory goes back to the kernel once freed, and the next reload
// faults every page of it in again, one 4 KiB page at a time. On a virtual machine each of those
// faults costs several microseconds, which is most of the reload's time.
inline constexpr int kMappedFromBytes = 32 * 1024 * 1024;
inline constexpr int kKeptFreeBytes = 64 * 1024 * 1024;

// Sets the allocator up once, at the start of the process, before it allocates much: blocks
// under kMappedFromBytes come from the heap rather than from a mapping of their own (which is
// unmapped again when freed), and up to kKeptFreeBytes of free heap stay with the process.
// Returns whether the allocator took both settings (a replaced allocator, as under a sanitizer,
// may ignore them; nothing then changes).
bool keepFreedMemory() noexcept;

// Hands every free page of the heap back to the kernel now, whatever keepFreedMemory kept.
void giveBackFreedMemory() noexcept;

// How many heaps ("arenas") the allocator may keep for a process whose threads should share them.
// By default the C library gives threads heaps of their own, up to eight per processor, and a
// block freed in one heap serves only that heap's threads: after a vault load the window holds the
// freed working memory of its workers, its render thread and its rasterizer threads in several
// heaps at once, while the next allocation on another thread grows yet another one.
inline constexpr int kSharedArenas = 2;

// Whether the user's environment already chose the number of heaps: MALLOC_ARENA_MAX, or
// glibc.malloc.arena_max in GLIBC_TUNABLES (either may be null). The user's choice wins.
bool arenaCountChosenByUser(const char* mallocArenaMax, const char* glibcTunables) noexcept;

// Lets the process's threads share at most kSharedArenas heaps, unless the user's environment
// chose otherwise; called before the process starts its threads. Whether the setting was made.
bool shareArenas() noexcept;

} // namespace kestrow::ProcessMemory
