/*
 * Runs a command with secrets in its environment. With a kind, one named item supplies the
 * variables; without one, references already in the environment are resolved.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/CliAgentPreflight.h"
#include "cli/CliItemKind.h"
#include "cli/CliItemReference.h"
#include "core/Text.h"

namespace kestrow::CliCommands::Exec {

using namespace CliCommandSupport;

namespace {

int execNamed(CliApplication& app, const CliCommandLine& line)
{
    // The batch stays empty when the item yields no reference. The grant is required before any
    // value is fetched.
    QList<AgentJITPreflightReference> batch;
    if (const auto one = CliAgentPreflight::reference(*line.kind, line.name, line.folder))
        batch.append(*one);
    app.requireAgentGrant(line, batch);
    QProcessEnvironment environment = app.environment().environment;
    // Inserting replaces an inherited variable of the same name.
    for (const auto& [variable, value] : app.environmentValues(line))
        environment.insert(variable, value);
    // The secret goes to the command through its environment only: the shell command text and
    // the argument vector are the user's own, unchanged.
    if (line.shellCommand)
        return app.replaceWith(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), *line.shellCommand}, environment);
    // The first word is the program and the rest its arguments, with no shell to interpret them.
    // check() has made sure there is a first word.
    return app.replaceWith(line.commandArguments.front(), line.commandArguments.mid(1), environment);
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    if (parsed.words.isEmpty()) {
        // exec -- <command>: the references in the environment are resolved.
        if (line.folder || line.allMachines || line.shellCommand)
            usage(QStringLiteral("kestrow exec -- <command> takes no item options; name a kind first"));
    } else {
        checkItemCommand(line, parsed);
    }
    // After these three tests exactly one form of command is present and not blank, which
    // execNamed relies on.
    if (line.shellCommand && parsed.separator)
        usage(QStringLiteral("Give either --shell \"<command>\" or -- <command>, not both"));
    if (line.shellCommand && text::isBlank(*line.shellCommand))
        usage(QStringLiteral("--shell needs a command"));
    if (!line.shellCommand && line.commandArguments.isEmpty())
        usage(QStringLiteral("Usage: kestrow exec <kind> <name> [--folder F] --shell \"<command>\", or kestrow exec "
                             "[<kind> <name>] -- <command> [args]"));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    return line.kind ? execNamed(app, line) : app.execResolvingReferences(line, app.environment().environment);
}

} // namespace kestrow::CliCommands::Exec
