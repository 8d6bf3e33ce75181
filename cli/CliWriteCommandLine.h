#pragma once

#include "cli/CliCommandLine.h"

#include <QStringList>

#include <optional>

namespace kestrow::CliWriteCommandLine {

// Throws CliError(usage) naming how to pass a secret when an option that would carry one
// (--password, --key, --secret) appears before "--", whatever the command.
void refuseSecretOptions(const QStringList& arguments);

// The help asked for: "" for the tool's own (--help, help), the command's words for
// `kestrow <command> ... --help` or `kestrow help <command>`; none when no help is asked.
// Throws CliError(usage) for help on a command the tool does not have.
std::optional<QString> helpRequest(const QStringList& arguments);

// Whether the arguments start with a write command (add, edit, delete, convert, folder,
// access, export).
bool handles(const QStringList& arguments);

// One write command line, parsed against its command's options. Throws CliError(usage).
CliCommandLine parse(const QStringList& arguments);

} // namespace kestrow::CliWriteCommandLine
