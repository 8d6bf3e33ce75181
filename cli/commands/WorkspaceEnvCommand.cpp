/*
 * Adds or removes a variable binding in the workspace configuration, or hands the choice of
 * environment to CliWorkspaceSupport. check settles the form of the words and stores them, and run
 * then indexes them without further tests, so check must have passed.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "core/KestrowItemReference.h"
#include "core/ShellWords.h"

namespace kestrow::CliCommands::WorkspaceEnv {

using namespace CliCommandSupport;

namespace {

const QString kUsage =
    QStringLiteral("Usage: kestrow workspace env add NAME REF | remove NAME | use NAME | use --default");

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    const QStringList& words = parsed.words;
    line.workspace.words = words;
    if (words.isEmpty())
        usage(kUsage);
    const QString& action = words.front();
    // The counts include the action itself: "add NAME REF" is 3 words and "remove NAME" is 2.
    // "use" takes 2, or 1 with the default option, which stands in place of the name.
    const bool fits = (action == QStringLiteral("add") && words.size() == 3) ||
                      (action == QStringLiteral("remove") && words.size() == 2) ||
                      (action == QStringLiteral("use") && words.size() == (line.workspace.useDefault ? 1 : 2));
    if (!fits || (line.workspace.useDefault && action != QStringLiteral("use")))
        usage(kUsage);
    // What follows "use" names an environment, so the variable name rule below does not apply to
    // it.
    if (action == QStringLiteral("use"))
        return;
    if (!shell::isVariableName(words[1]))
        usage(
            QStringLiteral("'%1' is not a variable name every shell accepts (a letter or _, then letters, digits or _)")
                .arg(shown(words[1])));
    if (action == QStringLiteral("add") && !KestrowItemReference::parse(words[2]))
        usage(QStringLiteral("'%1' is not a kestrow:// reference (kestrow://<kind>/<name>/<field>[?folder=F])")
                  .arg(shown(words[2])));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const QStringList& words = line.workspace.words;
    if (words.front() == QStringLiteral("use"))
        return CliWorkspaceSupport::useEnvironment(app, line.workspace.useDefault ? std::nullopt
                                                                                  : std::optional<QString>(words[1]));
    // Only add and remove get here, as "use" has returned above.
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    QJsonObject config = CliWorkspaceSupport::readConfigObject(workspace);
    const bool add = words.front() == QStringLiteral("add");
    // Passing no reference removes the binding. The change is made to the object in memory; the
    // file is written by writeConfig further down.
    const bool existed =
        WorkspaceConfigWriter::setBinding(config, words[1], add ? std::optional<QString>(words[2]) : std::nullopt);
    // Removing an unbound variable ends here, before the write. For add, an earlier binding is no
    // error.
    if (!add && !existed)
        throw CliError(CliErrorCode::notFound,
                       QStringLiteral("The workspace binds no variable %1").arg(shown(words[1])));
    CliWorkspaceSupport::writeConfig(workspace, config);
    app.print(add ? QStringLiteral("Bound %1 to %2.\n").arg(shown(words[1]), shown(words[2]))
                  : QStringLiteral("Removed %1.\n").arg(shown(words[1])));
    return 0;
}

} // namespace kestrow::CliCommands::WorkspaceEnv
