/*
 * Counts lines in windows of m_interval and carries the number refused across window ends until an
 * admitted line collects it.
 */
#include "platform/LogRateLimiter.h"

#include "platform/Log.h"

#include <algorithm>

namespace kestrow {

LogRateLimiter::LogRateLimiter(std::chrono::milliseconds interval, Clock clock, int burst)
    : m_interval(interval), m_clock(std::move(clock)), m_burst(std::max(burst, 1))
{}

std::optional<std::uint64_t> LogRateLimiter::admit()
{
    const auto now = m_clock();
    // A window opens at the first call after the last one ran out: with 10 s and burst 1, calls at
    // 0, 4 and 12 s return 0, nullopt and 1.
    if (!m_windowStart || now - *m_windowStart >= m_interval) {
        m_windowStart = now;
        m_inWindow = 0;
    }
    if (m_inWindow >= m_burst) {
        ++m_suppressed;
        return std::nullopt;
    }
    ++m_inWindow;
    const std::uint64_t held = m_suppressed;
    m_suppressed = 0;
    return held;
}

void LogRateLimiter::warning(const Logger& log, const QString& message)
{
    if (const auto held = admit())
        log.warning(*held ? message + QStringLiteral(" (%1 more like it not shown)").arg(*held) : message);
}

} // namespace kestrow
