/*
 * Selects the workspace's active environment by name or returns to the default, leaving the work
 * to the shared workspace code.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"

namespace kestrow::CliCommands::EnvUse {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    line.workspace.words = parsed.words;
    // The default takes no name and the other form exactly one, which lets run() take the first
    // word unchecked.
    if (line.workspace.useDefault ? !parsed.words.isEmpty() : parsed.words.size() != 1)
        usage(QStringLiteral("Usage: kestrow env use NAME | --default"));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    return CliWorkspaceSupport::useEnvironment(
        app, line.workspace.useDefault ? std::nullopt : std::optional<QString>(line.workspace.words.front()));
}

} // namespace kestrow::CliCommands::EnvUse
