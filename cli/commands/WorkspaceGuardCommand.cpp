#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/ShellText.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "core/ShellWords.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"

namespace kestrow::CliCommands::WorkspaceGuard {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    if (!line.workspace.printEnv)
        usage(QStringLiteral("Usage: kestrow workspace guard --print-env"));
}

// Evaluated by the user's shell in every guarded terminal: each value is one single-quoted word
// and each name is checked as a variable name, so a hostile directory or variable name stays
// data. Local files only; nothing is asked.
int run(CliApplication& app, const CliCommandLine&)
{
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    const std::optional<QString> environment =
        WorkspaceEnvironmentSelectionStore::activeEnvironment(CliWorkspaceSupport::selectionStorePath(app), workspace.root);
    QStringList names;
    for (const CliWorkspaceSupport::Variable& variable : CliWorkspaceSupport::variables(workspace)) {
        if (!shell::isVariableName(variable.name)) {
            app.printError(QStringLiteral("kestrow: %1 is not a shell variable name; it is left as it is\n").arg(shown(variable.name)));
            continue;
        }
        if (!names.contains(variable.name))
            names.append(variable.name);
    }
    QString text;
    text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_ROOT"), workspace.root) + u'\n';
    text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_NAME"), workspace.config.name) + u'\n';
    text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_FOLDER"), workspace.config.kestrowFolder) + u'\n';
    if (environment)
        text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_ENVIRONMENT"), *environment) + u'\n';
    else
        text += QStringLiteral("unset KESTROW_WORKSPACE_ENVIRONMENT\n");
    if (!names.isEmpty())
        text += QStringLiteral("unset ") + names.join(u' ') + u'\n';
    text += ShellText::exportLine(QStringLiteral("KESTROW_GUARD_VARS"), names.join(u' ')) + u'\n';
    app.print(text);
    return 0;
}

} // namespace kestrow::CliCommands::WorkspaceGuard
