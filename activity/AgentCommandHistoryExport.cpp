#include "activity/AgentCommandHistoryExport.h"

#include "activity/internal/ExportLists.h"
#include "core/JsonDecoding.h"

namespace kestrow {

AgentCommandHistoryExport AgentCommandHistoryExport::make(QList<AgentCommandEvent> events,
                                                          QList<AgentCommandFinding> findings)
{
    AgentCommandHistoryExport out;
    sortByRecordedAt(events);
    out.events = std::move(events);
    sortFindingsByTimeAndID(findings);
    out.summary = AgentCommandFindingSummary::of(findings);
    out.findings = std::move(findings);
    return out;
}

QJsonObject AgentCommandHistoryExport::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("events"), exportLists::toArray(events));
    object.insert(QStringLiteral("findings"), exportLists::toArray(findings));
    object.insert(QStringLiteral("summary"), summary.toJson());
    return object;
}

AgentCommandHistoryExport AgentCommandHistoryExport::fromJson(const QJsonObject& object)
{
    AgentCommandHistoryExport out;
    out.events = exportLists::fromArray<AgentCommandEvent>(object, QStringLiteral("events"));
    out.findings = exportLists::fromArray<AgentCommandFinding>(object, QStringLiteral("findings"));
    out.summary = AgentCommandFindingSummary::fromJson(json::requireObject(object, QStringLiteral("summary")));
    return out;
}

} // namespace kestrow
