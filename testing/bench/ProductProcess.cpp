// Linked into every benchmark executable: the process starts with the allocator set up as the
// Kestrow executable sets it up, so what a benchmark measures is what the product's process does.
#include "platform/ProcessMemory.h"

namespace {

[[maybe_unused]] const bool allocatorSetUp = kestrow::ProcessMemory::keepFreedMemory();

} // namespace
