/*
 * Converts a capture source to its stored word and back; both directions must spell it alike.
 */
#include "activity/AgentCommandCaptureSource.h"

namespace kestrow {

QString rawValue(AgentCommandCaptureSource source)
{
    // Any case but hook comes out as "process".
    return source == AgentCommandCaptureSource::hook ? QStringLiteral("hook") : QStringLiteral("process");
}

std::optional<AgentCommandCaptureSource> agentCommandCaptureSourceFromRawValue(QStringView raw)
{
    if (raw == u"hook")
        return AgentCommandCaptureSource::hook;
    if (raw == u"process")
        return AgentCommandCaptureSource::process;
    // "Hook" or empty text ends here, and the event reader then fails.
    return std::nullopt;
}

} // namespace kestrow
