#pragma once

#include "bridge/BridgeContext.h"
#include "cli/CliCommandLine.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace kestrow {

// What the tool knows of its own process when it builds a request: which standard streams are
// terminals, the terminal session scope of its own process (computed by the code the host uses to
// check it), the working
// directory and the time.
struct CliProcessFacts {
    bool stdinIsTerminal = false;
    bool stdoutIsTerminal = false;
    bool stderrIsTerminal = false;
    std::optional<QString> sessionScope;
    QString workingDirectory;
    QDateTime now;

    bool operator==(const CliProcessFacts&) const = default;

    static CliProcessFacts current();
};

namespace CliRequestContext {

// The environment variables the tool reads for an agent's runtime context.
inline constexpr const char* kAgentPlatformVariable = "KESTROW_AGENT_PLATFORM";
inline constexpr const char* kAgentSessionVariable = "KESTROW_AGENT_SESSION_ID";
inline constexpr const char* kAgentTurnVariable = "KESTROW_AGENT_TURN_ID";
inline constexpr const char* kAgentIDVariable = "KESTROW_AGENT_ID";
inline constexpr const char* kAgentTypeVariable = "KESTROW_AGENT_TYPE";
inline constexpr const char* kAgentToolUseVariable = "KESTROW_AGENT_TOOL_USE_ID";
inline constexpr const char* kAccessCredentialVariable = "KESTROW_ACCESS_CREDENTIAL";

// Whether the environment is an SSH login (SSH_CONNECTION, SSH_CLIENT or SSH_TTY set).
bool isSSH(const QProcessEnvironment& environment);
// Whether the environment is a CI job (CI set to anything but "", "0" or "false", or one of the
// variables the common CI services set).
bool isCI(const QProcessEnvironment& environment);

// The BridgeContext of one request of the command line.
BridgeContext make(const CliCommandLine& line, const QProcessEnvironment& environment, const CliProcessFacts& facts);

} // namespace CliRequestContext
} // namespace kestrow
