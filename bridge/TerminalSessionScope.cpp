/*
 * Builds and parses terminal scope texts, and works out from process facts which scope a process
 * has and whether its session still exists. The scope texts are put together in makeScope and
 * taken apart in components, so the format is kept in those two places. The liveness and leader
 * functions choose their pid through processToTest and therefore agree on which process stands for
 * a scope. Scopes are found either by walking up the ancestors (currentScope) or from one process
 * alone (ownScope, scopeForProcess). Nothing is remembered between calls.
 */
#include "bridge/TerminalSessionScope.h"

#include "core/Text.h"
#include "platform/ProcessInfo.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kestrow::TerminalSessionScope {

namespace {

const QString kTerminalPrefix = QStringLiteral("tty:");
const QString kSessionMarker = QStringLiteral(":sid:");
const QString kAgentPidPrefix = QStringLiteral("agent:cursor:pid:");
constexpr int kCurrentScopeDepth = 8;

// Expects a pid of 2 or more, which liveness ensures: kill gives 0 and negative numbers a meaning
// of their own, addressing process groups. EPERM counts as alive because the process must exist
// for the signal to be refused.
bool signalZeroProbe(std::int32_t pid)
{
    errno = 0;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Picks the pid that stands for a scope: "tty:/dev/pts/3:sid:4242" gives 4242 and
// "agent:cursor:pid:77" gives 77. A terminal scope without a session id fails the second prefix
// test as well and gives none.
std::optional<std::int32_t> processToTest(const std::optional<QString>& scope)
{
    if (const auto parts = components(scope); parts && parts->processSessionIdentifier)
        return parts->processSessionIdentifier;
    if (!scope || !scope->startsWith(kAgentPidPrefix))
        return std::nullopt;
    return parseInt32(QStringView(*scope).sliced(kAgentPidPrefix.size()));
}

} // namespace

std::optional<std::int32_t> parseInt32(QStringView text)
{
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == u'+' || text[index] == u'-')) {
        negative = text[index] == u'-';
        ++index;
    }
    // Rejects an empty text and a lone sign.
    if (index == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // The limit is one above INT32_MAX because the sign is applied only after the loop:
        // "-2147483648" has to get through here, while "2147483648" is refused by the range check
        // below. Stopping at once also keeps the 64-bit value from overflowing on long digit
        // strings.
        if (value > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(value);
}

std::optional<QString> makeScope(const std::optional<QString>& terminalIdentifier,
                                 std::optional<std::int32_t> processSessionIdentifier)
{
    if (!terminalIdentifier)
        return std::nullopt;
    const QString terminal = text::trimmed(*terminalIdentifier);
    if (terminal.isEmpty())
        return std::nullopt;
    QString scope = kTerminalPrefix + terminal;
    // Without a session id the scope is just "tty:/dev/pts/3", which still names the terminal but
    // which liveness can only report as unknown.
    if (processSessionIdentifier)
        scope += kSessionMarker + QString::number(*processSessionIdentifier);
    return scope;
}

std::optional<TerminalSessionComponents> components(const std::optional<QString>& scope)
{
    if (!scope)
        return std::nullopt;
    const QString trimmed = text::trimmed(*scope);
    if (trimmed.isEmpty() || !trimmed.startsWith(kTerminalPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(trimmed).sliced(kTerminalPrefix.size());
    // The first marker splits the text. In "tty:/dev/pts/3:sid:42:sid:7" the remainder "42:sid:7"
    // is not a number, so the result is the terminal with no session id.
    const qsizetype marker = rest.indexOf(kSessionMarker);
    if (marker < 0) {
        const QString terminal = text::trimmed(rest);
        if (terminal.isEmpty())
            return std::nullopt;
        return TerminalSessionComponents{terminal, std::nullopt};
    }
    const QString terminal = text::trimmed(rest.first(marker));
    if (terminal.isEmpty())
        return std::nullopt;
    return TerminalSessionComponents{terminal, parseInt32(rest.sliced(marker + kSessionMarker.size()))};
}

TerminalSessionLiveness liveness(const std::optional<QString>& scope)
{
    return liveness(scope, signalZeroProbe);
}

TerminalSessionLiveness liveness(const std::optional<QString>& scope, const ProcessProbe& probe)
{
    const auto pid = processToTest(scope);
    // Pids below 2 never reach the probe. The answer is unknown rather than closed, since nothing
    // was learnt about the session.
    if (!pid || *pid < 2)
        return TerminalSessionLiveness::unknown;
    return probe(*pid) ? TerminalSessionLiveness::active : TerminalSessionLiveness::closed;
}

std::optional<std::uint64_t> leaderStartTime(const std::optional<QString>& scope)
{
    const auto pid = leaderProcess(scope);
    if (!pid)
        return std::nullopt;
    return ProcessInfo::startTime(*pid);
}

std::optional<std::int32_t> leaderProcess(const std::optional<QString>& scope)
{
    const auto pid = processToTest(scope);
    if (!pid || *pid < 2)
        return std::nullopt;
    return pid;
}

// Only the probe differs from plain liveness; the choice of pid and the unknown cases are the
// same.
TerminalSessionLiveness livenessSince(const std::optional<QString>& scope,
                                      std::optional<std::uint64_t> recordedStartTime)
{
    return liveness(scope,
                    [recordedStartTime](std::int32_t pid) { return ProcessInfo::isAlive(pid, recordedStartTime); });
}

std::optional<QString> controllingTerminalPath(std::int32_t pid)
{
    const auto stat = ProcessInfo::readStat(pid);
    if (!stat)
        return std::nullopt;
    return ProcessInfo::terminalPath(stat->ttyNr);
}

std::optional<std::int32_t> processSessionIdentifier(std::int32_t pid)
{
    const pid_t session = ::getsid(pid);
    if (session < 0)
        return std::nullopt;
    return std::int32_t(session);
}

std::optional<std::int32_t> currentProcessSessionIdentifier()
{
    // getsid takes pid 0 to mean the calling process.
    return processSessionIdentifier(0);
}

std::optional<QString> currentTerminalName()
{
    const int descriptors[] = {STDERR_FILENO, STDIN_FILENO, STDOUT_FILENO};
    bool anyTerminal = false;
    for (const int fd : descriptors)
        anyTerminal = anyTerminal || ::isatty(fd) == 1;
    // A process with all three descriptors redirected gets no name here, even if it still has a
    // controlling terminal. ownScope and currentScope make no such check.
    if (!anyTerminal)
        return std::nullopt;
    if (auto path = controllingTerminalPath(std::int32_t(::getpid())))
        return path;
    for (const int fd : descriptors) {
        if (::isatty(fd) != 1)
            continue;
        // ttyname returns a static buffer that a later call may overwrite, so the name is decoded
        // into a QString at once.
        if (const char* name = ::ttyname(fd))
            return QFile::decodeName(name);
    }
    return std::nullopt;
}

std::optional<QString> currentTerminalScope()
{
    return makeScope(currentTerminalName(), currentProcessSessionIdentifier());
}

// The terminal decides whether there is a scope at all; if only getsid fails, the scope is
// returned without a session id.
std::optional<QString> scopeForProcess(std::int32_t pid)
{
    return makeScope(controllingTerminalPath(pid), processSessionIdentifier(pid));
}

std::optional<std::int32_t> parentProcessIdentifier(std::int32_t pid)
{
    const auto stat = ProcessInfo::readStat(pid);
    if (!stat || stat->parentPid == 0 || stat->parentPid == pid)
        return std::nullopt;
    return std::int32_t(stat->parentPid);
}

std::optional<QString> resolveScope(std::int32_t startPid, int maxProcesses, const ScopeOfProcess& scopeOf,
                                    const ParentOfProcess& parentOf)
{
    QSet<std::int32_t> visited;
    std::int32_t pid = startPid;
    for (int examined = 0;; ++examined) {
        // Tested before the process is examined, so a limit of 0 or a start pid of 1 gives none
        // without calling scopeOf. The visited set ends the walk if the reported parents form a
        // loop.
        if (pid <= 1 || examined >= maxProcesses || visited.contains(pid))
            return std::nullopt;
        if (auto scope = scopeOf(pid))
            return scope;
        visited.insert(pid);
        const auto parent = parentOf(pid);
        if (!parent)
            return std::nullopt;
        pid = *parent;
    }
}

std::optional<QString> currentScope()
{
    // The walk asks each process for its terminal and then for its parent, both in the same stat
    // file: it is read once per process (the tool walks up to 8 when it has no terminal itself).
    std::int32_t readPid = 0;
    // Holds the last stat read, including a failed read. One entry is enough because resolveScope
    // asks for the scope and then the parent of one pid before moving on. The initial readPid of 0
    // cannot match a real request, as the walk stops at pid 1 or below, so the first request
    // always reads.
    std::optional<ProcessStat> stat;
    const auto statOf = [&](std::int32_t pid) -> const std::optional<ProcessStat>& {
        if (pid != readPid) {
            stat = ProcessInfo::readStat(pid);
            readPid = pid;
        }
        return stat;
    };
    const auto scopeOf = [&](std::int32_t pid) {
        const auto& facts = statOf(pid);
        return makeScope(facts ? ProcessInfo::terminalPath(facts->ttyNr) : std::nullopt, processSessionIdentifier(pid));
    };
    const auto parentOf = [&](std::int32_t pid) -> std::optional<std::int32_t> {
        const auto& facts = statOf(pid);
        if (!facts || facts->parentPid == 0 || facts->parentPid == pid)
            return std::nullopt;
        return std::int32_t(facts->parentPid);
    };
    return resolveScope(std::int32_t(::getpid()), kCurrentScopeDepth, scopeOf, parentOf);
}

std::optional<QString> scopeOfStat(const ProcessStat& stat)
{
    // A tty number of 0 means the process has no controlling terminal.
    if (stat.ttyNr == 0)
        return std::nullopt;
    // Terminal and session id come from the same stat snapshot, whereas scopeForProcess asks for
    // them separately.
    return makeScope(ProcessInfo::terminalPath(stat.ttyNr), std::int32_t(stat.session));
}

std::optional<QString> ownScope()
{
    const std::optional<ProcessStat> stat = ProcessInfo::readStat(::getpid());
    return stat ? scopeOfStat(*stat) : std::nullopt;
}

} // namespace kestrow::TerminalSessionScope
