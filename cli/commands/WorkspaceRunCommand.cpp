#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "core/ShellWords.h"

namespace kestrow::CliCommands::WorkspaceRun {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    if (!line.workspace.dryRun && line.commandArguments.isEmpty())
        usage(QStringLiteral("Usage: kestrow workspace run [--dry-run] -- <command> [args]"));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    QProcessEnvironment environment = app.environment().environment;
    QString listing;
    for (const CliWorkspaceSupport::Variable& variable : CliWorkspaceSupport::variables(workspace)) {
        // A name that fails the test is reported and skipped, so one bad entry does not stop the
        // rest.
        if (!shell::isVariableName(variable.name)) {
            app.printError(QStringLiteral("kestrow: %1 is not a variable name a command can be given; left out\n")
                               .arg(shown(variable.name)));
            continue;
        }
        listing += QStringLiteral("%1  %2  %3\n").arg(variable.name, shown(variable.source), shown(variable.reference));
        // The workspace's own references win over what the shell had under the same name.
        environment.insert(variable.name, variable.reference);
    }
    // The listing holds the references themselves, and this returns before the command is started.
    if (line.workspace.dryRun) {
        app.print(listing.isEmpty() ? QStringLiteral("The workspace binds no kestrow:// reference.\n") : listing);
        return 0;
    }
    // Inserted after the loop, so a workspace variable of the same name cannot replace it.
    environment.insert(QStringLiteral("KESTROW_WORKSPACE_ROOT"), workspace.root);
    return app.execResolvingReferences(line, environment);
}

} // namespace kestrow::CliCommands::WorkspaceRun
