#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// How much a finding asks of the user, in rising order; the raw text is the case name.
enum class AgentCommandFindingSeverity { info, review, warning };

inline constexpr std::array<AgentCommandFindingSeverity, 3> kAgentCommandFindingSeverities{
    AgentCommandFindingSeverity::info, AgentCommandFindingSeverity::review, AgentCommandFindingSeverity::warning};

QString rawValue(AgentCommandFindingSeverity severity);
// Exact and case-sensitive.
std::optional<AgentCommandFindingSeverity> agentCommandFindingSeverityFromRawValue(QStringView raw);

} // namespace kestrow
