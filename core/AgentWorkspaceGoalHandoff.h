#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// The clipboard text that hands a clean goal to a coding agent, with the workspace, tool and
// launch command it belongs to and standing advice on handling secrets.
struct AgentWorkspaceGoalHandoff {
    QString workspaceName;
    QString toolName;
    QString launchCommand;
    QString goal; // trimmed
    QString clipboardText;

    // Nothing when the trimmed goal is empty or carries a credential (AgentGoalSecretGuard).
    // The workspace name, tool name and launch command are taken as given.
    static std::optional<AgentWorkspaceGoalHandoff> make(const QString& workspaceName, const QString& toolName,
                                                         const QString& launchCommand, QStringView goal);

    bool operator==(const AgentWorkspaceGoalHandoff&) const = default;
};

} // namespace kestrow
