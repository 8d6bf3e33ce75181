/*
 * Deletes a vault folder through the bridge once the user has confirmed it. The name is trimmed a
 * single time and the same path goes into both the question and the request, so what is confirmed
 * is what is sent.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWriteSupport.h"
#include "bridge/VaultFolderWritePayload.h"
#include "core/Text.h"

namespace kestrow::CliCommands::FolderDelete {

using namespace CliCommandSupport;
using namespace CliWriteCommands;
using T = BridgeRequestType;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkWriteCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const QString path = text::trimmed(*line.name);
    // The result is not looked at, so only an exception thrown here keeps the request below from
    // being sent.
    requireConfirmation(app, line,
                        QStringLiteral("Delete the vault folder '%1', the folders below it and every item filed in "
                                       "them? [y/N] ")
                            .arg(shown(path)));
    const QByteArray body = encoded(VaultFolderWritePayload{path});
    return printResult(app, line, app.bridge(line).request(T::deleteVaultFolder, QString(), {}, body));
}

} // namespace kestrow::CliCommands::FolderDelete
