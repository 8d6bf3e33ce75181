/*
 * Asks the host to turn a stored password into an API key: the item is found by name or folder,
 * the body names the new kind, and the reply is printed like that of other writes. No confirmation
 * is asked here.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"
#include "bridge/PasswordConversionPayload.h"

namespace kestrow::CliCommands::Convert {

using namespace CliCommandSupport;
using namespace CliWriteCommands;
using T = BridgeRequestType;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkWriteCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const QString query = target(app, line);
    const QByteArray body = encoded(PasswordConversionPayload{QStringLiteral("api-key")});
    return printResult(app, line, app.requestItem(line, *line.kind, T::convertPasswordToAPIKey, query, {}, body));
}

} // namespace kestrow::CliCommands::Convert
