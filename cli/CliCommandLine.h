#pragma once

#include "core/ItemReferenceKind.h"
#include "cli/CliWriteOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

enum class CliVerb {
    help,
    version,
    get,
    list,
    load,
    exec,
    auditVerify,
    unlock,
    lock,
    status,
    setupStatus,
    setupRepair,
    init,
    completion,
    commandHelp,
    add,
    edit,
    remove,
    convert,
    folderDelete,
    accessCreate,
    exportAccounts,
    complete,
    workspaceInit,
    workspaceUpdate,
    workspaceReset,
    workspaceSync,
    workspaceStatus,
    workspaceGuard,
    workspaceRun,
    workspaceEnv,
    envUse,
};
enum class CliShell { bash, zsh };

// The options of the workspace commands.
struct CliWorkspaceOptions {
    bool planJson = false;            // --plan-json: print the plan the window reviews
    bool localPreview = false;        // --local-preview: plan without asking anything
    bool dryRun = false;              // reset and run: say what would happen, change nothing
    bool printEnv = false;            // guard --print-env
    bool useDefault = false;          // env use --default
    std::optional<QString> applyJson; // --apply-json FILE
    std::optional<QString> agent;     // --agent A
    QStringList words;                // env add NAME REF, env remove NAME, env use NAME
    bool operator==(const CliWorkspaceOptions&) const = default;
};

// One command line of the tool, parsed. Every command line the application shows its users
// parses; anything else is a usage error that names the offending word.
struct CliCommandLine {
    CliVerb verb = CliVerb::help;
    std::optional<ItemReferenceKind> kind;
    std::optional<QString> name;
    std::optional<QString> folder;       // as typed; normalised where it is compared
    bool json = false;                   // --json, or --format json for list
    bool copy = false;                   // get otp --copy
    bool silent = false;                 // load --silent: the shell hook, which prints nothing but exports
    bool allMachines = false;            // --all-machines: items captured on other machines too
    std::optional<QString> shellCommand; // exec --shell "<command>", run by sh -c
    QStringList commandArguments;        // exec ... -- <command> [args...], run directly
    std::optional<CliShell> shell;       // init and completion
    QString helpCommand;                 // commandHelp: the command whose help was asked ("get", "folder delete")
    CliWriteOptions write;               // the write commands' own options
    CliWorkspaceOptions workspace;       // the workspace commands' own options

    // The verb the bridge sees as requestedCommand ("get", "audit verify", ...), and the whole
    // command line as a shell would show it, as fullCommand.
    QString requestedCommand;
    QString fullCommand;

    bool operator==(const CliCommandLine&) const = default;

    // `arguments` without the program name. Throws CliError(usage).
    static CliCommandLine parse(const QStringList& arguments);
};

namespace CliShells {
QString name(CliShell shell);
}

} // namespace kestrow
