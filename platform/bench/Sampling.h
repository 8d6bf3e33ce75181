#pragma once

// What the fixed-count benchmarks share: how many rounds they run and percentiles of their samples.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace kestrow::bench {

// Whether this is the smoke pass (KESTROW_BENCH_SMOKE set), which only checks that the benchmarks
// still run.
inline bool smokePass()
{
    const char* smoke = std::getenv("KESTROW_BENCH_SMOKE");
    return smoke && *smoke;
}

// How many round trips a fixed-count benchmark makes: `full`, or at most 3 in the smoke pass.
inline int trips(int full)
{
    return smokePass() ? std::min(full, 3) : full;
}

// The least time a timed benchmark runs for: `full` seconds, or a moment in the smoke pass, where
// the work untimed between iterations would otherwise stretch it to minutes.
inline double minTime(double full)
{
    return smokePass() ? 0.01 : full;
}

// The sample at fraction `p` (0..1) of the sorted samples; 0 when there are none.
inline double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    const auto at = samples.begin() + std::ptrdiff_t(p * double(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

// The mean of the samples; 0 when there are none.
inline double mean(const std::vector<double>& samples)
{
    return samples.empty() ? 0 : std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
}

} // namespace kestrow::bench
