#pragma once

#include "workspace/WorkspaceConfigFile.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QList>
#include <QString>

namespace kestrow {

class CliApplication;

// What the workspace commands share: finding the workspace, reading its files through
// WorkspaceFile, the variables it binds, and writing its configuration by the writer rules.
namespace CliWorkspaceSupport {

struct Workspace {
    QString root; // real path
    WorkspaceConfigFile config;
};

// One variable the workspace gives a reference: from a binding or a line of a managed env file.
struct Variable {
    QString name;
    QString reference;
    QString source; // "binding" or the env file's relative path
};

QString workingDirectory(CliApplication& app);
// The workspace of the working directory. Throws CliError(notFound) "No Kestrow workspace found
// in <dir> or its parent folders. ..." (the window looks for that phrase), CliError(failed) for a
// configuration that cannot be read or used.
Workspace locate(CliApplication& app);
// The text of a project file, or none when it is missing, leads out of the root, is no regular
// file, is too large or is not UTF-8.
std::optional<QString> readText(const QString& root, const QString& relativePath);
// Bindings first, then the managed env files in order; only texts that look like references.
QList<Variable> variables(const Workspace& workspace);
// Rewrites `.kestrow/workspace.json` with `config`, atomically, keeping its mode. Throws
// CliError(failed) when it is no longer a regular file inside the root, FileError on a failed write.
void writeConfig(const Workspace& workspace, const QJsonObject& config);
// The configuration's object as it stands now.
QJsonObject readConfigObject(const Workspace& workspace);
// The active environment of the workspace (~/.kestrow/workspace-environments.json).
QString selectionStorePath(CliApplication& app);
// The lines `workspace guard --print-env` prints for eval: the workspace's markers exported, every
// variable it binds unset. Each value is one single-quoted word and each name a checked variable
// name, so a hostile directory or variable name stays data. Local files only; nothing is asked.
QString guardText(CliApplication& app, const Workspace& workspace);
// The lines the shell hook prints on leaving a guarded workspace: its markers and the variables
// it unset on the way in.
QString leaveText(const QProcessEnvironment& environment);

// `env use NAME` and `env use --default` for the workspace of the working directory.
int useEnvironment(CliApplication& app, const std::optional<QString>& name);

} // namespace CliWorkspaceSupport
} // namespace kestrow
