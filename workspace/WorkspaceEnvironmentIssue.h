#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kestrow {

// A problem the resolver found that needs the user's attention.
struct WorkspaceEnvironmentIssue {
    enum class Kind {
        staleSelection,          // the selected environment is not among the available ones
        conflict,                // two or more distinct values remain for one variable
        cliDisabled,             // the winner's item refuses command-line access
        missingReference,        // the winner is neither literal nor tied to an item field
        missingEnvironmentValue, // no value of the variable is active in the selected environment
    };

    Kind kind = Kind::staleSelection;
    std::optional<QString> variableName{}; // absent only for staleSelection
    QStringList candidateIDs{};

    bool operator==(const WorkspaceEnvironmentIssue& other) const;
};

// The case name: "staleSelection", "conflict", ...
QString rawValue(WorkspaceEnvironmentIssue::Kind kind);
std::optional<WorkspaceEnvironmentIssue::Kind> workspaceEnvironmentIssueKindFromRawValue(QStringView raw);

} // namespace kestrow
