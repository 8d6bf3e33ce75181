/*
 * Bundles command events, findings and a summary into one record that can be written to JSON and
 * read back. Building a record sorts both lists and counts the findings, while reading keeps the
 * stored order and the stored summary.
 */
#include "activity/AgentCommandHistoryExport.h"

#include "core/JsonDecoding.h"

namespace kestrow {

// Both lists are taken by value, so sorting them leaves the caller's lists as they were.
AgentCommandHistoryExport AgentCommandHistoryExport::make(QList<AgentCommandEvent> events,
                                                          QList<AgentCommandFinding> findings)
{
    AgentCommandHistoryExport out;
    sortByRecordedAt(events);
    out.events = std::move(events);
    sortFindingsByTimeAndID(findings);
    // Must come before the move below, since a moved-from list can no longer be counted.
    out.summary = AgentCommandFindingSummary::of(findings);
    out.findings = std::move(findings);
    return out;
}

QJsonObject AgentCommandHistoryExport::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("events"), json::toJsonArray(events));
    object.insert(QStringLiteral("findings"), json::toJsonArray(findings));
    object.insert(QStringLiteral("summary"), summary.toJson());
    return object;
}

AgentCommandHistoryExport AgentCommandHistoryExport::fromJson(const QJsonObject& object)
{
    AgentCommandHistoryExport out;
    out.events = json::requireRecordList<AgentCommandEvent>(object, QStringLiteral("events"));
    out.findings = json::requireRecordList<AgentCommandFinding>(object, QStringLiteral("findings"));
    out.summary = AgentCommandFindingSummary::fromJson(json::requireObject(object, QStringLiteral("summary")));
    return out;
}

} // namespace kestrow
