#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace kestrow::RpcBuffers {

// Ranges shorter than this are left to fault in page by page: one system call costs more than
// the few faults it would save.
inline constexpr qsizetype kResidentFromBytes = 64 * 1024;

// Asks the kernel to map, in one call, the pages wholly inside [begin, begin + length) that a
// caller is about to write. A multi-megabyte reply written into fresh memory otherwise takes one
// page fault per 4 KiB, and on a virtual machine each fault is an exit to the hypervisor: for a
// 4 MB frame that is tens of milliseconds, several times the cost of the copy itself. Only pages
// of the caller's own allocation are touched (the range is narrowed to whole pages), their
// contents stay as they are, and a kernel without the request simply faults as before.
void makeResident(char* begin, qsizetype length) noexcept;

// Gives the kernel back the pages wholly inside [begin, begin + length) of a caller's own
// allocation whose contents it no longer needs (they read as zero if touched again), so memory
// reserved for a frame's text does not stay resident once its bytes are decoded.
void release(char* begin, qsizetype length) noexcept;

// The bytes `buffer` holds room for after its end, not counting room before its start that its
// capacity() counts too (a buffer whose front was removed): what a write after the end may use.
inline qsizetype roomAfterEnd(QByteArray& buffer)
{
    return buffer.capacity() - buffer.data_ptr().freeSpaceAtBegin() - buffer.size();
}

// Capacity for `size` bytes in total, with the part past the current size mapped as above.
void reserveResident(QByteArray& buffer, qsizetype size);

} // namespace kestrow::RpcBuffers
