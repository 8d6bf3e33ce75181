#pragma once

#include "cli/CliCommandLine.h"

#include <QString>

// What `kestrow init <shell>` and `kestrow completion <shell>` print for the shell integration
// block to evaluate. The scripts only name files and the tool; they never hold a secret, and the
// completion never asks the bridge (so pressing Tab cannot raise an approval prompt).
namespace kestrow::ShellIntegration {

// SSH_AUTH_SOCK pointing at the Kestrow agent socket under `home` when that socket exists when the
// shell starts, and the load hook that runs `kestrow load --silent` when the directory changes.
QString initScript(CliShell shell, const QString& home);

// Completion of commands, kinds and options.
QString completionScript(CliShell shell);

} // namespace kestrow::ShellIntegration
