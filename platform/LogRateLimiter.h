#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

// Lets one kind of log line through at most once per interval, counting the ones held back, so
// a peer that provokes the same failure a thousand times cannot flood the journal.
class LogRateLimiter final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LogRateLimiter(std::chrono::milliseconds interval = std::chrono::seconds(10),
                            Clock clock = [] { return std::chrono::steady_clock::now(); });

    // When the line may be logged now: the number of lines held back since the last one that
    // was (to mention in it). nullopt while the interval runs.
    std::optional<std::uint64_t> admit();

private:
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_last;
    std::uint64_t m_suppressed = 0;
};

} // namespace kestrow
