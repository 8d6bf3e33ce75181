#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The five enumerations of a file activity event. Each is stored as its raw text, the case name;
// parsing is exact and case-sensitive.
namespace kestrow {

enum class AgentFileActivityKind { file, directory, unknown };
enum class AgentFileActivityAction { read, list, search, create, modify, del, execute };
enum class AgentFileActivityStatus { requested, succeeded, failed, denied, inferred };
// "hook": reported by an agent hook; "workspaceDiff": derived from a difference in the workspace.
enum class AgentFileActivitySource { hook, workspaceDiff };
enum class AgentFileActivityConfidence { direct, confirmed, inferred, fallback };

inline constexpr std::array<AgentFileActivityKind, 3> kAgentFileActivityKinds{
    AgentFileActivityKind::file, AgentFileActivityKind::directory, AgentFileActivityKind::unknown};
// `del` is the case "delete", a keyword in C++; its raw text is "delete".
inline constexpr std::array<AgentFileActivityAction, 7> kAgentFileActivityActions{
    AgentFileActivityAction::read,   AgentFileActivityAction::list,   AgentFileActivityAction::search,
    AgentFileActivityAction::create, AgentFileActivityAction::modify, AgentFileActivityAction::del,
    AgentFileActivityAction::execute};
inline constexpr std::array<AgentFileActivityStatus, 5> kAgentFileActivityStatuses{
    AgentFileActivityStatus::requested, AgentFileActivityStatus::succeeded, AgentFileActivityStatus::failed,
    AgentFileActivityStatus::denied, AgentFileActivityStatus::inferred};
inline constexpr std::array<AgentFileActivitySource, 2> kAgentFileActivitySources{
    AgentFileActivitySource::hook, AgentFileActivitySource::workspaceDiff};
inline constexpr std::array<AgentFileActivityConfidence, 4> kAgentFileActivityConfidences{
    AgentFileActivityConfidence::direct, AgentFileActivityConfidence::confirmed, AgentFileActivityConfidence::inferred,
    AgentFileActivityConfidence::fallback};

QString rawValue(AgentFileActivityKind value);
QString rawValue(AgentFileActivityAction value);
QString rawValue(AgentFileActivityStatus value);
QString rawValue(AgentFileActivitySource value);
QString rawValue(AgentFileActivityConfidence value);

std::optional<AgentFileActivityKind> agentFileActivityKindFromRawValue(QStringView raw);
std::optional<AgentFileActivityAction> agentFileActivityActionFromRawValue(QStringView raw);
std::optional<AgentFileActivityStatus> agentFileActivityStatusFromRawValue(QStringView raw);
std::optional<AgentFileActivitySource> agentFileActivitySourceFromRawValue(QStringView raw);
std::optional<AgentFileActivityConfidence> agentFileActivityConfidenceFromRawValue(QStringView raw);

} // namespace kestrow
