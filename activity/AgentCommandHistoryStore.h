#pragma once

#include "activity/AgentActivityLoad.h"
#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandFinding.h"
#include "bridge/AgentJITGrant.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

using AgentCommandHistoryLoad = AgentActivityLoad<AgentCommandEvent>;

// The agent command history, `agent-command-history.jsonl` in Kestrow's data directory: one
// command event per line. Agent hooks append their own lines to the same file, under the same
// lock; this store appends a new event and rewrites the file only to replace an event by a later
// capture of the same command, all under the file's lock. Holds nothing but the path.
class AgentCommandHistoryStore final {
public:
    explicit AgentCommandHistoryStore(QString filePath);

    // $XDG_DATA_HOME/Kestrow/agent-command-history.jsonl.
    static QString defaultFilePath(const Paths& paths);

    const QString& filePath() const { return m_filePath; }

    // Adds the event, or replaces the first stored event with the same deduplication key. A
    // repeated capture of a running process keeps the stored id and time, so findings resting
    // on it keep their ids (and a dismissal) while it runs. Throws FileError.
    void record(const AgentCommandEvent& event) const;
    // Every event that reads, by time. A missing file is an empty history. Throws FileError.
    AgentCommandHistoryLoad loadEvents() const;
    // loadEvents() narrowed to one grant.
    AgentCommandHistoryLoad eventsForGrant(const AgentJITGrant& grant) const;

    // The events of a history's bytes, by time, and how many lines did not decode.
    static AgentCommandHistoryLoad decode(const QByteArray& bytes);

    // What makes two records one command: for a process capture the grant, terminal, working
    // directory, executable, command line and the process (id and start time); for a hook
    // event the platform, session, tool use and command line. None without a command line, or
    // without a terminal (process) or platform and tool use (hook).
    static std::optional<QString> deduplicationKey(const AgentCommandEvent& event);

    // The events by time as one JSON array, for an export.
    static QByteArray exportData(QList<AgentCommandEvent> events);
    // AgentCommandHistoryExport of the events and findings.
    static QByteArray exportHistoryData(QList<AgentCommandEvent> events, QList<AgentCommandFinding> findings);
    // The export form of every activity export: ISO 8601 dates, indented, sorted keys.
    static QByteArray exportBytes(const QJsonValue& value);
    // Writes an export where the user chose, atomically and readable by the user alone (0600).
    // Throws FileError.
    static void writeExportFile(const QString& path, const QByteArray& data);

private:
    QString m_filePath;
};

} // namespace kestrow
