#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

struct ProcessStat;

// The parts of a terminal scope text "tty:<terminal>[:sid:<session id>]".
struct TerminalSessionComponents {
    QString terminalIdentifier;                           // trimmed, never empty
    std::optional<std::int32_t> processSessionIdentifier; // when present and a valid 32-bit number

    bool operator==(const TerminalSessionComponents&) const = default;
};

enum class TerminalSessionLiveness { active, closed, unknown };

// Terminal session scopes: the short texts that name the terminal session a process runs in,
// e.g. "tty:/dev/pts/3:sid:4242". Pure functions of their arguments and of what /proc reports.
// A terminal scope counts as open while its session leader (the process whose id is the session
// id) exists.
namespace TerminalSessionScope {

using ProcessProbe = std::function<bool(std::int32_t pid)>;
using ScopeOfProcess = std::function<std::optional<QString>(std::int32_t pid)>;
using ParentOfProcess = std::function<std::optional<std::int32_t>(std::int32_t pid)>;

// "tty:" + the trimmed terminal, then ":sid:" + the session id when one is given; none for an
// absent or blank terminal.
std::optional<QString> makeScope(const std::optional<QString>& terminalIdentifier,
                                 std::optional<std::int32_t> processSessionIdentifier);

// The parts of a terminal scope; none for anything that is not one. A session id part that does
// not read as a 32-bit signed decimal (optional sign, digits, nothing else) is left out; it does
// not reject the scope.
std::optional<TerminalSessionComponents> components(const std::optional<QString>& scope);

// Whether the terminal (or, for "agent:cursor:pid:<pid>", the agent process) behind a scope is
// still there: signal 0 succeeding, or refused with EPERM, is active; any other failure is
// closed; a scope without a testable process id (none, no session id, a session id below 2,
// another form) is unknown.
TerminalSessionLiveness liveness(const std::optional<QString>& scope);
// The same with `probe` deciding whether a process is alive.
TerminalSessionLiveness liveness(const std::optional<QString>& scope, const ProcessProbe& probe);

// The start time of the process whose life decides `liveness` of a scope, or none (no testable
// process id, or its start time cannot be read). Recorded with whatever the scope unlocks.
std::optional<std::uint64_t> leaderStartTime(const std::optional<QString>& scope);
// The pid of that process, or none when the scope has no testable process id.
std::optional<std::int32_t> leaderProcess(const std::optional<QString>& scope);
// `liveness` that also compares the process's start time with `recordedStartTime` when one was
// recorded, so a session id reused by a newer process reads as closed instead of as the old
// terminal.
TerminalSessionLiveness livenessSince(const std::optional<QString>& scope,
                                      std::optional<std::uint64_t> recordedStartTime);

// The device path of a process's controlling terminal (from /proc/<pid>/stat), or none.
std::optional<QString> controllingTerminalPath(std::int32_t pid);
// getsid of a process, or none when it fails.
std::optional<std::int32_t> processSessionIdentifier(std::int32_t pid);
std::optional<std::int32_t> currentProcessSessionIdentifier();
// The terminal of this process: none unless stderr, stdin or stdout is a terminal; then the
// controlling terminal, else the name of the first of those descriptors that is a terminal.
std::optional<QString> currentTerminalName();
std::optional<QString> currentTerminalScope();
std::optional<QString> scopeForProcess(std::int32_t pid);
// The parent's pid, or none (unreadable, 0, or the process itself).
std::optional<std::int32_t> parentProcessIdentifier(std::int32_t pid);

// Walks up from `startPid`, examining at most `maxProcesses` processes, and returns the first
// scope found; stops with none at pid 1 or below, on a loop, or when a parent is unknown.
std::optional<QString> resolveScope(std::int32_t startPid, int maxProcesses, const ScopeOfProcess& scopeOf,
                                    const ParentOfProcess& parentOf);
// resolveScope from this process, at most 8 processes.
std::optional<QString> currentScope();
// The scope of a process from its own stat alone: its controlling terminal (tty_nr) and its
// session id; none when it has no terminal. The bridge host derives a caller's scope this way, so
// it is the only scope a caller may claim: an ancestor's terminal is not the caller's.
std::optional<QString> scopeOfStat(const ProcessStat& stat);
// scopeOfStat of this process.
std::optional<QString> ownScope();

// Reads a 32-bit signed decimal: an optional '+' or '-', one or more ASCII digits, nothing else.
std::optional<std::int32_t> parseInt32(QStringView text);

} // namespace TerminalSessionScope
} // namespace kestrow
