/*
 * Keeps sixteen notes, behind one mutex, of where list blocks begin and how many elements they
 * hold, to tell how much room lies before a list's first element. remember writes a note,
 * roomBefore looks one up by the list's data pointer, and forget clears those covering a pointer.
 * Notes are bare addresses that own nothing and may outlive their block.
 */
#include "AuthenticatorData/internal/NearerEndEdits.h"

#include <array>
#include <mutex>

namespace kestrow::nearerend::grown {
namespace {

struct Block {
    const char* firstSlot = nullptr;
    qsizetype capacity = 0;
};

// A few lists are edited this way at a time (one a kind, and its copies): the newest blocks
// are kept, the oldest note overwritten.
struct Blocks {
    std::mutex mutex;
    std::array<Block, 16> blocks{};
    std::size_t next = 0;
};

Blocks& blocks()
{
    static Blocks instance;
    return instance;
}

bool holds(const Block& block, const char* data, std::size_t elementBytes)
{
    return block.firstSlot && data >= block.firstSlot &&
           data < block.firstSlot + std::size_t(block.capacity) * elementBytes;
}

} // namespace

void remember(const void* firstSlot, qsizetype capacity)
{
    Blocks& known = blocks();
    std::lock_guard lock(known.mutex);
    known.blocks[known.next] = Block{static_cast<const char*>(firstSlot), capacity};
    known.next = (known.next + 1) % known.blocks.size();
}

void forget(const void* data, std::size_t elementBytes)
{
    Blocks& known = blocks();
    std::lock_guard lock(known.mutex);
    // Goes through all the notes, as an outdated one may cover the same address as a newer one.
    for (Block& block : known.blocks)
        if (holds(block, static_cast<const char*>(data), elementBytes))
            block = Block{};
}

qsizetype roomBefore(const void* data, std::size_t elementBytes, qsizetype size, qsizetype capacity)
{
    const char* const at = static_cast<const char*>(data);
    Blocks& known = blocks();
    std::lock_guard lock(known.mutex);
    for (const Block& block : known.blocks) {
        if (block.capacity != capacity || !holds(block, at, elementBytes))
            continue;
        // With 200-byte elements and data 1600 bytes past firstSlot, the room is 8. An offset of
        // 1700, or 8 + size above the capacity, shows a note that does not fit this list.
        const std::size_t offset = std::size_t(at - block.firstSlot);
        const qsizetype room = qsizetype(offset / elementBytes);
        if (offset % elementBytes == 0 && room + size <= capacity)
            return room;
    }
    return 0;
}

} // namespace kestrow::nearerend::grown
