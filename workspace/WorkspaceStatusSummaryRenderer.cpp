/*
 * Turns plain workspace state into the texts of a status summary. The render function makes one
 * pass over the files and one over the rules to fill a HealthCounts, adds the caller's own
 * reference and environment counts, and passes the result to the two health functions; the three
 * list texts come straight from the lists. Both health functions test the counts against zero in
 * the same way, so a problem that changes the verdict also shows up in the detail.
 */
#include "workspace/WorkspaceStatusSummaryRenderer.h"

#include <QStringList>

namespace kestrow::WorkspaceStatusSummaryRenderer {

namespace {

// The function-local static is built once, on first use, and C++ makes that initialization
// thread-safe, so handing out a reference works from several threads.
const QString& none()
{
    static const QString text = QStringLiteral("none");
    return text;
}

// "<count><noun>", with a final "s" unless the count is exactly 1.
QString counted(qint64 count, const char* noun)
{
    return QString::number(count) + QString::fromLatin1(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString managedEnvFilesText(const QList<WorkspaceStatusManagedEnvFile>& files)
{
    if (files.isEmpty())
        return none();
    QStringList paths;
    for (const WorkspaceStatusManagedEnvFile& file : files)
        paths.append(file.relativePath);
    return paths.join(QStringLiteral(", "));
}

QString envBindingsText(const QList<WorkspaceStatusEnvBinding>& bindings)
{
    if (bindings.isEmpty())
        return none();
    QStringList names;
    for (const WorkspaceStatusEnvBinding& binding : bindings)
        names.append(binding.name);
    return names.join(QStringLiteral(", "));
}

QString agentRulesText(const QList<WorkspaceStatusAgentRule>& rules)
{
    if (rules.isEmpty())
        return none();
    QStringList lines;
    for (const WorkspaceStatusAgentRule& rule : rules)
        lines.append(rule.title + (rule.isInstalled ? QStringLiteral(" installed") : QStringLiteral(" missing")));
    return lines.join(QStringLiteral(", "));
}

QString healthSummary(const HealthCounts& counts)
{
    // These five tests must stay in step with the ones in healthDetail, or a workspace could need
    // attention without the detail naming a reason.
    const bool ready = counts.missingEnvFiles <= 0 && counts.missingAgentRules <= 0 && counts.missingReferences <= 0 &&
                       counts.environmentIssues <= 0 && counts.missingFolder <= 0;
    return ready ? QStringLiteral("Ready") : QStringLiteral("Needs attention");
}

QString healthDetail(const HealthCounts& counts, qint64 referenceCount)
{
    QStringList parts;
    if (counts.missingEnvFiles > 0)
        parts.append(counted(counts.missingEnvFiles, " missing env file"));
    if (counts.missingAgentRules > 0)
        parts.append(counted(counts.missingAgentRules, " missing agent rule"));
    if (counts.missingReferences > 0)
        parts.append(counted(counts.missingReferences, " missing Kestrow reference"));
    if (counts.environmentIssues > 0)
        parts.append(counted(counts.environmentIssues, " environment resolution issue"));
    // This count is only ever set to 0 or 1 by render, so the text carries no number.
    if (counts.missingFolder > 0)
        parts.append(QStringLiteral("missing Kestrow folder"));
    parts.append(counted(referenceCount, " kestrow:// ref"));
    return parts.join(QStringLiteral(" - "));
}

WorkspaceStatusSummary render(const QList<WorkspaceStatusManagedEnvFile>& managedEnvFiles,
                              const QList<WorkspaceStatusEnvBinding>& envBindings,
                              const QList<WorkspaceStatusAgentRule>& agentRules, int missingReferenceCount,
                              int environmentIssueCount, const WorkspaceStatusWorkspaceFolder& workspaceFolder)
{
    HealthCounts counts;
    // Summed in 64 bits, so no list of int counts can overflow the total.
    qint64 references = envBindings.size();
    // The total starts at one per binding and grows by the references of the files, missing ones
    // included: 2 bindings and files with 3 and 1 references give 6.
    for (const WorkspaceStatusManagedEnvFile& file : managedEnvFiles) {
        if (file.isMissing)
            ++counts.missingEnvFiles;
        references += file.kestrowReferenceCount;
    }
    for (const WorkspaceStatusAgentRule& rule : agentRules) {
        if (!rule.isInstalled)
            ++counts.missingAgentRules;
    }
    counts.missingReferences = missingReferenceCount;
    counts.environmentIssues = environmentIssueCount;
    counts.missingFolder = workspaceFolder.isMissing ? 1 : 0;

    return WorkspaceStatusSummary{
        managedEnvFilesText(managedEnvFiles), envBindingsText(envBindings),
        agentRulesText(agentRules),           healthSummary(counts),
        healthDetail(counts, references),
    };
}

} // namespace kestrow::WorkspaceStatusSummaryRenderer
