/*
 * Converts finding severities to their raw text and back, with the switch as the single source of
 * spellings: the reverse lookup compares its input with that output.
 */
#include "activity/AgentCommandFindingSeverity.h"

namespace kestrow {

QString rawValue(AgentCommandFindingSeverity severity)
{
    switch (severity) {
    case AgentCommandFindingSeverity::info:
        return QStringLiteral("info");
    case AgentCommandFindingSeverity::review:
        return QStringLiteral("review");
    case AgentCommandFindingSeverity::warning:
        return QStringLiteral("warning");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("info");
}

std::optional<AgentCommandFindingSeverity> agentCommandFindingSeverityFromRawValue(QStringView raw)
{
    for (const auto severity : kAgentCommandFindingSeverities)
        if (raw == rawValue(severity))
            return severity;
    return std::nullopt;
}

} // namespace kestrow
