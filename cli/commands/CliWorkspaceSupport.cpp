/*
 * Finds the workspace around the working directory, reads and rewrites its config, and builds the
 * shell text that enters and leaves it. Most callers start with locate, whose Workspace carries
 * the root and the decoded config. guardText and leaveText are tied together by
 * KESTROW_GUARD_VARS: the first lists the variables it cleared there, and the second reads that
 * list back from the environment. The chosen environment is kept outside the workspace, in a file
 * in the Kestrow directory, and is looked up by the workspace root.
 */
#include "cli/commands/CliWorkspaceSupport.h"

#include "cli/CliApplication.h"
#include "cli/CliError.h"
#include "cli/ShellText.h"
#include "core/EnvFileParser.h"
#include "core/JsonDecoding.h"
#include "core/KestrowItemReference.h"
#include "core/ShellWords.h"
#include "core/StrictUtf8.h"
#include "core/Text.h"
#include "platform/Paths.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceRootLocator.h"

#include <QDir>

namespace kestrow::CliWorkspaceSupport {

namespace {

// The location is checked before the read, so a config that is missing or not accepted as a file
// of the workspace ends in a message that says what to fix.
WorkspaceFile::Contents readConfigContents(const QString& root)
{
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, WorkspaceConfigFile::kRelativePath);
    if (location.lookup != WorkspaceFile::Lookup::found)
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("Fix .kestrow/workspace.json: it is not a regular file inside the workspace"));
    return WorkspaceFile::read(location.resolvedPath);
}

} // namespace

// A directory set in the application's environment wins over the process's current one.
QString workingDirectory(CliApplication& app)
{
    const QString given = app.environment().workingDirectory;
    return given.isEmpty() ? QDir::currentPath() : given;
}

Workspace locate(CliApplication& app)
{
    const QString directory = workingDirectory(app);
    const std::optional<QString> root = WorkspaceRootLocator::locate(directory, app.environment().paths.home());
    if (!root)
        throw CliError(
            CliErrorCode::notFound,
            QStringLiteral("No Kestrow workspace found in %1 or its parent folders. Run kestrow workspace init first.")
                .arg(ShellText::displayText(directory)));
    Workspace workspace;
    workspace.root = *root;
    try {
        // Only a decoding failure is reworded here; the CliError from readConfigContents carries
        // its own message.
        workspace.config = WorkspaceConfigFile::decode(readConfigContents(*root).bytes);
    } catch (const JsonDecodingError& error) {
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("Fix .kestrow/workspace.json: %1").arg(ShellText::displayText(error.message())));
    }
    // A config can decode and still lack what the commands need, so callers of locate get only a
    // usable one.
    if (!workspace.config.isUsable())
        throw CliError(
            CliErrorCode::failed,
            QStringLiteral("Fix .kestrow/workspace.json: it needs schemaVersion 1 or 2, a workspace name and a "
                           "kestrowFolder"));
    return workspace;
}

