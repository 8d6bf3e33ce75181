#include "activity/internal/ParallelRanges.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sched.h>

namespace kestrow {

namespace {
constexpr qsizetype kMaxThreads = 8;
// Enough that a read's pieces of a megabyte go one at a time (at most 64 of them): the last
// range handed out is the time the other threads wait at the end.
constexpr qsizetype kRangesPerThread = 32;

// The CPUs this thread may run on, not those of the machine: a process held to two of sixteen
// that starts eight threads only makes them wait for one another's CPU.
qsizetype usableCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0)
            return count;
    }
    return qsizetype(std::max(1u, std::thread::hardware_concurrency()));
}
} // namespace

void forRanges(qsizetype count, qsizetype perThread, const std::function<void(qsizetype, qsizetype)>& body)
{
    const qsizetype available = usableCpuCount();
    const qsizetype threads = std::min<qsizetype>(
        {available, kMaxThreads, std::max<qsizetype>(1, count / std::max<qsizetype>(1, perThread))});
    if (threads <= 1) {
        body(0, count);
        return;
    }
    // Handed out a few ranges per thread at a time rather than one each: on a busy machine a
    // thread that loses its CPU for a while would otherwise hold up the whole call with its
    // share, while the others sit idle.
    const qsizetype ranges = std::min(count, threads * kRangesPerThread);
    const qsizetype step = (count + ranges - 1) / ranges;
    std::atomic<qsizetype> nextRange{0};
    const auto work = [&] {
        for (;;) {
            const qsizetype begin = nextRange.fetch_add(1, std::memory_order_relaxed) * step;
            if (begin >= count)
                return;
            body(begin, std::min(count, begin + step));
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads - 1));
    for (qsizetype t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace kestrow
