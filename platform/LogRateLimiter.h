#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

class Logger;

// Lets one kind of log line through at most `burst` times per interval, counting the ones held
// back, so a peer that provokes the same failure a thousand times cannot flood the journal: the
// first few lines of a flood are logged, and the next one let through says how many were not.
// Used from one thread.
class LogRateLimiter final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

    explicit LogRateLimiter(std::chrono::milliseconds interval = std::chrono::seconds(10), Clock clock = steadyNow,
                            int burst = 1);

    // When the line may be logged now: the number of lines held back since the last one that
    // was (to mention in it). nullopt while this interval's lines are spent.
    std::optional<std::uint64_t> admit();

    // Logs `message` as a warning when admit() lets it through, with the count held back.
    void warning(const Logger& log, const QString& message);

private:
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    int m_burst;
    std::optional<std::chrono::steady_clock::time_point> m_windowStart;
    int m_inWindow = 0;
    std::uint64_t m_suppressed = 0;
};

} // namespace kestrow
