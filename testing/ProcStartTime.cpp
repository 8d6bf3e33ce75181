#include "testing/ProcStartTime.h"

#include <QProcess>

namespace kestrow::testing {

std::optional<std::uint64_t> startTimeReadByAwk(pid_t pid)
{
    QProcess awk;
    // The greedy match drops everything up to the last ") ", so field 1 is the state (field 3).
    awk.start(QStringLiteral("awk"),
              {QStringLiteral("{ sub(/.*\\) /, \"\"); print $20 }"), QStringLiteral("/proc/%1/stat").arg(pid)});
    if (!awk.waitForFinished(10'000) || awk.exitStatus() != QProcess::NormalExit || awk.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t ticks = awk.readAllStandardOutput().trimmed().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ticks;
}

} // namespace kestrow::testing
