/*
 * Asks the bridge for its status and reports it as JSON or as two lines of text. An answer without
 * an active session also makes the command forget the one it holds, so that happens before either
 * form is written. A failed request still ends in the error, even where JSON has been written for
 * it.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "bridge/BridgePingPayload.h"
#include "cli/CliBridge.h"
#include "core/JsonDates.h"

namespace kestrow::CliCommands::Status {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    std::optional<BridgePingPayload> answered;
    try {
        answered = decodePayload<BridgePingPayload>(app.bridge(line).request(BridgeRequestType::status, QString()),
                                                    "a status reply");
    } catch (const CliError& error) {
        // A bridge that is not there is a status too: a script reading --json gets it on
        // standard output, and the error and exit status 3 as every command gives them.
        if (line.json && error.code() == CliErrorCode::notRunning)
            app.environment().out(compact(QJsonObject{{QStringLiteral("running"), false}}));
        throw;
    }
    const BridgePingPayload& result = *answered;
    // A reply that leaves the field out counts as having no active session.
    const bool active = result.sessionActive.value_or(false);
    if (!active)
        app.bridge(line).forgetSession();
    if (line.json) {
        QJsonObject object = result.toJson();
        // Gives a successful answer the same "running" key that the failure case writes, so a
        // script can test one key in both.
        object.insert(QStringLiteral("running"), true);
        app.environment().out(compact(object));
        return 0;
    }
    // The bracket stays open until the optional version is added, giving for example "(protocol
    // 1)" or "(protocol 1, Kestrow 2.0)".
    QString text = QStringLiteral("Bridge: running (protocol %1").arg(shown(result.protocolVersion));
    if (result.appVersion)
        text += QStringLiteral(", Kestrow %1").arg(shown(*result.appVersion));
    text += QStringLiteral(")\n");
    if (active && result.sessionExpiresAt)
        text += QStringLiteral("Session: active until %1\n").arg(json::encodeDate(*result.sessionExpiresAt));
    else
        text += QStringLiteral("Session: none\n");
    app.print(text);
    return 0;
}

} // namespace kestrow::CliCommands::Status
