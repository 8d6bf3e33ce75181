#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"

namespace kestrow::CliCommands::Help {

using namespace CliCommandSupport;

// `help` and `--help` are answered before the parse reaches the table (CliCommandLine::parse);
// the table's entry names the command for the help texts and the completion.
void check(CliCommandLine&, const CliParsedWords&) {}

int run(CliApplication& app, const CliCommandLine& line)
{
    if (line.verb == CliVerb::commandHelp)
        app.print(CliCommandSpecs::find(line.helpCommand.split(u' '))->helpText());
    else
        app.print(CliApplication::helpText());
    return 0;
}

} // namespace kestrow::CliCommands::Help
