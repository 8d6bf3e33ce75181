#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/CliBridge.h"
#include "platform/Files.h"

namespace kestrow::CliCommands::Setup {

using namespace CliCommandSupport;

namespace {

int checkBridge(CliApplication& app, const CliCommandLine& line)
{
    app.print(CliApplication::versionText() + QLatin1Char('\n'));
    // The application's probe waits at most 3 seconds for the answer line.
    app.environment().connectTimeout = std::min(app.environment().connectTimeout, std::chrono::milliseconds(1'000));
    app.environment().callTimeout = std::chrono::milliseconds(1'500);
    try {
        app.bridge(line).ping();
    } catch (const CliError& error) {
        app.print(QStringLiteral("FAIL  Register bridge: ") + error.message() + QLatin1Char('\n'));
        return error.exitStatus();
    }
    app.print(QStringLiteral("OK  Register bridge\n"));
    return 0;
}

int repair(CliApplication& app, const CliCommandLine& line)
{
    // Every step runs and reports; any step that printed FAIL makes the run fail, the bridge's
    // own status taking precedence since it says the most.
    bool failed = false;
    try {
        files::ensurePrivateDirectory(app.environment().paths.kestrowDir());
        app.print(QStringLiteral("OK  Directory %1\n").arg(shown(app.environment().paths.kestrowDir())));
    } catch (const Error& error) {
        app.print(QStringLiteral("FAIL  Directory %1: %2\n").arg(shown(app.environment().paths.kestrowDir()), shown(error.message())));
        failed = true;
    }
    const int started = app.environment().runProgram(QStringLiteral("systemctl"),
                                                 {QStringLiteral("--user"), QStringLiteral("start"), QStringLiteral("kestrow-bridge.service")});
    if (started == 0) {
        app.print(QStringLiteral("OK  Start kestrow-bridge.service\n"));
    } else {
        app.print(QStringLiteral("FAIL  Start kestrow-bridge.service: open Kestrow once so it registers its bridge\n"));
        failed = true;
    }
    app.resetBridge();
    const int status = checkBridge(app, line);
    if (status != 0)
        return status;
    return failed ? CliError::exitStatusFor(CliErrorCode::failed) : 0;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    // Exactly one of the two modes, and nothing else.
    if (!parsed.words.isEmpty() || parsed.options.size() != 1)
        usage(QStringLiteral("Usage: kestrow setup --status | --repair"));
    line.verb = parsed.options.front() == QStringLiteral("--repair") ? CliVerb::setupRepair : CliVerb::setupStatus;
}

int run(CliApplication& app, const CliCommandLine& line)
{
    return line.verb == CliVerb::setupRepair ? repair(app, line) : checkBridge(app, line);
}

} // namespace kestrow::CliCommands::Setup
