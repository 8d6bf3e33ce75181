/*
 * Gathers commands, file events and findings into one export with a summary, and converts it to
 * and from JSON. build() sorts each list first, so that the output is stable, and reduces file
 * events to their export form. fromJson() takes lists and summary as they were written, without
 * sorting or counting again.
 */
#include "activity/AgentSessionActivityExport.h"

#include "core/JsonDecoding.h"

#include <algorithm>

namespace kestrow {

namespace {

template <typename Event>
void sortByTimeAndIDText(QList<Event>& events)
{
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        const qint64 left = a.recordedAt.toMSecsSinceEpoch();
        const qint64 right = b.recordedAt.toMSecsSinceEpoch();
        if (left != right)
            return left < right;
        // Ties in time are settled by id text, so events with distinct ids come out the same way
        // whatever order they arrived in.
        return json::uuidText(a.id) < json::uuidText(b.id);
    });
}

} // namespace

AgentSessionActivityExport AgentSessionActivityExport::build(QList<AgentCommandEvent> commands,
                                                             QList<AgentFileActivityEvent> files,
                                                             QList<AgentCommandFinding> findings)
{
    AgentSessionActivityExport out;
    sortByTimeAndIDText(commands);
    out.commands = std::move(commands);
    sortByTimeAndIDText(files);
    for (const AgentFileActivityEvent& event : files)
        out.files.append(AgentFileActivityExportEvent::of(event));
    sortFindingsByTimeAndID(findings);
    // The summary has to be taken before the findings are moved into the result, or it would be
    // counted from a moved-from list.
    out.summary = AgentCommandFindingSummary::of(findings);
    out.findings = std::move(findings);
    return out;
}

QJsonObject AgentSessionActivityExport::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("commands"), json::toJsonArray(commands));
    object.insert(QStringLiteral("files"), json::toJsonArray(files));
    object.insert(QStringLiteral("findings"), json::toJsonArray(findings));
    object.insert(QStringLiteral("summary"), summary.toJson());
    return object;
}

AgentSessionActivityExport AgentSessionActivityExport::fromJson(const QJsonObject& object)
{
    AgentSessionActivityExport out;
    out.commands = json::requireRecordList<AgentCommandEvent>(object, QStringLiteral("commands"));
    out.files = json::requireRecordList<AgentFileActivityExportEvent>(object, QStringLiteral("files"));
    out.findings = json::requireRecordList<AgentCommandFinding>(object, QStringLiteral("findings"));
    out.summary = AgentCommandFindingSummary::fromJson(json::requireObject(object, QStringLiteral("summary")));
    return out;
}

} // namespace kestrow
