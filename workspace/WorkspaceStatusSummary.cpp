/*
 * Builds one log line from a summary's five texts; an empty text still leaves its separator space.
 */
#include "workspace/WorkspaceStatusSummary.h"

#include <QStringList>

namespace kestrow {

QString WorkspaceStatusSummary::description() const
{
    return QStringList{managedEnvFilesText, envBindingsText, agentRulesText, healthSummary, healthDetail}.join(u' ');
}

} // namespace kestrow
