#pragma once

#include "workspace/WorkspaceStatusSummary.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Renders a workspace's state into the texts of its status summary. Pure; any thread.
namespace kestrow::WorkspaceStatusSummaryRenderer {

// The problem counts behind the verdict; a count of zero or less is no problem.
struct HealthCounts {
    int missingEnvFiles = 0;
    int missingAgentRules = 0;
    int missingReferences = 0;
    int environmentIssues = 0;
    int missingFolder = 0;
};

WorkspaceStatusSummary render(const QList<WorkspaceStatusManagedEnvFile>& managedEnvFiles,
                              const QList<WorkspaceStatusEnvBinding>& envBindings,
                              const QList<WorkspaceStatusAgentRule>& agentRules, int missingReferenceCount,
                              int environmentIssueCount, const WorkspaceStatusWorkspaceFolder& workspaceFolder);

// "none", or the paths joined with ", " (missing files included).
QString managedEnvFilesText(const QList<WorkspaceStatusManagedEnvFile>& files);
// "none", or the names joined with ", ".
QString envBindingsText(const QList<WorkspaceStatusEnvBinding>& bindings);
// "none", or each title followed by " installed" or " missing", joined with ", ".
QString agentRulesText(const QList<WorkspaceStatusAgentRule>& rules);

// "Ready" when no count is above zero, else "Needs attention".
QString healthSummary(const HealthCounts& counts);
// The counted problems and the reference count, joined with " - ", e.g.
// "1 missing env file - 2 missing agent rules - 3 kestrow:// refs".
QString healthDetail(const HealthCounts& counts, qint64 referenceCount);

} // namespace kestrow::WorkspaceStatusSummaryRenderer
