#pragma once

#include "workspace/WorkspaceEnvironmentCandidate.h"
#include "workspace/WorkspaceEnvironmentIssue.h"
#include "workspace/WorkspaceEnvironmentSelection.h"

#include <QList>
#include <QStringList>

namespace kestrow {

// What resolving a workspace's candidates for one environment decided. Every candidate lands in
// at most one of effective, overridden and inactive; a winner that raised an issue, the values
// of a conflict and repeated values land in none.
struct WorkspaceEnvironmentResolution {
    WorkspaceEnvironmentSelection selection = WorkspaceEnvironmentSelection::defaultOnly();
    QStringList availableEnvironments{};
    QList<WorkspaceEnvironmentCandidate> effective{};
    QList<WorkspaceEnvironmentCandidate> overridden{};
    QList<WorkspaceEnvironmentCandidate> inactive{};
    QList<WorkspaceEnvironmentIssue> issues{};

    bool operator==(const WorkspaceEnvironmentResolution& other) const;
};

} // namespace kestrow
