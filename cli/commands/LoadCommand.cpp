#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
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
    // The shell hook without a kind asks nothing and reads local files only: entering a workspace
    // whose configuration guards new tabs prints its guard lines, leaving a guarded one clears
    // them, and anywhere else it prints nothing.
    if (!line.kind) {
        const QProcessEnvironment& environment = app.environment().environment;
        const QString guarded = environment.value(QStringLiteral("KESTROW_WORKSPACE_ROOT"));
        std::optional<CliWorkspaceSupport::Workspace> workspace;
        try {
            workspace = CliWorkspaceSupport::locate(app);
        } catch (const Error&) {
            // Not in a usable workspace: nothing to guard.
        }
        const bool here = workspace && workspace->root == guarded;
        if (workspace && workspace->config.autoTabs() && !here)
            app.print(CliWorkspaceSupport::guardText(app, *workspace));
        else if (!guarded.isEmpty() && !here)
            app.print(CliWorkspaceSupport::leaveText(environment));
        return 0;
    }
    QString output;
    for (const auto& [variable, value] : app.environmentValues(line)) {
        if (!shell::isVariableName(variable))
            throw CliError(
                CliErrorCode::failed,
                QStringLiteral("%1 is not a variable name a shell accepts; use kestrow exec").arg(shown(variable)));
        output += ShellText::exportLine(variable, value) + QLatin1Char('\n');
    }
    app.print(output);
    return 0;
}

} // namespace kestrow::CliCommands::Load
