#pragma once

#include "activity/AgentCommandEvent.h"
#include "bridge/AgentJITGrant.h"

#include <QList>
#include <QString>

#include <optional>

// Which recorded commands belong to one just-in-time grant. Pure functions.
namespace kestrow::AgentCommandHistoryQuery {

// The grant's events by time (equal times keep their order). An event belongs when it carries
// the grant's id, when its agent identifiers match the grant's runtime context, or when it is a
// process capture in the grant caller's terminal session and working directory.
QList<AgentCommandEvent> eventsForGrant(const AgentJITGrant& grant, const QList<AgentCommandEvent>& events);

// Same platform (normalised) and at least one of session, turn, agent and tool-use id present on
// both sides, every such pair equal.
bool matchesRuntimeContext(const AgentCommandEvent& event, const AgentJITGrant& grant);

// Trimmed and lower-cased; "claude" and "claude-code" give "claude-code"; none when blank.
std::optional<QString> normalizedPlatform(const std::optional<QString>& platform);

// Whether two working directories agree: either blank, or equal once standardised.
bool workingDirectoriesAgree(const std::optional<QString>& a, const std::optional<QString>& b);

// The platform and four identifier pairs test of both histories' runtime-context rule.
bool identifiersMatch(const std::optional<QString>& platform, const std::optional<QString>& sessionID,
                      const std::optional<QString>& turnID, const std::optional<QString>& agentID,
                      const std::optional<QString>& toolUseID, const AgentRuntimeContext& context);

} // namespace kestrow::AgentCommandHistoryQuery
