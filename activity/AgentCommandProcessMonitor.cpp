/*
 * Finds commands that agents run by walking the process table and matching what it sees to active
 * grants. A pass lists the process ids, reads each process once into a shared table, and walks up
 * the parents for agent names and a terminal. The capture step then drops agents themselves,
 * processes without an agent above them and those without a terminal, and gives the rest to the
 * first grant with the same terminal and an agreeing directory. The process id and start time go
 * into each event so that the history can recognise a repeated capture.
 */
#include "activity/AgentCommandProcessMonitor.h"

#include "activity/AgentCommandHistoryQuery.h"
#include "activity/AgentCommandRedaction.h"
#include "bridge/AgenticProcessDetector.h"
#include "bridge/TerminalSessionScope.h"
#include "core/Text.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessInfo.h"

#include <QSet>

#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <dirent.h>
#include <unistd.h>

namespace kestrow {

namespace {

// Counts the process itself, so at most seven parents are looked at; an agent further up is not
// found.
constexpr int kMaxAncestry = 8;
constexpr int kMaxTerminalWalk = 8;

// Treats a blank value as absent, so two blank terminal scopes are never taken for the same
// terminal.
std::optional<QString> trimmedValue(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = text::trimmed(*value);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// "/usr/bin/node" gives "node" and a trailing slash is ignored; a path of slashes alone has no
// parts and comes back unchanged.
QString lastPathComponent(const QString& path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

// "python3.11" is the python interpreter too: versions are dropped before the name is looked up.
bool isInterpreter(const QString& normalizedName)
{
    QString name = normalizedName;
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == u'.'))
        name.chop(1);
    // The full name is tried as well, for an interpreter that is listed with its digits.
    return AgenticProcessDetector::interpreterProcessNames().contains(name) ||
           AgenticProcessDetector::interpreterProcessNames().contains(normalizedName);
}

// The facts of one process read through its pidfd, so none of them belongs to a later process
// that reuses the pid.
struct ProcessFacts {
    ProcessStat stat;
    std::optional<QString> executablePath;
    QStringList arguments;
    QString name; // as the agent detector names processes
    std::optional<std::int32_t> sessionID;
};

// Reads each process at most once per pass. Failed reads are remembered too, so a process that
// could not be read stays absent for the whole pass. A table must not outlive its pass, since its
// entries are never refreshed.
class ProcessTable final {
public:
    // The facts stay where they are while the table grows (a node-based map), so a walk may hold
    // one process's facts while it reads its parents'.
    const ProcessFacts* facts(pid_t pid)
    {
        auto found = m_facts.find(pid);
        if (found == m_facts.end())
            found = m_facts.emplace(pid, read(pid)).first;
        return found->second ? &*found->second : nullptr;
    }

private:
    static std::optional<ProcessFacts> read(pid_t pid)
    {
        // Opened before anything is read by pid: if the process is still alive at the end, the pid
        // was its own during all the reads.
        const auto handle = ProcessHandle::open(pid);
        if (!handle)
            return std::nullopt;
        ProcessFacts facts;
        const auto stat = handle->readStat();
        if (!stat)
            return std::nullopt;
        facts.stat = *stat;
        facts.executablePath = handle->executablePath();
        facts.arguments = AgenticProcessDetector::processArguments(pid);
        // A failed getsid leaves the session empty and keeps the process.
        const pid_t session = ::getsid(pid);
        if (session >= 0)
            facts.sessionID = std::int32_t(session);
        // Read by pid: they count only when the process is still the one the handle holds.
        if (!handle->isAlive())
            return std::nullopt;
        // Worked out from values already read, so it needs no further check that the process
        // lives. Without a readable executable path the name is "unknown", but the process still
        // counts as a link to its parents.
        facts.name = facts.executablePath
                         ? AgenticProcessDetector::processNameOfExecutable(*facts.executablePath, facts.arguments)
                               .value_or(QStringLiteral("unknown"))
                         : QStringLiteral("unknown");
        return facts;
    }

