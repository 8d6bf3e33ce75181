/*
 * Takes Kestrow out of a workspace, or previews doing so. The reset reads the backups from the
 * vault, puts original lines back into the env files, cuts Kestrow's block out of the agent rule
 * files and removes the configuration last. That order matters: the configuration holds the backup
 * ids, so a step that throws before its removal leaves them in place for another run. The preview
 * builds its text from the same helpers but writes nothing.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "core/EnvFileParser.h"
#include "core/ItemReferenceKind.h"
#include "core/KestrowItemReference.h"
#include "workspace/WorkspaceAgentRules.h"
#include "workspace/WorkspaceFile.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QSet>

namespace kestrow::CliCommands::WorkspaceReset {

using namespace CliCommandSupport;

namespace {

// A rule file as it was when collected: its path relative to the workspace root, and the full text
// from which reset cuts the block.
struct RuleFile {
    QString relativePath;
    QString text;
};

// The rule files of the workspace that hold Kestrow's block, each once (two rules share AGENTS.md).
QList<RuleFile> installedRuleFiles(const CliWorkspaceSupport::Workspace& workspace)
{
    QList<RuleFile> files;
    QSet<QString> seen;
    for (const WorkspaceAgentRules::Rule& rule : WorkspaceAgentRules::all()) {
        if (seen.contains(rule.file))
            continue;
        // Marked before the text is looked at, so a shared file without the block is not read
        // again for the next rule.
        seen.insert(rule.file);
        const std::optional<QString> text = CliWorkspaceSupport::readText(workspace.root, rule.file);
        // Both markers are required because withoutBlock drops everything after a start marker
        // that has no end.
        if (text && text->contains(WorkspaceAgentRules::startMarker()) &&
            text->contains(WorkspaceAgentRules::endMarker()))
            files.append({rule.file, *text});
    }
    return files;
}

// The text without the lines from the start marker to the end marker.
QString withoutBlock(const QString& text)
{
    // Lines "a", start, "x", end, "b" come out as "a", "b". Markers are compared trimmed, so
    // indentation or a trailing carriage return does not hide them, and a second block would be
    // dropped as well.
    QStringList kept;
    bool inside = false;
    for (const QString& lineText : text.split(u'\n')) {
        if (!inside && lineText.trimmed() == WorkspaceAgentRules::startMarker()) {
            inside = true;
            continue;
        }
        if (inside) {
            if (lineText.trimmed() == WorkspaceAgentRules::endMarker())
                inside = false;
            continue;
        }
        kept.append(lineText);
    }
    return kept.join(u'\n');
}

// Managed env files that hold references; those without a backup in the vault cannot get their
// values back, and the reset says so in the lines the window reads.
QStringList filesWithReferences(const CliWorkspaceSupport::Workspace& workspace)
{
    QStringList paths;
    for (const QString& path : workspace.config.usableEnvFiles()) {
        const std::optional<QString> text = CliWorkspaceSupport::readText(workspace.root, path);
        // A plain search of the whole text, so a reference inside a comment line counts too. Files
        // that give no text are passed over.
        if (text && text->contains(QStringLiteral("kestrow://")))
            paths.append(path);
    }
    return paths;
}

// Builds the restore report for both the preview and the reset. It is empty when neither list has
// a path, and the warning part appears only when some file cannot be restored. Each such file is
// named in two separate runs of lines and once more in the warning.
QString restoreLines(const QStringList& restorable, const QStringList& unrestorable)
{
    if (restorable.isEmpty() && unrestorable.isEmpty())
        return {};
    QString text = QStringLiteral("Env file restore:\n");
    for (const QString& path : restorable)
        text += QStringLiteral("- %1: restore from Kestrow scrape backup\n").arg(shown(path));
    if (unrestorable.isEmpty())
        return text;
    for (const QString& path : unrestorable)
        text += QStringLiteral("- %1: restore unavailable\n").arg(shown(path));
    for (const QString& path : unrestorable)
        text += QStringLiteral("No backup found for: %1\n").arg(shown(path));
    text += QStringLiteral("Warning: %1 managed .env file%2 will keep unusable kestrow:// references after reset: %3\n")
                .arg(unrestorable.size())
                .arg(unrestorable.size() == 1 ? "" : "s")
                .arg(shown(unrestorable.join(QStringLiteral(", "))));
    return text;
}

// The backup note of each file, as the apply recorded it.
QJsonObject backupsOf(const CliWorkspaceSupport::Workspace& workspace)
{
    // A configuration without this key gives an empty object, so every file then counts as having
    // no backup.
    return CliWorkspaceSupport::readConfigObject(workspace).value(QStringLiteral("kestrowBackups")).toObject();
}

// The file's text with each line that now holds a reference given back its line from the backup
// (the first line of that key there that held a value); every other line, one added since
// included, stays as it is.
QString restored(const QString& current, const QString& backup)
{
    // Maps each key to its whole backup line, so quoting and spacing return with the value. With
    // "A=1" and "A=2" in the backup, a current line for A that holds a reference becomes "A=1".
    QMap<QString, QString> originals;
    for (const QString& lineText : backup.split(u'\n')) {
        const QList<EnvFileParser::Entry> entries = EnvFileParser::parse(lineText);
        if (entries.size() == 1 && !KestrowItemReference::looksLikeReference(entries.front().value) &&
            !originals.contains(entries.front().key))
            originals.insert(entries.front().key, lineText);
    }
    QStringList lines = current.split(u'\n');
    for (QString& lineText : lines) {
        const QList<EnvFileParser::Entry> entries = EnvFileParser::parse(lineText);
        // A line whose value is no longer a reference is left alone, so a value typed in since the
        // backup survives. A reference whose key the backup lacks stays too.
        if (entries.size() == 1 && KestrowItemReference::looksLikeReference(entries.front().value) &&
            originals.contains(entries.front().key))
            lineText = originals.value(entries.front().key);
    }
    return lines.join(u'\n');
}

int preview(CliApplication& app, const CliWorkspaceSupport::Workspace& workspace)
{
    QString text = QStringLiteral("Kestrow workspace reset preview for %1 (%2). Nothing has been changed.\n\n")
                       .arg(shown(workspace.config.name), shown(workspace.root));
    text += QStringLiteral("Remove workspace config: %1\n").arg(WorkspaceConfigFile::kRelativePath);
    const QStringList managed = workspace.config.usableEnvFiles();
    if (!managed.isEmpty()) {
        text += QStringLiteral("Managed env files:\n");
        for (const QString& path : managed)
            text += QStringLiteral("- %1\n").arg(shown(path));
    }
    const QList<RuleFile> rules = installedRuleFiles(workspace);
    if (!rules.isEmpty()) {
        text += QStringLiteral("Agent rule artifacts:\n");
        for (const RuleFile& rule : rules)
            text += QStringLiteral("- %1: remove the Kestrow block, keep the rest of the file\n")
                        .arg(shown(rule.relativePath));
    }
    // The preview goes by whether a backup note exists and does not ask the vault. The reset reads
    // each backup, so a file listed here as restorable can still turn out not to be.
    const QJsonObject backups = backupsOf(workspace);
    QStringList restorable;
    QStringList unrestorable;
    for (const QString& path : filesWithReferences(workspace))
        (backups.contains(path) ? restorable : unrestorable).append(path);
    text += restoreLines(restorable, unrestorable);
    app.print(text);
    return 0;
}

int reset(CliApplication& app, const CliCommandLine& line, const CliWorkspaceSupport::Workspace& workspace)
{
    // Every backup is read before anything changes: a read refused or denied ends the reset with
    // the workspace as it was.
    const QJsonObject backups = backupsOf(workspace);
    QList<std::pair<QString, QString>> toRestore;
    QStringList unrestorable;
    for (const QString& path : filesWithReferences(workspace)) {
        // A missing note and one that is not a string both give an empty id, and the file is
        // reported as unrestorable without asking the vault.
        const QString id = backups.value(path).toString();
        if (id.isEmpty()) {
            unrestorable.append(path);
            continue;
        }
        try {
            const QJsonObject payload = app.read(line, ItemReferenceKind::note, id);
            toRestore.append({path, CliApplication::stringField(payload, QStringLiteral("content"), path)});
        } catch (const CliError& error) {
            // Only a backup that is gone from the vault is tolerated, since no later run could
            // bring it back. Other errors end the reset here, before the first write.
            if (error.code() != CliErrorCode::notFound)
                throw;
            unrestorable.append(path);
        }
    }
    QStringList restoredFiles;
    for (auto& [path, backup] : toRestore) {
        // The file is located and read again at the moment of writing, so one that has disappeared
        // meanwhile is reported as unrestorable instead of stopping the reset.
        const WorkspaceFile::Location location = WorkspaceFile::locate(workspace.root, path);
        const std::optional<QString> current = CliWorkspaceSupport::readText(workspace.root, path);
        if (location.lookup != WorkspaceFile::Lookup::found || !current) {
            unrestorable.append(path);
            continue;
        }
        // Passes on the mode the file has now, so its permissions carry over to the replacement.
        WorkspaceFile::replace(location.resolvedPath, restored(*current, backup).toUtf8(),
                               WorkspaceFile::read(location.resolvedPath).mode);
        backup.fill(u'\0');
        restoredFiles.append(path);
    }
    QString text;
    for (const RuleFile& rule : installedRuleFiles(workspace)) {
        const WorkspaceFile::Location location = WorkspaceFile::locate(workspace.root, rule.relativePath);
        if (location.lookup != WorkspaceFile::Lookup::found)
            continue;
        const QString rest = withoutBlock(rule.text);
        // A file that held nothing but the block and blank space is deleted rather than left
        // empty.
        if (rest.trimmed().isEmpty()) {
            QFile::remove(location.resolvedPath);
            text += QStringLiteral("Removed %1\n").arg(shown(rule.relativePath));
        } else {
            WorkspaceFile::replace(location.resolvedPath, rest.toUtf8(),
                                   WorkspaceFile::read(location.resolvedPath).mode);
            text += QStringLiteral("Removed the Kestrow block from %1\n").arg(shown(rule.relativePath));
        }
    }
    const WorkspaceFile::Location config = WorkspaceFile::locate(workspace.root, WorkspaceConfigFile::kRelativePath);
    if (config.lookup == WorkspaceFile::Lookup::found && !QFile::remove(config.resolvedPath))
        throw CliError(CliErrorCode::failed, QStringLiteral("Could not remove .kestrow/workspace.json"));
    QDir(workspace.root).rmdir(QStringLiteral(".kestrow")); // only when nothing else is in it
    text += QStringLiteral("Removed %1\n").arg(WorkspaceConfigFile::kRelativePath);
    text += restoreLines(restoredFiles, unrestorable);
    text += QStringLiteral("Vault items were kept.\n");
    app.print(text);
    return 0;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    // The two flags are equal when neither or both are given, and either case is refused: the user
    // has to pick the preview or the reset outright.
    if (line.workspace.dryRun == line.write.yes)
        usage(QStringLiteral("Usage: kestrow workspace reset --dry-run | --yes"));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    return line.workspace.dryRun ? preview(app, workspace) : reset(app, line, workspace);
}

} // namespace kestrow::CliCommands::WorkspaceReset
