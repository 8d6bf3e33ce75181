#pragma once

#include "activity/AgentCommandFindingSeverity.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// What a finding is about; the raw text is the case name.
enum class AgentCommandFindingType {
    commandAfterGrantEnded,
    processOnlyCapture,
    deniedDirectSecretRead,
    possibleEnvironmentExposure,
    processFallbackUsed,
    sensitiveFileActivity,
    outsideWorkspaceFileActivity,
};

inline constexpr std::array<AgentCommandFindingType, 7> kAgentCommandFindingTypes{
    AgentCommandFindingType::commandAfterGrantEnded,       AgentCommandFindingType::processOnlyCapture,
    AgentCommandFindingType::deniedDirectSecretRead,       AgentCommandFindingType::possibleEnvironmentExposure,
    AgentCommandFindingType::processFallbackUsed,          AgentCommandFindingType::sensitiveFileActivity,
    AgentCommandFindingType::outsideWorkspaceFileActivity,
};

QString rawValue(AgentCommandFindingType type);
// Exact and case-sensitive.
std::optional<AgentCommandFindingType> agentCommandFindingTypeFromRawValue(QStringView raw);
// The severity the detector always gives a finding of this type.
AgentCommandFindingSeverity severityOf(AgentCommandFindingType type);

} // namespace kestrow
