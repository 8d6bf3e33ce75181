#pragma once

#include "bridge/AgenticProcessReference.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// One running process as the process monitor sees it.
struct AgentCommandProcessSnapshot {
    std::int32_t pid = 0;
    // Its executable's name, or for an interpreter the script it runs.
    QString processName;
    // Its argument vector, program first.
    QStringList arguments;
    // Never filled from the live process table.
    std::optional<QString> workingDirectory;
    // The terminal session scope of the nearest process of its ancestry with a controlling
    // terminal, that process itself first.
    std::optional<QString> terminalSessionScope;
    // The process itself, then its parent and so on, at most 8 entries.
    QList<AgenticProcessReference> ancestry;
    // The executable path read through the process's pidfd (unknown in fixed snapshots): what
    // tells an agent from a process that merely names one in its arguments.
    std::optional<QString> executablePath;
    // Clock ticks after boot at which it started: with the pid, one run of a command.
    std::optional<std::uint64_t> startTime;

    bool operator==(const AgentCommandProcessSnapshot&) const = default;
};

} // namespace kestrow
