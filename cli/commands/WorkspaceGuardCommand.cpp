/*
 * Prints the guard text for the workspace that locate finds. Unlike the load hook, it lets a
 * failed lookup end the command with its error.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"

namespace kestrow::CliCommands::WorkspaceGuard {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    // The option is required although it selects nothing in run, as printing is the one thing this
    // command does.
    if (!line.workspace.printEnv)
        usage(QStringLiteral("Usage: kestrow workspace guard --print-env"));
}

int run(CliApplication& app, const CliCommandLine&)
{
    app.print(CliWorkspaceSupport::guardText(app, CliWorkspaceSupport::locate(app)));
    return 0;
}

} // namespace kestrow::CliCommands::WorkspaceGuard
