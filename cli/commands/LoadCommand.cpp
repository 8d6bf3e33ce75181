#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/ShellText.h"
#include "core/ShellWords.h"

namespace kestrow::CliCommands::Load {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    if (!parsed.words.isEmpty() || !line.silent || line.folder)
        checkItemCommand(line, parsed);
    if (!line.kind && !line.silent)
        usage(QStringLiteral("Usage: kestrow load <kind> [<name>] [--folder F]"));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    // The shell hook without a kind: nothing is bound to this directory yet, so it exports
    // nothing and never asks anything.
    if (!line.kind)
        return 0;
    QString output;
    for (const auto& [variable, value] : app.environmentValues(line)) {
        if (!shell::isVariableName(variable))
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("%1 is not a variable name a shell accepts; use kestrow exec").arg(shown(variable)));
        output += ShellText::exportLine(variable, value) + QLatin1Char('\n');
    }
    app.print(output);
    return 0;
}

} // namespace kestrow::CliCommands::Load
