#include "platform/LogRateLimiter.h"

namespace kestrow {

LogRateLimiter::LogRateLimiter(std::chrono::milliseconds interval, Clock clock)
    : m_interval(interval), m_clock(std::move(clock))
{
}

std::optional<std::uint64_t> LogRateLimiter::admit()
{
    const auto now = m_clock();
    if (m_last && now - *m_last < m_interval) {
        ++m_suppressed;
        return std::nullopt;
    }
    m_last = now;
    const std::uint64_t held = m_suppressed;
    m_suppressed = 0;
    return held;
}

} // namespace kestrow
