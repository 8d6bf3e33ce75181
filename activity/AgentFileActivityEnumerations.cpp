#include "activity/AgentFileActivityEnumerations.h"

namespace kestrow {

namespace {

template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, QStringView raw)
{
    for (const Enum value : cases)
        if (raw == rawValue(value))
            return value;
    return std::nullopt;
}

} // namespace

QString rawValue(AgentFileActivityKind value)
{
    switch (value) {
    case AgentFileActivityKind::file:
        return QStringLiteral("file");
    case AgentFileActivityKind::directory:
        return QStringLiteral("directory");
    case AgentFileActivityKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString rawValue(AgentFileActivityAction value)
{
    switch (value) {
    case AgentFileActivityAction::read:
        return QStringLiteral("read");
    case AgentFileActivityAction::list:
        return QStringLiteral("list");
    case AgentFileActivityAction::search:
        return QStringLiteral("search");
    case AgentFileActivityAction::create:
        return QStringLiteral("create");
    case AgentFileActivityAction::modify:
        return QStringLiteral("modify");
    case AgentFileActivityAction::del:
        return QStringLiteral("delete");
    case AgentFileActivityAction::execute:
        break;
    }
    return QStringLiteral("execute");
}

QString rawValue(AgentFileActivityStatus value)
{
    switch (value) {
    case AgentFileActivityStatus::requested:
        return QStringLiteral("requested");
    case AgentFileActivityStatus::succeeded:
        return QStringLiteral("succeeded");
    case AgentFileActivityStatus::failed:
        return QStringLiteral("failed");
    case AgentFileActivityStatus::denied:
        return QStringLiteral("denied");
    case AgentFileActivityStatus::inferred:
        break;
    }
    return QStringLiteral("inferred");
}

QString rawValue(AgentFileActivitySource value)
{
    return value == AgentFileActivitySource::hook ? QStringLiteral("hook") : QStringLiteral("workspaceDiff");
}

QString rawValue(AgentFileActivityConfidence value)
{
    switch (value) {
    case AgentFileActivityConfidence::direct:
        return QStringLiteral("direct");
    case AgentFileActivityConfidence::confirmed:
        return QStringLiteral("confirmed");
    case AgentFileActivityConfidence::inferred:
        return QStringLiteral("inferred");
    case AgentFileActivityConfidence::fallback:
        break;
    }
    return QStringLiteral("fallback");
}

std::optional<AgentFileActivityKind> agentFileActivityKindFromRawValue(QStringView raw)
{
    return fromRaw(kAgentFileActivityKinds, raw);
}
std::optional<AgentFileActivityAction> agentFileActivityActionFromRawValue(QStringView raw)
{
    return fromRaw(kAgentFileActivityActions, raw);
}
std::optional<AgentFileActivityStatus> agentFileActivityStatusFromRawValue(QStringView raw)
{
    return fromRaw(kAgentFileActivityStatuses, raw);
}
std::optional<AgentFileActivitySource> agentFileActivitySourceFromRawValue(QStringView raw)
{
    return fromRaw(kAgentFileActivitySources, raw);
}
std::optional<AgentFileActivityConfidence> agentFileActivityConfidenceFromRawValue(QStringView raw)
{
    return fromRaw(kAgentFileActivityConfidences, raw);
}

} // namespace kestrow
