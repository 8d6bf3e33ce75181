#pragma once

#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandProcessSnapshot.h"
#include "bridge/AgentJITGrant.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace kestrow {

// Sees, among the running processes, the commands AI agents run in the terminal of an active
// just-in-time grant, and turns each into a `process` command event: it catches what an agent
// never reported through its hooks. Keeps nothing between calls; the history remembers.
class AgentCommandProcessMonitor final {
public:
    using SnapshotProvider = std::function<QList<AgentCommandProcessSnapshot>()>;
    using IdProvider = std::function<QUuid()>;

    explicit AgentCommandProcessMonitor(
        SnapshotProvider snapshotProvider, IdProvider newID = [] { return QUuid::createUuid(); });

    // The events of the processes that belong to grants active at `now`, in snapshot order. Asks
    // the provider nothing when no grant is active. Never fails.
    QList<AgentCommandEvent> captureEvents(const QList<AgentJITGrant>& grants, const QDateTime& now) const;

    // One snapshot per running process of /proc (the production provider). Never fails: a
    // process that ends meanwhile or hides its details gives less, or nothing.
    static QList<AgentCommandProcessSnapshot> liveProcessSnapshots();
    // The ids of /proc, 0 and 1 left out.
    static QList<pid_t> listProcessIDs();

    // Whether the process is an agent itself, decided by its executable (or, for an interpreter,
    // the script it runs), never by an argument alone: a command that only mentions an agent's
    // path is still recorded.
    static bool isAgentProcess(const AgentCommandProcessSnapshot& snapshot);
    // The platform of the first entry of the ancestry that is an agent, or none.
    static std::optional<QString> agentOfAncestry(const QList<AgenticProcessReference>& ancestry);

private:
    SnapshotProvider m_snapshotProvider;
    IdProvider m_newID;
};

} // namespace kestrow
