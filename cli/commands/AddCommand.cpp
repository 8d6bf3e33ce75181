/*
 * Adds one item by building its body from the command line and sending it to the bridge under the
 * add request of its kind.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"
#include "platform/Crypto.h"

#include <QScopeGuard>

namespace kestrow::CliCommands::Add {

using namespace CliCommandSupport;
using namespace CliWriteCommands;
using T = BridgeRequestType;

// Fills in line.kind and line.name, which run dereferences without testing.
void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkWriteCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const KindTexts texts = textsOf(*line.kind);
    QByteArray body = itemBody(app, line, true);
    // Set up before anything that can throw, so the buffer is wiped on a refused name or a failed
    // request as well as on success.
    const auto wipe = qScopeGuard([&body] { crypto::secureWipe(body); });
    // Asked once the secret is in hand, so nothing reaches the bridge for a mistyped one.
    confirmNameInUse(app, line, *line.name, true);
    const QJsonObject payload = app.bridge(line).request(texts.add, QString(), {}, body);
    return printResult(app, line, payload,
                       line.write.generate ? QStringLiteral(", its password generated") : QString());
}

} // namespace kestrow::CliCommands::Add
