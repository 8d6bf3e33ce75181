/*
 * Changes one stored item: the kind is checked, the item resolved, the new values gathered, and a
 * rename checked for a clash before the single update request goes out.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"
#include "platform/Crypto.h"

#include <QScopeGuard>

namespace kestrow::CliCommands::Edit {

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
    QByteArray body = itemBody(app, line, false);
    // Set up right after the body exists, so a declined rename or a failed request wipes it too.
    const auto wipe = qScopeGuard([&body] { crypto::secureWipe(body); });
    // Renaming an item to its present name is no clash and asks nothing.
    if (line.write.rename && *line.write.rename != *line.name)
        confirmNameInUse(app, line, *line.write.rename, false);
    const QJsonObject payload = app.requestItem(line, *line.kind, texts.update, query, {}, body);
    return printResult(app, line, payload);
}

} // namespace kestrow::CliCommands::Edit
