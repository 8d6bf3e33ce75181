/*
 * Maps each finding type to its raw text and its severity, and raw text back to a type. Reading
 * goes through the list of types and the forward mapping, so a new type needs an entry in that
 * list as well as a case in both switches.
 */
#include "activity/AgentCommandFindingType.h"

namespace kestrow {

QString rawValue(AgentCommandFindingType type)
{
    switch (type) {
    case AgentCommandFindingType::commandAfterGrantEnded:
        return QStringLiteral("commandAfterGrantEnded");
    case AgentCommandFindingType::processOnlyCapture:
        return QStringLiteral("processOnlyCapture");
    case AgentCommandFindingType::deniedDirectSecretRead:
        return QStringLiteral("deniedDirectSecretRead");
    case AgentCommandFindingType::possibleEnvironmentExposure:
        return QStringLiteral("possibleEnvironmentExposure");
    case AgentCommandFindingType::processFallbackUsed:
        return QStringLiteral("processFallbackUsed");
    case AgentCommandFindingType::sensitiveFileActivity:
        return QStringLiteral("sensitiveFileActivity");
    case AgentCommandFindingType::outsideWorkspaceFileActivity:
        return QStringLiteral("outsideWorkspaceFileActivity");
    }
    return QStringLiteral("commandAfterGrantEnded");
}

std::optional<AgentCommandFindingType> agentCommandFindingTypeFromRawValue(QStringView raw)
{
    // A type absent from the list would still be written by rawValue but read back as none.
    // Unknown or empty text also ends in none, not in a default type.
    for (const auto type : kAgentCommandFindingTypes)
        if (raw == rawValue(type))
            return type;
    return std::nullopt;
}

// Only activity after the grant's end rates a warning. The two kinds that concern how a command
// was captured are info, and the remaining four are review.
AgentCommandFindingSeverity severityOf(AgentCommandFindingType type)
{
    switch (type) {
    case AgentCommandFindingType::commandAfterGrantEnded:
        return AgentCommandFindingSeverity::warning;
    case AgentCommandFindingType::processOnlyCapture:
    case AgentCommandFindingType::processFallbackUsed:
        return AgentCommandFindingSeverity::info;
    case AgentCommandFindingType::deniedDirectSecretRead:
    case AgentCommandFindingType::possibleEnvironmentExposure:
    case AgentCommandFindingType::sensitiveFileActivity:
    case AgentCommandFindingType::outsideWorkspaceFileActivity:
        return AgentCommandFindingSeverity::review;
    }
    // Only a value outside the enumerators gets here.
    return AgentCommandFindingSeverity::review;
}

} // namespace kestrow
