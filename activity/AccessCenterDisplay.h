#pragma once

#include "activity/AgentCommandFinding.h"
#include "activity/DirectCLISession.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/AgentRuntimeContext.h"
#include "bridge/BridgeRequestType.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The small, pure helpers every region of the Access Center shares, so each shows the same words
// and the same order.
namespace kestrow::AccessCenterDisplay {

// The fixed title of a request kind, or its raw value for the kinds without one.
QString requestTypeTitle(BridgeRequestType type);

// The display name of an agent platform: the known spellings give one fixed name, any other
// platform its lower-cased text; no platform, no name.
std::optional<QString> platformDisplayName(const AgentRuntimeContext& context);

// "Claude Code / reviewer", "Agent: reviewer", the platform alone, or nothing.
std::optional<QString> agentRuntimeLabel(const std::optional<AgentRuntimeContext>& context);

// Active grants first, then newest first.
bool grantSortsBefore(const AgentJITGrant& a, const AgentJITGrant& b, const QDateTime& now);
QList<AgentJITGrant> sortedGrants(QList<AgentJITGrant> grants, const QDateTime& now);
QList<AgentJITGrant> activeGrants(const QList<AgentJITGrant>& grants, const QDateTime& now);

// Later expiry first; equal expiries by scope, the unscoped session first.
bool humanSessionSortsBefore(const DirectCLISession& a, const DirectCLISession& b);

QList<AgentCommandFinding> visibleFindings(const QList<AgentCommandFinding>& findings, const QSet<QString>& dismissed);

} // namespace kestrow::AccessCenterDisplay
