/*
 * Picks the events that belong to a grant and writes events as an export. An event belongs when
 * one of three tests holds, tried from the explicit grant id through the runtime context to the
 * caller's workspace. Both results pass through sortByRecordedAt(), so selection and export agree
 * on the order.
 */
#include "activity/AgentFileActivityQuery.h"

#include "activity/AgentCommandHistoryQuery.h"
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentFileActivityExportEvent.h"
#include "activity/internal/ActivityPaths.h"
#include "core/Text.h"

#include <QJsonArray>

#include <algorithm>

namespace kestrow::AgentFileActivityQuery {

namespace {

// Blank text counts as absent: "  " gives none, so two blank scopes can never pass for the same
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

// Unlike the command rule, both working directories must be there: a workspace difference
// without one could be of any workspace.
bool inGrantWorkspace(const AgentFileActivityEvent& event, const AgentJITGrant& grant)
{
    if (event.captureSource != AgentFileActivitySource::workspaceDiff)
        return false;
    const auto scope = trimmedValue(event.terminalSessionScope);
    const auto grantScope = trimmedValue(grant.callerFingerprint.sessionScope);
    const auto directory = trimmedValue(event.workingDirectory);
    const auto grantDirectory = trimmedValue(grant.callerFingerprint.workingDirectory);
    // Presence is tested before the values are read, because two absent optionals would otherwise
    // compare equal. Scopes must match exactly, directories only after standardising.
    return scope && grantScope && *scope == *grantScope && directory && grantDirectory &&
           activityPaths::standardized(*directory) == activityPaths::standardized(*grantDirectory);
}

} // namespace

bool matchesRuntimeContext(const AgentFileActivityEvent& event, const AgentJITGrant& grant)
{
    // A grant without a runtime context matches nothing here, and the check must precede the
    // dereference below.
    if (!grant.agentRuntimeContext)
        return false;
    return AgentCommandHistoryQuery::identifiersMatch(event.agentPlatform, event.sessionID, event.turnID, event.agentID,
                                                      event.toolUseID, *grant.agentRuntimeContext);
}

QList<AgentFileActivityEvent> eventsForGrant(const AgentJITGrant& grant, const QList<AgentFileActivityEvent>& events)
{
    QList<AgentFileActivityEvent> belonging;
    for (const AgentFileActivityEvent& event : events) {
        // The tests are joined by "or", so an event is added once however many hold. A different
        // grant id does not rule an event out, which means one event can belong to several grants.
        if ((event.agentJITGrantID && *event.agentJITGrantID == grant.id) || matchesRuntimeContext(event, grant) ||
            inGrantWorkspace(event, grant))
            belonging.append(event);
    }
    sortByRecordedAt(belonging);
    return belonging;
}

QByteArray exportJSON(QList<AgentFileActivityEvent> events)
{
    sortByRecordedAt(events);
    QJsonArray array;
    for (const AgentFileActivityEvent& event : events)
        array.append(AgentFileActivityExportEvent::of(event).toJson());
    return AgentCommandHistoryStore::exportBytes(array);
}

void sortByRecordedAt(QList<AgentFileActivityEvent>& events)
{
    const auto earlier = [](const AgentFileActivityEvent& a, const AgentFileActivityEvent& b) {
        return a.recordedAt.toMSecsSinceEpoch() < b.recordedAt.toMSecsSinceEpoch();
    };
    // Input already in order is left as it is after one linear pass, without the cost of a stable
    // sort.
    if (!std::is_sorted(events.begin(), events.end(), earlier))
        std::stable_sort(events.begin(), events.end(), earlier);
}

} // namespace kestrow::AgentFileActivityQuery
