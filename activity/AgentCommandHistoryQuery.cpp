/*
 * Selects the recorded command events that belong to a grant and puts them in time order. An event
 * qualifies by carrying the grant's id, by matching its runtime context, or by being a process
 * capture from the caller's terminal session. The comparisons share one trimming helper that turns
 * blank text into none, so two blank identifiers never count as a match.
 */
#include "activity/AgentCommandHistoryQuery.h"

#include "activity/internal/ActivityPaths.h"
#include "core/Text.h"

#include <algorithm>

namespace kestrow::AgentCommandHistoryQuery {

namespace {

std::optional<QString> trimmedValue(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = text::trimmed(*value);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Both session scopes must be present and equal, but a missing working directory on either side
// does not rule the event out.
bool inGrantTerminal(const AgentCommandEvent& event, const AgentJITGrant& grant)
{
    if (event.captureSource != AgentCommandCaptureSource::process)
        return false;
    const auto scope = trimmedValue(event.terminalSessionScope);
    const auto grantScope = trimmedValue(grant.callerFingerprint.sessionScope);
    return scope && grantScope && *scope == *grantScope &&
           workingDirectoriesAgree(event.workingDirectory, grant.callerFingerprint.workingDirectory);
}

} // namespace

// "Claude" and " claude-code " both give "claude-code"; other names are only trimmed and
// lower-cased.
std::optional<QString> normalizedPlatform(const std::optional<QString>& platform)
{
    const auto trimmed = trimmedValue(platform);
    if (!trimmed)
        return std::nullopt;
    const QString lower = text::lowerCased(*trimmed);
    if (lower == QLatin1String("claude") || lower == QLatin1String("claude-code"))
        return QStringLiteral("claude-code");
    return lower;
}

bool workingDirectoriesAgree(const std::optional<QString>& a, const std::optional<QString>& b)
{
    const auto left = trimmedValue(a);
    const auto right = trimmedValue(b);
    // An unknown directory is no evidence of disagreement, so callers must not read true as proof
    // that both are the same.
    if (!left || !right)
        return true;
    return activityPaths::standardized(*left) == activityPaths::standardized(*right);
}

// Platforms must be known and equal first. After that, an identifier missing on either side is
// skipped, and one that is present on both sides and differs rejects the match. Equal sessions
// with a turn known on one side only give true; equal sessions with turns "t1" and "t2" give
// false.
bool identifiersMatch(const std::optional<QString>& platform, const std::optional<QString>& sessionID,
                      const std::optional<QString>& turnID, const std::optional<QString>& agentID,
                      const std::optional<QString>& toolUseID, const AgentRuntimeContext& context)
{
    const auto eventPlatform = normalizedPlatform(platform);
    const auto contextPlatform = normalizedPlatform(context.platform);
    if (!eventPlatform || !contextPlatform || *eventPlatform != *contextPlatform)
        return false;
    // Pointers avoid copying the strings; they refer to the caller's arguments, which outlive this
    // array.
    const std::pair<const std::optional<QString>*, const std::optional<QString>*> pairs[] = {
        {&sessionID, &context.sessionID},
        {&turnID, &context.turnID},
        {&agentID, &context.agentID},
        {&toolUseID, &context.toolUseID},
    };
    bool compared = false;
    for (const auto& [mine, theirs] : pairs) {
        const auto left = trimmedValue(*mine);
        const auto right = trimmedValue(*theirs);
        if (!left || !right)
            continue;
        if (*left != *right)
            return false;
        compared = true;
    }
    // Still false when no identifier was known on both sides: sharing a platform alone does not
    // tie an event to a grant.
    return compared;
}

bool matchesRuntimeContext(const AgentCommandEvent& event, const AgentJITGrant& grant)
{
    if (!grant.agentRuntimeContext)
        return false;
    return identifiersMatch(event.agentPlatform, event.sessionID, event.turnID, event.agentID, event.toolUseID,
                            *grant.agentRuntimeContext);
}

QList<AgentCommandEvent> eventsForGrant(const AgentJITGrant& grant, const QList<AgentCommandEvent>& events)
{
    QList<AgentCommandEvent> belonging;
    for (const AgentCommandEvent& event : events) {
        // Any one test is enough, and an event passing several is still added once. The id is
        // compared as stored, without trimming. An event carrying a different grant's id can still
        // belong here through its context or terminal, so the results for two grants may overlap.
        // Time is not tested, so events recorded after the grant ended are kept.
        if ((event.agentJITGrantID && *event.agentJITGrantID == grant.id) || matchesRuntimeContext(event, grant) ||
            inGrantTerminal(event, grant))
            belonging.append(event);
    }
    sortByRecordedAt(belonging);
    return belonging;
}

} // namespace kestrow::AgentCommandHistoryQuery
