#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// How a command reached the history: reported by an agent's own hook, or seen by the process
// monitor. The raw text is the case name.
enum class AgentCommandCaptureSource { hook, process };

QString rawValue(AgentCommandCaptureSource source);
// Exact and case-sensitive.
std::optional<AgentCommandCaptureSource> agentCommandCaptureSourceFromRawValue(QStringView raw);

} // namespace kestrow
