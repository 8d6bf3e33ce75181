/*
 * Compares resolver issues and maps their kinds to stable names and back. Parsing runs rawValue()
 * over the list of kinds, so the names are spelled in one place.
 */
#include "workspace/WorkspaceEnvironmentIssue.h"

#include "core/Text.h"

#include <array>

namespace kestrow {

namespace {
// Parsing knows only the kinds listed here: one added to the enum but not to this array would get
// a name that cannot be read back.
constexpr std::array<WorkspaceEnvironmentIssue::Kind, 5> kAllKinds{
    WorkspaceEnvironmentIssue::Kind::staleSelection, WorkspaceEnvironmentIssue::Kind::conflict,
    WorkspaceEnvironmentIssue::Kind::cliDisabled, WorkspaceEnvironmentIssue::Kind::missingReference,
    WorkspaceEnvironmentIssue::Kind::missingEnvironmentValue};
} // namespace

bool WorkspaceEnvironmentIssue::operator==(const WorkspaceEnvironmentIssue& other) const
{
    // An absent name equals only another absent name.
    const bool sameName = variableName.has_value() == other.variableName.has_value() &&
                          (!variableName || text::canonicallyEqual(*variableName, *other.variableName));
    return kind == other.kind && sameName && text::canonicallyEqual(candidateIDs, other.candidateIDs);
}

QString rawValue(WorkspaceEnvironmentIssue::Kind kind)
{
    switch (kind) {
    case WorkspaceEnvironmentIssue::Kind::staleSelection:
        return QStringLiteral("staleSelection");
    case WorkspaceEnvironmentIssue::Kind::conflict:
        return QStringLiteral("conflict");
    case WorkspaceEnvironmentIssue::Kind::cliDisabled:
        return QStringLiteral("cliDisabled");
    case WorkspaceEnvironmentIssue::Kind::missingReference:
        return QStringLiteral("missingReference");
    case WorkspaceEnvironmentIssue::Kind::missingEnvironmentValue:
        return QStringLiteral("missingEnvironmentValue");
    }
    // Reached only by a number outside the enum; the empty result matches no case name.
    return {};
}

// The match is exact, letter case included, and an unknown name gives nothing.
std::optional<WorkspaceEnvironmentIssue::Kind> workspaceEnvironmentIssueKindFromRawValue(QStringView raw)
{
    for (const auto kind : kAllKinds) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace kestrow
