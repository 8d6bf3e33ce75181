#include "activity/internal/ParallelRanges.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kestrow {

namespace {
constexpr qsizetype kMaxThreads = 8;
}

void forRanges(qsizetype count, qsizetype perThread, const std::function<void(qsizetype, qsizetype)>& body)
{
    const qsizetype available = qsizetype(std::max(1u, std::thread::hardware_concurrency()));
    const qsizetype threads = std::min<qsizetype>(
        {available, kMaxThreads, std::max<qsizetype>(1, count / std::max<qsizetype>(1, perThread))});
    if (threads <= 1) {
        body(0, count);
        return;
    }
    const qsizetype step = (count + threads - 1) / threads;
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads - 1));
    for (qsizetype t = 1; t < threads; ++t) {
        const qsizetype begin = t * step;
        const qsizetype end = std::min(count, begin + step);
        if (begin < end)
            workers.emplace_back([&body, begin, end] { body(begin, end); });
    }
    body(0, std::min(count, step));
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace kestrow
