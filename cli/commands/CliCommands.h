#pragma once

#include "cli/CliCommandSpec.h"

namespace kestrow {

class CliApplication;

// Each command of the tool, one file apiece under commands/: `check` completes a parsed line
// from the words and options the one parser left (throwing CliError(usage)), `run` carries it
// out and returns the exit status. The command table (CliCommandSpec.cpp) names them.
#define KESTROW_CLI_COMMAND(Name)                                                                                      \
    namespace Name {                                                                                                   \
    void check(CliCommandLine& line, const CliParsedWords& parsed);                                                    \
    int run(CliApplication& application, const CliCommandLine& line);                                                  \
    }

namespace CliCommands {
KESTROW_CLI_COMMAND(Get)
KESTROW_CLI_COMMAND(List)
KESTROW_CLI_COMMAND(Load)
KESTROW_CLI_COMMAND(Exec)
KESTROW_CLI_COMMAND(Add)
KESTROW_CLI_COMMAND(Edit)
KESTROW_CLI_COMMAND(Delete)
KESTROW_CLI_COMMAND(Convert)
KESTROW_CLI_COMMAND(FolderDelete)
KESTROW_CLI_COMMAND(AccessCreate)
KESTROW_CLI_COMMAND(ExportAccounts)
KESTROW_CLI_COMMAND(AuditVerify)
KESTROW_CLI_COMMAND(Unlock)
KESTROW_CLI_COMMAND(Lock)
KESTROW_CLI_COMMAND(Status)
KESTROW_CLI_COMMAND(Setup)
KESTROW_CLI_COMMAND(Init)
KESTROW_CLI_COMMAND(Completion)
KESTROW_CLI_COMMAND(Help)
KESTROW_CLI_COMMAND(Complete)
KESTROW_CLI_COMMAND(WorkspaceSetup)
KESTROW_CLI_COMMAND(WorkspaceReset)
KESTROW_CLI_COMMAND(WorkspaceSync)
KESTROW_CLI_COMMAND(WorkspaceStatus)
KESTROW_CLI_COMMAND(WorkspaceGuard)
KESTROW_CLI_COMMAND(WorkspaceRun)
KESTROW_CLI_COMMAND(WorkspaceEnv)
KESTROW_CLI_COMMAND(EnvUse)
} // namespace CliCommands

#undef KESTROW_CLI_COMMAND

} // namespace kestrow