// Absent, unreadable and wrongly encoded files all give no text, so a caller cannot tell these
// cases apart.
std::optional<QString> readText(const QString& root, const QString& relativePath)
{
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, relativePath);
    if (location.lookup != WorkspaceFile::Lookup::found)
        return std::nullopt;
    try {
        return text::strictDecode(WorkspaceFile::read(location.resolvedPath).bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Bindings come first, then the env files in the order the config gives them. Only values that
// look like Kestrow references are kept. Duplicates stay: a name both bound and set in an env file
// appears twice, each with its own source.
QList<Variable> variables(const Workspace& workspace)
{
    QList<Variable> found;
    for (const WorkspaceConfigFile::EnvBinding& binding : workspace.config.bindings()) {
        if (KestrowItemReference::looksLikeReference(binding.reference))
            found.append({text::trimmedWhitespace(binding.name), binding.reference, QStringLiteral("binding")});
    }
    for (const QString& path : workspace.config.usableEnvFiles()) {
        const std::optional<QString> text = readText(workspace.root, path);
        // One missing or undecodable env file does not stop the others from being read.
        if (!text)
            continue;
        for (const EnvFileParser::Entry& entry : EnvFileParser::parse(*text)) {
            if (KestrowItemReference::looksLikeReference(entry.value))
                found.append({entry.key, entry.value, path});
        }
    }
    return found;
}

// Reads the file anew and returns the plain JSON object, the form writeConfig takes, instead of
// the decoded workspace.config.
QJsonObject readConfigObject(const Workspace& workspace)
{
    try {
        return WorkspaceConfigWriter::parse(readConfigContents(workspace.root).bytes);
    } catch (const JsonDecodingError&) {
        throw CliError(CliErrorCode::failed, QStringLiteral("Fix .kestrow/workspace.json: it is not one JSON object"));
    }
}

void writeConfig(const Workspace& workspace, const QJsonObject& config)
{
    // Located again at the time of writing; a config that is not there is refused and not created.
    const WorkspaceFile::Location location = WorkspaceFile::locate(workspace.root, WorkspaceConfigFile::kRelativePath);
    if (location.lookup != WorkspaceFile::Lookup::found)
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("Fix .kestrow/workspace.json: it is not a regular file inside the workspace"));
    // Read only for the mode that the replacement is given.
    const WorkspaceFile::Contents current = WorkspaceFile::read(location.resolvedPath);
    // The replace keeps the file's mode and writes through a symlink that stays in the root.
    WorkspaceFile::replace(location.resolvedPath, WorkspaceConfigWriter::bytes(config), current.mode);
}

QString selectionStorePath(CliApplication& app)
{
    return Paths::join(app.environment().paths.kestrowDir(), QStringLiteral("workspace-environments.json"));
}

QString guardText(CliApplication& app, const Workspace& workspace)
{
    const std::optional<QString> environment =
        WorkspaceEnvironmentSelectionStore::activeEnvironment(selectionStorePath(app), workspace.root);
    QStringList names;
    for (const Variable& variable : variables(workspace)) {
        // The names go unquoted into the unset line below, so anything that is not a plain
        // variable name has to be kept out of it.
        if (!shell::isVariableName(variable.name)) {
            app.printError(QStringLiteral("kestrow: %1 is not a shell variable name; it is left as it is\n")
                               .arg(ShellText::displayText(variable.name)));
            continue;
        }
        // Keeps the first of each name, so A, B, A becomes "A B".
        if (!names.contains(variable.name))
            names.append(variable.name);
    }
    QString text;
    text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_ROOT"), workspace.root) + u'\n';
    text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_NAME"), workspace.config.name) + u'\n';
    text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_FOLDER"), workspace.config.kestrowFolder) + u'\n';
    // Without a selection the variable is unset, so the value of a workspace entered earlier does
    // not linger in the shell.
    if (environment)
        text += ShellText::exportLine(QStringLiteral("KESTROW_WORKSPACE_ENVIRONMENT"), *environment) + u'\n';
    else
        text += QStringLiteral("unset KESTROW_WORKSPACE_ENVIRONMENT\n");
    if (!names.isEmpty())
        text += QStringLiteral("unset ") + names.join(u' ') + u'\n';
    // Written even when there are no names, which overwrites the list an earlier workspace left
    // behind.
    text += ShellText::exportLine(QStringLiteral("KESTROW_GUARD_VARS"), names.join(u' ')) + u'\n';
    return text;
}

// Undoes guardText from the environment alone, with no need to find or read the workspace again.
QString leaveText(const QProcessEnvironment& environment)
{
    QStringList names;
    for (const QString& name :
         environment.value(QStringLiteral("KESTROW_GUARD_VARS")).split(u' ', Qt::SkipEmptyParts)) {
        // The list comes from the environment, where it may have been changed since guardText
        // wrote it, so each name is checked again before it enters shell text.
        if (shell::isVariableName(name) && !names.contains(name))
            names.append(name);
    }
    // The list itself is cleared too: with "A B" the line unsets A, B and then these five. They
    // also mean that unset always has an argument.
    names += QStringList{QStringLiteral("KESTROW_WORKSPACE_ROOT"), QStringLiteral("KESTROW_WORKSPACE_NAME"),
                         QStringLiteral("KESTROW_WORKSPACE_FOLDER"), QStringLiteral("KESTROW_WORKSPACE_ENVIRONMENT"),
                         QStringLiteral("KESTROW_GUARD_VARS")};
    return QStringLiteral("unset ") + names.join(u' ') + u'\n';
}

// Without a name the selection goes back to the Default environment.
int useEnvironment(CliApplication& app, const std::optional<QString>& name)
{
    const Workspace workspace = locate(app);
    try {
        WorkspaceEnvironmentSelectionStore::setActiveEnvironment(selectionStorePath(app), workspace.root, name);
    } catch (const WorkspaceEnvironmentSelectionError& error) {
        // An invalid environment name is the caller's mistake and becomes a usage error; other
        // failures of the store are reported as failed.
        throw CliError(error.code() == WorkspaceEnvironmentSelectionErrorCode::invalidEnvironment
                           ? CliErrorCode::usage
                           : CliErrorCode::failed,
                       error.message());
    }
    const QString workspaceName = ShellText::displayText(workspace.config.name);
    if (!name) {
        app.print(QStringLiteral("Using the Default environment for %1.\n").arg(workspaceName));
        return 0;
    }
    // Read back so that the message shows the name as stored, with the typed one as the fallback.
    const std::optional<QString> stored =
        WorkspaceEnvironmentSelectionStore::activeEnvironment(selectionStorePath(app), workspace.root);
    app.print(QStringLiteral("Environment %1 activated for %2.\n")
                  .arg(ShellText::displayText(stored.value_or(*name)), workspaceName));
    return 0;
}

} // namespace kestrow::CliWorkspaceSupport
