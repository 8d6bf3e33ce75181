/*
 * Asks the bridge to unlock, hands the session token it returns to the bridge object, and tells
 * the user how long the session lasts. The three reply fields are all required; one that is
 * missing or of the wrong type ends the command as a bridge failure.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/CliBridge.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

namespace kestrow::CliCommands::Unlock {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const QJsonObject payload = app.bridge(line).request(BridgeRequestType::unlock, QString());
    // Declared outside the try block because the output after it needs both values.
    QDateTime expiresAt;
    std::int64_t ttl = 0;
    try {
        expiresAt = json::requireDate(payload, QStringLiteral("expiresAt"));
        ttl = json::requireInteger(payload, QStringLiteral("ttlSeconds"));
        // Comes last so that the session is kept only after the date and the lifetime have
        // decoded; a missing token throws before keepSession is entered.
        app.bridge(line).keepSession(json::requireString(payload, QStringLiteral("sessionToken")), expiresAt);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge sent an unlock reply that does not decode"));
    }
    // The token itself is never printed, not even with --json.
    if (line.json)
        app.environment().out(compact(QJsonObject{{QStringLiteral("expiresAt"), json::encodeDate(expiresAt)},
                                                  {QStringLiteral("ttlSeconds"), qint64(ttl)}}));
    else
        app.print(QStringLiteral("CLI session unlocked for %1 seconds (until %2)\n")
                      .arg(ttl)
                      .arg(json::encodeDate(expiresAt)));
    return 0;
}

} // namespace kestrow::CliCommands::Unlock
