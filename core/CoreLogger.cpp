/*
 * Turns each message into an entry that is first published to subscribers and then printed as one
 * line. The three level methods only choose the type; log() does the work. The sole state is the
 * clock and the subject, both set at construction.
 */
#include "core/CoreLogger.h"

#include <QStringBuilder>

#include <cstdio>

namespace kestrow {

// An empty clock is replaced here, so log() can call m_clock without a check.
CoreLogger::CoreLogger(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_subject(std::make_unique<CoreLogSubject>())
{}

CoreLogger::~CoreLogger() = default;

CoreLogger& CoreLogger::shared()
{
    static CoreLogger instance;
    return instance;
}

void CoreLogger::info(const QString& message)
{
    log(message, LogType::info);
}

void CoreLogger::error(const QString& message)
{
    log(message, LogType::error);
}

void CoreLogger::success(const QString& message)
{
    log(message, LogType::success);
}

QString CoreLogger::prefix(LogType type)
{
    switch (type) {
    case LogType::info:
        return QStringLiteral("\u2139\uFE0F ");
    case LogType::error:
        return QStringLiteral("\u274C ");
    case LogType::success:
        return QStringLiteral("\u2705 ");
    }
    return {};
}

void CoreLogger::log(const QString& message, LogType type)
{
    const LogEntry entry{QUuid::createUuid(), m_clock(), message, type};
    // Directly connected subscribers run inside this call, before the line is printed.
    m_subject->send(entry);
    // One write per line, so lines logged from several threads never interleave.
    const QByteArray line = (prefix(type) % message % QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    // Flushed at once, so the line does not wait in the buffer when output is redirected.
    std::fflush(stdout);
}

} // namespace kestrow