    std::unordered_map<pid_t, std::optional<ProcessFacts>> m_facts;
};

// The next process of a walk towards the first process, or none where the walk ends.
std::optional<pid_t> parentToVisit(const ProcessFacts& facts, pid_t pid)
{
    const pid_t parent = facts.stat.parentPid;
    // Ends at parent 0 or 1, so the first process is never part of an ancestry, and at a process
    // that names itself as parent.
    if (parent == 0 || parent == pid || parent < 2)
        return std::nullopt;
    return parent;
}

// Process 300 with parent 200, whose parent is 1, gives two entries: 300, then 200. A parent that
// cannot be read ends the list but keeps the entries before it.
QList<AgenticProcessReference> ancestryOf(ProcessTable& table, pid_t pid)
{
    QList<AgenticProcessReference> ancestry;
    QSet<pid_t> visited;
    std::optional<pid_t> current = pid;
    // Parents are read at different moments while pids may be reused, so the links could form a
    // loop; the visited set stops it.
    while (current && !visited.contains(*current) && ancestry.size() < kMaxAncestry) {
        const ProcessFacts* facts = table.facts(*current);
        if (!facts)
            break;
        ancestry.append({facts->name, std::nullopt, facts->arguments});
        visited.insert(*current);
        current = parentToVisit(*facts, *current);
    }
    return ancestry;
}

// A process without a controlling terminal takes the scope of the nearest parent that yields one.
// Terminal and session id come from the same process, never mixed between two. An unreadable
// process on the way gives no scope.
std::optional<QString> terminalScopeOf(ProcessTable& table, pid_t pid)
{
    QSet<pid_t> visited;
    std::optional<pid_t> current = pid;
    for (int looked = 0; current && looked < kMaxTerminalWalk && !visited.contains(*current); ++looked) {
        const ProcessFacts* facts = table.facts(*current);
        if (!facts)
            return std::nullopt;
        visited.insert(*current);
        const auto terminal = ProcessInfo::terminalPath(facts->stat.ttyNr);
        if (auto scope = TerminalSessionScope::makeScope(terminal, facts->sessionID))
            return scope;
        current = parentToVisit(*facts, *current);
    }
    return std::nullopt;
}

} // namespace

AgentCommandProcessMonitor::AgentCommandProcessMonitor(SnapshotProvider snapshotProvider, IdProvider newID)
    : m_snapshotProvider(std::move(snapshotProvider)), m_newID(std::move(newID))
{}

bool AgentCommandProcessMonitor::isAgentProcess(const AgentCommandProcessSnapshot& snapshot)
{
    // The executable path comes first because the process name may already be that of a script run
    // by an interpreter.
    const QString program =
        snapshot.executablePath ? lastPathComponent(*snapshot.executablePath) : snapshot.processName;
    const QString name = AgenticProcessDetector::normalizedExecutableName(program).value_or(QString());
    if (AgenticProcessDetector::canonicalAgentName(name))
        return true;
    // Only the first argument can be the script, and its answer is final: "python3 tool.py agent"
    // is judged by tool.py alone. A leading option skips this test.
    if (isInterpreter(name) && snapshot.arguments.size() > 1 && !snapshot.arguments.at(1).startsWith(u'-'))
        return AgenticProcessDetector::agentNameFromPath(snapshot.arguments.at(1)).has_value();
    // An editor host runs much besides agents, so its name is not enough and its arguments decide.
    const bool editorHost =
        AgenticProcessDetector::editorHostProcessNames().contains(name) || name == QLatin1String("electron");
    return editorHost && AgenticProcessDetector::isCopilotExtensionHost(program, std::nullopt, snapshot.arguments);
}

// Goes from the process upwards, so when one agent has started another, the command is credited to
// the nearer one.
std::optional<QString> AgentCommandProcessMonitor::agentOfAncestry(const QList<AgenticProcessReference>& ancestry)
{
    for (const AgenticProcessReference& entry : ancestry)
        if (auto agent =
                AgenticProcessDetector::detectAgentName(entry.processName, entry.bundleIdentifier, entry.arguments))
            return agent;
    return std::nullopt;
}

QList<AgentCommandEvent> AgentCommandProcessMonitor::captureEvents(const QList<AgentJITGrant>& grants,
                                                                   const QDateTime& now) const
{
    // Points into the caller's list, which stays unchanged during the call. A grant that expires
    // exactly at `now` is no longer active.
    QList<const AgentJITGrant*> active;
    for (const AgentJITGrant& grant : grants)
        if (!grant.revokedAt && grant.expiresAt > now)
            active.append(&grant);
    if (active.isEmpty())
        return {};
    const QList<AgentCommandProcessSnapshot> snapshots = m_snapshotProvider();
    QList<AgentCommandEvent> events;
    for (const AgentCommandProcessSnapshot& snapshot : snapshots) {
        if (isAgentProcess(snapshot))
            continue;
        const auto platform = agentOfAncestry(snapshot.ancestry);
        if (!platform)
            continue;
        const auto scope = trimmedValue(snapshot.terminalSessionScope);
        if (!scope)
            continue;
        const AgentJITGrant* matched = nullptr;
        // The first match in the caller's order wins when several active grants share a terminal
        // and directory.
        for (const AgentJITGrant* grant : active) {
            const auto grantScope = trimmedValue(grant->callerFingerprint.sessionScope);
            // A blank directory agrees with any other. Live snapshots carry none, so for them the
            // terminal scope alone decides.
            if (grantScope && *grantScope == *scope &&
                AgentCommandHistoryQuery::workingDirectoriesAgree(snapshot.workingDirectory,
                                                                  grant->callerFingerprint.workingDirectory)) {
                matched = grant;
                break;
            }
        }
        if (!matched)
            continue;
        // Joining quotes arguments that need it, so "echo" and "a b" become echo 'a b' and the
        // line can be split again. An empty argument vector leaves just the process name.
        const QString command = snapshot.arguments.isEmpty()
                                    ? snapshot.processName
                                    : AgentCommandRedaction::joinedCommandLine(snapshot.arguments);
        AgentCommandEvent event = AgentCommandEvent::make(
            m_newID(), now, platform, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, matched->id,
            AgentCommandCaptureSource::process, matched->expiresAt, snapshot.workingDirectory,
            snapshot.terminalSessionScope, snapshot.processName, snapshot.arguments, command, std::nullopt);
        // Both are part of the history's deduplication key. Without them, a second run of the same
        // command in the same terminal would replace the first instead of being added.
        event.processID = snapshot.pid;
        event.processStartTime = snapshot.startTime;
        events.append(std::move(event));
    }
    return events;
}

QList<pid_t> AgentCommandProcessMonitor::listProcessIDs()
{
    QList<pid_t> ids;
    // An unreadable /proc gives an empty list, and so no snapshots.
    DIR* directory = ::opendir("/proc");
    if (!directory)
        return ids;
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Drops names without leading digits such as "self", names with anything after the digits,
        // and ids below 2. The upper bound keeps the cast to pid_t exact; strtol gives its largest
        // value on overflow, which fails here too where long is wider.
        if (end == entry->d_name || *end != '\0' || pid < 2 || pid > std::numeric_limits<pid_t>::max())
            continue;
        ids.append(pid_t(pid));
    }
    ::closedir(directory);
    return ids;
}

QList<AgentCommandProcessSnapshot> AgentCommandProcessMonitor::liveProcessSnapshots()
{
    // One table serves the whole pass, so a shell with many children is read once, and the
    // ancestry and terminal walks see the same facts.
    ProcessTable table;
    QList<AgentCommandProcessSnapshot> snapshots;
    for (const pid_t pid : listProcessIDs()) {
        const ProcessFacts* facts = table.facts(pid);
        if (!facts)
            continue;
        AgentCommandProcessSnapshot snapshot;
        snapshot.pid = std::int32_t(pid);
        snapshot.ancestry = ancestryOf(table, pid);
        // The first entry is the process itself and supplies the name and arguments below, so the
        // list must not be empty.
        if (snapshot.ancestry.isEmpty())
            continue;
        snapshot.processName = snapshot.ancestry.first().processName;
        snapshot.arguments = snapshot.ancestry.first().arguments;
        snapshot.terminalSessionScope = terminalScopeOf(table, pid);
        snapshot.executablePath = facts->executablePath;
        snapshot.startTime = facts->stat.startTime;
        snapshots.append(std::move(snapshot));
    }
    return snapshots;
}

} // namespace kestrow
