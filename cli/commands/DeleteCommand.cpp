/*
 * Deletes one item in a fixed order: the kind is checked, the item is looked up if a folder was
 * given, the user is asked, and only then is the request sent.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"

namespace kestrow::CliCommands::Delete {

using namespace CliCommandSupport;
using namespace CliWriteCommands;
using T = BridgeRequestType;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkWriteCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const KindTexts texts = textsOf(*line.kind);
    const QString query = target(app, line);
    // Shows the name as typed, since `query` may be an id.
    requireConfirmation(app, line,
                        QStringLiteral("Delete the %1 '%2'? [y/N] ").arg(QLatin1String(texts.noun), shown(*line.name)));
    return printResult(app, line, app.requestItem(line, *line.kind, texts.remove, query));
}

} // namespace kestrow::CliCommands::Delete
