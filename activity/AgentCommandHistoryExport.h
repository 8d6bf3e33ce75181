#pragma once

#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandFinding.h"
#include "activity/AgentCommandFindingSummary.h"

#include <QJsonObject>
#include <QList>

namespace kestrow {

// Command events with their findings and the findings' counts.
struct AgentCommandHistoryExport {
    QList<AgentCommandEvent> events;
    QList<AgentCommandFinding> findings;
    AgentCommandFindingSummary summary;

    bool operator==(const AgentCommandHistoryExport&) const = default;

    // Events by time (equal times keep their order), findings by time and then id.
    static AgentCommandHistoryExport make(QList<AgentCommandEvent> events, QList<AgentCommandFinding> findings);

    QJsonObject toJson() const;
    // All three keys required. Throws JsonDecodingError.
    static AgentCommandHistoryExport fromJson(const QJsonObject& object);
};

} // namespace kestrow
