#pragma once
// Page faults counted over the timed part of a benchmark's iterations, reported as per-iteration
// averages: on this kind of machine writing into freshly mapped memory is slow, and a save or load
// that does so shows here long before it shows in the instruction count.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <utility>

namespace kestrow::bench {

// Page faults taken by this process so far (minor, major).
inline std::pair<long, long> faultsSoFar()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_minflt, usage.ru_majflt};
}

struct FaultCounter {
    long minor = 0;
    long major = 0;
    std::pair<long, long> start;
    void begin() { start = faultsSoFar(); }
    void end()
    {
        const auto now = faultsSoFar();
        minor += now.first - start.first;
        major += now.second - start.second;
    }
    void report(benchmark::State& state) const
    {
        state.counters["minflt"] = benchmark::Counter(double(minor), benchmark::Counter::kAvgIterations);
        state.counters["majflt"] = benchmark::Counter(double(major), benchmark::Counter::kAvgIterations);
    }
};

} // namespace kestrow::bench
