/*
 * Builds the BridgeContext of a request from the parsed command line, the environment and a
 * snapshot of the process. CliProcessFacts::current() gathers what has to be asked of the system,
 * and make() receives it as an argument next to the line and the variables. Environment lookups go
 * through variable(), so a blank variable counts as unset throughout.
 */
#include "cli/CliRequestContext.h"

#include "bridge/TerminalSessionScope.h"
#include "core/Text.h"

#include <QDir>
#include <QTimeZone>

#include <unistd.h>

namespace kestrow {

namespace {

// Any value that is not blank comes back untrimmed; isCI() and the credential lookup in make()
// trim it themselves.
std::optional<QString> variable(const QProcessEnvironment& environment, const char* name)
{
    const QString value = environment.value(QString::fromLatin1(name));
    if (text::isBlank(value))
        return std::nullopt;
    return value;
}

} // namespace

CliProcessFacts CliProcessFacts::current()
{
    CliProcessFacts facts;
    facts.stdinIsTerminal = ::isatty(STDIN_FILENO) == 1;
    facts.stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    facts.stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    // Its own terminal only: the host derives the caller's scope from the caller's stat and
    // refuses any other, so an ancestor's terminal would only get the request refused.
    facts.sessionScope = TerminalSessionScope::ownScope();
    facts.workingDirectory = QDir::currentPath();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Rebuilt from whole seconds, which drops the milliseconds: 12:00:05.900 becomes 12:00:05.000.
    facts.now = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
    return facts;
}

namespace CliRequestContext {

bool isSSH(const QProcessEnvironment& environment)
{
    return variable(environment, "SSH_CONNECTION") || variable(environment, "SSH_CLIENT") ||
           variable(environment, "SSH_TTY");
}

bool isCI(const QProcessEnvironment& environment)
{
    // A CI value of "0" or "false" does not settle the answer: with CI=False and
    // GITHUB_ACTIONS=true the loop below still returns true.
    if (const auto ci = variable(environment, "CI")) {
        const QString value = text::trimmed(*ci).toLower();
        if (value != QStringLiteral("0") && value != QStringLiteral("false"))
            return true;
    }
    static const char* const kServices[] = {"GITHUB_ACTIONS",   "GITLAB_CI", "BUILDKITE",
                                            "CIRCLECI",         "TRAVIS",    "JENKINS_URL",
                                            "TEAMCITY_VERSION", "TF_BUILD",  "BITBUCKET_BUILD_NUMBER"};
    for (const char* name : kServices) {
        if (variable(environment, name))
            return true;
    }
    return false;
}

BridgeContext make(const CliCommandLine& line, const QProcessEnvironment& environment, const CliProcessFacts& facts)
{
    BridgeContext context;
    context.isTTY = facts.stdinIsTerminal || facts.stdoutIsTerminal || facts.stderrIsTerminal;
    // Standard error is left out here although it counts for isTTY, so both flags can be true:
    // with the output piped and the input typed, isTTY holds through stdin and isPiped through
    // stdout.
    context.isPiped = !facts.stdinIsTerminal || !facts.stdoutIsTerminal;
    context.isSSH = isSSH(environment);
    context.isCI = isCI(environment);
    context.timestamp = facts.now;
    if (const auto credential = variable(environment, kAccessCredentialVariable))
        context.automationCredentialID = text::trimmed(*credential);
    context.requestedCommand = line.requestedCommand;
    context.fullCommand = line.fullCommand;
    context.sessionScope = facts.sessionScope;
    if (!facts.workingDirectory.isEmpty())
        context.workingDirectory = facts.workingDirectory;
    const AgentRuntimeContext agent = AgentRuntimeContext::make(
        variable(environment, kAgentPlatformVariable), variable(environment, kAgentSessionVariable),
        variable(environment, kAgentTurnVariable), variable(environment, kAgentIDVariable),
        variable(environment, kAgentTypeVariable), variable(environment, kAgentToolUseVariable));
    // Set only when there is something to report, so an empty agent context is never attached.
    if (!agent.isEmpty())
        context.agentRuntimeContext = agent;
    return context;
}

} // namespace CliRequestContext
} // namespace kestrow
