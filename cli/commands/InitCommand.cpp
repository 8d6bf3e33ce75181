/*
 * Prints the integration script for the shell named on the command line. check turns the single
 * word into line.shell, which run dereferences untested, so check has to pass first.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/ShellIntegration.h"

namespace kestrow::CliCommands::Init {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    const QStringList& words = parsed.words;
    // The count is tested before words[0] is read. The match below is exact, so "Bash" is refused.
    if (words.size() != 1)
        usage(QStringLiteral("Usage: kestrow %1 bash|zsh").arg(line.requestedCommand));
    if (words[0] == QStringLiteral("bash"))
        line.shell = CliShell::bash;
    else if (words[0] == QStringLiteral("zsh"))
        line.shell = CliShell::zsh;
    else
        usage(QStringLiteral("Unsupported shell '%1' (expected bash or zsh)").arg(shown(words[0])));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    app.print(ShellIntegration::initScript(*line.shell, app.environment().paths.home()));
    return 0;
}

} // namespace kestrow::CliCommands::Init
