#pragma once

#include "activity/AgentActivityLoad.h"
#include "activity/AgentFileActivityEvent.h"
#include "bridge/AgentJITGrant.h"
#include "platform/Paths.h"

#include <QString>

#include <optional>

namespace kestrow {

using AgentFileActivityLoad = AgentActivityLoad<AgentFileActivityEvent>;

// The agent file activity history, `agent-file-activity.jsonl` in Kestrow's data directory,
// shared by every program that records or shows agent file activity: lines are only ever
// appended, under an exclusive flock of `agent-file-activity.jsonl.lock`, and read under a shared
// one. Holds nothing but the path.
class AgentFileActivityStore final {
public:
    explicit AgentFileActivityStore(QString filePath);

    // $XDG_DATA_HOME/Kestrow/agent-file-activity.jsonl.
    static QString defaultFilePath(const Paths& paths);

    const QString& filePath() const { return m_filePath; }

    // Appends one line. Throws FileError.
    void append(const AgentFileActivityEvent& event) const;
    // Every event that reads, by time, repeated hook reports of one tool use collapsed into the
    // latest. A missing file is an empty history. Throws FileError.
    AgentFileActivityLoad loadEvents() const;
    AgentFileActivityLoad loadEventsForGrant(const AgentJITGrant& grant) const;

    // The events of a history's bytes, collapsed and by time, and how many lines did not decode.
    static AgentFileActivityLoad decode(const QByteArray& bytes);

    // A hook event's identity across its reports: platform, session, turn, agent, agent type,
    // terminal, working directory, tool use, action and path. None for other events.
    static std::optional<QString> deduplicationKey(const AgentFileActivityEvent& event);
    // Keyed events replaced by the last of their key, after the events without a key.
    static QList<AgentFileActivityEvent> collapseHookDuplicates(const QList<AgentFileActivityEvent>& events);

private:
    QString m_filePath;
};

} // namespace kestrow
