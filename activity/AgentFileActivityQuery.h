#pragma once

#include "activity/AgentFileActivityEvent.h"
#include "bridge/AgentJITGrant.h"

#include <QByteArray>
#include <QList>

// Which file activity events belong to one just-in-time grant, and their export. Pure functions.
namespace kestrow::AgentFileActivityQuery {

// The grant's events by time (equal times keep their order): the grant's id, a runtime-context
// match, or a workspace-difference event of the grant caller's terminal and working directory.
QList<AgentFileActivityEvent> eventsForGrant(const AgentJITGrant& grant, const QList<AgentFileActivityEvent>& events);

bool matchesRuntimeContext(const AgentFileActivityEvent& event, const AgentJITGrant& grant);

// The events by time, in export form, as one JSON array in the export encoding.
QByteArray exportJSON(QList<AgentFileActivityEvent> events);

// Orders events by recordedAt, earliest first; equal times keep their order.
void sortByRecordedAt(QList<AgentFileActivityEvent>& events);

} // namespace kestrow::AgentFileActivityQuery
