#include "core/AgentWorkspaceGoalHandoff.h"

#include "core/AgentGoalSecretGuard.h"

#include <QStringList>

namespace kestrow {

std::optional<AgentWorkspaceGoalHandoff> AgentWorkspaceGoalHandoff::make(const QString& workspaceName,
                                                                         const QString& toolName,
                                                                         const QString& launchCommand, QStringView goal)
{
    std::optional<QString> cleanGoal = AgentGoalSecretGuard::sanitizedGoal(goal);
    if (!cleanGoal)
        return std::nullopt;
    // "<command>" stays literal: it is advice to the agent, not a placeholder.
    const QStringList lines{
        QStringLiteral("Agent goal"),
        QStringLiteral("Workspace: ") + workspaceName,
        QStringLiteral("Tool: ") + toolName,
        QStringLiteral("Launch: ") + launchCommand,
        QString(),
        *cleanGoal,
        QString(),
        QStringLiteral("Workspace preflight: run kestrow workspace status first, then use kestrow "
                       "workspace run --dry-run -- <command> before secret-bearing commands."),
        QStringLiteral("Secret handling: use Kestrow JIT or automation token per command through "
                       "kestrow workspace run -- <command> or kestrow exec; do not paste plaintext "
                       "secrets."),
    };
    return AgentWorkspaceGoalHandoff{workspaceName, toolName, launchCommand, *cleanGoal, lines.join(u'\n')};
}

} // namespace kestrow
