/*
 * Asks the bridge to lock and then drops the session held on this side.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "bridge/WriteResultPayload.h"
#include "cli/CliBridge.h"

namespace kestrow::CliCommands::Lock {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    // Comes before forgetSession: if the request fails or its reply does not decode, the exception
    // leaves the session as it was.
    const auto result =
        decodePayload<WriteResultPayload>(app.bridge(line).request(BridgeRequestType::lock, QString()), "a lock reply");
    app.bridge(line).forgetSession();
    if (line.json)
        app.environment().out(compact(result.toJson()));
    else
        app.print(shown(result.message) + QLatin1Char('\n'));
    return 0;
}

} // namespace kestrow::CliCommands::Lock
