#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/CliBridge.h"
#include "platform/Files.h"

namespace kestrow::CliCommands::Setup {

using namespace CliCommandSupport;

namespace {

// The application's probe waits at most 3 seconds for the answer line.
void shortenWaits(CliApplication& app)
{
    app.environment().connectTimeout = std::min(app.environment().connectTimeout, std::chrono::milliseconds(1'000));
    app.environment().callTimeout = std::chrono::milliseconds(1'500);
}

int checkBridge(CliApplication& app, const CliCommandLine& line)
{
    app.print(CliApplication::versionText() + QLatin1Char('\n'));
    shortenWaits(app);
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
        app.print(QStringLiteral("FAIL  Directory %1: %2\n")
                      .arg(shown(app.environment().paths.kestrowDir()), shown(error.message())));
        failed = true;
    }
    // A bridge that already answers (the window serves it while it is open) needs no service:
    // starting one then fails, and that failure is no fault to report.
    shortenWaits(app);
    bool answers = false;
    try {
        app.bridge(line).ping();
        answers = true;
    } catch (const CliError&) {}
    app.resetBridge();
    const int started = answers ? 0
                                : app.environment().runProgram(QStringLiteral("systemctl"),
                                                               {QStringLiteral("--user"), QStringLiteral("start"),
                                                                QStringLiteral("kestrow-bridge.service")});
    if (answers) {
        app.print(QStringLiteral("OK  Bridge already answers; kestrow-bridge.service is not needed\n"));
    } else if (started == 0) {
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
