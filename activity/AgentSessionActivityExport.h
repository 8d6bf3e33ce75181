#pragma once

#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandFinding.h"
#include "activity/AgentCommandFindingSummary.h"
#include "activity/AgentFileActivityExportEvent.h"

#include <QJsonObject>
#include <QList>

namespace kestrow {

// One grant's activity as the user exports it: its commands, its file activity in export form,
// its findings and their counts.
struct AgentSessionActivityExport {
    QList<AgentCommandEvent> commands;
    QList<AgentFileActivityExportEvent> files;
    QList<AgentCommandFinding> findings;
    AgentCommandFindingSummary summary;

    bool operator==(const AgentSessionActivityExport&) const = default;

    // Commands and file events by time, then by id text; findings by time, then id. Nothing is
    // filtered or merged.
    static AgentSessionActivityExport build(QList<AgentCommandEvent> commands, QList<AgentFileActivityEvent> files,
                                            QList<AgentCommandFinding> findings);

    QJsonObject toJson() const;
    // All four keys required. Throws JsonDecodingError.
    static AgentSessionActivityExport fromJson(const QJsonObject& object);
};

} // namespace kestrow
