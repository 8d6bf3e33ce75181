/*
 * Builds the summary of a workspace from its config, its env files, its agent rules and the
 * vault's reference index, then words its state for display. loadWorkspaceSummaries goes through
 * the roots, and load reads a config and passes its bytes to fromConfiguration, which fills the
 * lists, counts and flags. The remaining methods derive counts, labels and guidance from those
 * fields without changing them. Several of them test the same conditions in a fixed order and
 * answer for the first that holds, so a new condition has to be placed in each of those chains.
 */
#include "workspace/WorkspaceCenterSummary.h"

#include "core/JsonDecoding.h"
#include "core/FolderPath.h"
#include "workspace/WorkspaceAgentRules.h"
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceStatusSummaryRenderer.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceKnownRootsStore.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

#include <climits>
#include <cstdlib>

namespace kestrow {

namespace {

// Relative to the workspace root; it serves both for the checked lookup and for the dependency
// list.
const QString kConfigPath = QStringLiteral(".kestrow/workspace.json");

// The selection file maps a handful of roots to names: far below this, and a huge file is refused
// before it is read.
constexpr qint64 kMaxSelectionFileSize = 1024 * 1024;

// A summary that shows nothing of the file: the directory's last name and a label for the folder.
WorkspaceCenterSummary fixedSummary(const QString& rootPath, const QString& folderLabel)
{
    WorkspaceCenterSummary summary;
    summary.rootPath = rootPath;
    const QString name = QFileInfo(rootPath).fileName();
    // The root directory "/" has no last name, so the whole path stands in and the name is not
    // left empty.
    summary.name = name.isEmpty() ? rootPath : name;
    summary.folder = folderLabel;
    return summary;
}

// Resolves links and relative parts. The path must exist, otherwise the result is nullopt.
std::optional<QString> realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr)
        return std::nullopt;
    return QFile::decodeName(resolved);
}

// The root's active environment; every failure of the file reads as none.
std::optional<QString> selectedEnvironment(const QString& rootPath, const QString& selectionPath)
{
    // The selection map is looked up by the resolved path, so a project opened through a symbolic
    // link finds the same entry as one opened directly.
    const std::optional<QString> key = realPath(rootPath);
    if (!key || selectionPath.isEmpty())
        return std::nullopt;
    try {
        const std::optional<QByteArray> bytes = files::readFileIfExists(selectionPath, kMaxSelectionFileSize);
        if (!bytes || bytes->isEmpty())
            return std::nullopt;
        const QJsonObject top = json::parseObject(*bytes);
        // Another schema version reads as no selection rather than being interpreted. A helper
        // that throws on a missing or mistyped field ends in the catch below with the same result.
        if (json::requireInteger(top, QStringLiteral("schemaVersion")) != 1)
            return std::nullopt;
        const QJsonObject map = json::requireObject(top, QStringLiteral("activeEnvironmentByWorkspace"));
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.value().isString())
                return std::nullopt; // a corrupted store names no environment for anyone
        }
        return json::optionalString(map, QDir::cleanPath(*key));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const QString kDot = QStringLiteral(" \u00B7 ");

// Strips tabs and Unicode space separators but leaves other control characters such as a carriage
// return. For envVariableNames that does no harm: in "A=1\r" the return sits behind the "=", and a
// line holding just "\r" has no "=" and is skipped.
QString trimmedOfSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isSpace = [](QChar c) { return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space; };
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// The variables a `.env` text defines: `NAME=` lines, an `export ` prefix dropped, comments and
// lines without "=" skipped.
QStringList envVariableNames(const QString& text)
{
    QStringList names;
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QString trimmed = trimmedOfSpaces(line);
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        // The first "=" ends the name, so "URL=a=b" defines URL.
        const qsizetype equals = trimmed.indexOf(u'=');
        if (equals < 0)
            continue;
        QString key = trimmedOfSpaces(QStringView(trimmed).first(equals));
        if (key.startsWith(QLatin1String("export ")) || key.startsWith(QLatin1String("export\t")))
            key = trimmedOfSpaces(QStringView(key).sliced(6));
        // The slice above drops the six letters of "export" and leaves the blanks to the trimming,
        // so "export   KEY" gives KEY. A line such as "=value" has an empty name and is dropped.
        if (!key.isEmpty())
            names.append(key);
    }
    return names;
}

// True for the workspace folder itself and for folders below it. The added slash keeps siblings
// apart: with "Work/App" as the workspace folder, "Work/App/dev" is inside and "Work/App2" is not.
// A reference without a folder is not scoped.
bool isScopedToWorkspace(const WorkspaceKestrowReference& reference, const std::optional<QString>& workspaceFolder)
{
    if (!reference.folderPath || !workspaceFolder)
        return false;
    const std::optional<QString> folder = normalizeFolderPath(reference.folderPath);
    return folder && (*folder == *workspaceFolder || folder->startsWith(*workspaceFolder + u'/'));
}

// The text of a project file read through the workspace's checks; a file that cannot be read
// safely reads as empty.
QString readProjectText(const WorkspaceFile::Location& location)
{
    if (location.lookup != WorkspaceFile::Lookup::found)
        return {};
    try {
        return QString::fromUtf8(WorkspaceFile::read(location.resolvedPath).bytes);
    } catch (const std::exception&) {
        return {};
    }
}

// Says missing only when the list of vault folders is known and the workspace folder normalizes.
// An unknown list gives false, whereas a known but empty list gives true. Both sides are
// normalized before they are compared, so a difference in spelling that normalization removes does
// not count.
bool isVaultFolderMissing(const QString& workspaceFolder, const std::optional<QStringList>& knownFolders)
{
    const std::optional<QString> folder = normalizeFolderPath(workspaceFolder);
    if (!knownFolders || !folder)
        return false;
    for (const QString& known : *knownFolders) {
        if (normalizeFolderPath(known) == folder)
            return false;
    }
    return true;
}

QString plural(int count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

QString verb(int count)
{
    return count == 1 ? QStringLiteral("is") : QStringLiteral("are");
}

} // namespace

// For a root that has no config file. The folder field then carries the label "Not set up" instead
// of a vault folder, so texts that insert the folder must not be reached in this state.
WorkspaceCenterSummary WorkspaceCenterSummary::notSetUp(const QString& rootPath)
{
    WorkspaceCenterSummary summary = fixedSummary(rootPath, QStringLiteral("Not set up"));
    summary.isSetupMissing = true;
    return summary;
}

// Works in a set order: bindings first, because the env files are checked against their names,
// then env files and rules, then the totals over both lists, and last the environment preview. A
// config that does not decode or is not usable gives the invalid summary instead of an error. The
// dependency list is handed out on that path too.
WorkspaceCenterSummary WorkspaceCenterSummary::fromConfiguration(const QString& rootPath, const QByteArray& bytes,
                                                                 const Context& context, QStringList* dependencies)
{
    // The paths this summary was built from. Env files and rule files are added as they come up,
    // even when they do not exist, so the list also names files whose later creation would change
    // the result.
    QStringList deps{QDir(rootPath).filePath(kConfigPath), context.environmentSelectionPath};
    const auto finish = [&](WorkspaceCenterSummary summary) {
        if (dependencies)
            *dependencies = deps;
        return summary;
    };
    WorkspaceConfigFile decoded;
    try {
        decoded = WorkspaceConfigFile::decode(bytes);
    } catch (const JsonDecodingError&) {
        return finish(invalidConfig(rootPath));
    }
    if (!decoded.isUsable())
        return finish(invalidConfig(rootPath));
    WorkspaceCenterSummary summary;
    summary.rootPath = rootPath;
    summary.name = decoded.name;
    summary.folder = decoded.kestrowFolder;
    const std::optional<QString> workspaceFolder = normalizeFolderPath(decoded.kestrowFolder);
    const std::optional<WorkspaceVaultReferenceIndex>& index = context.index;

    QSet<QString> bindingNames;
    for (const WorkspaceConfigFile::EnvBinding& binding : decoded.bindings()) {
        const QString bindingName = binding.name.trimmed();
        if (bindingName.isEmpty())
            continue;
        const std::optional<WorkspaceKestrowReference> reference = WorkspaceKestrowReference::parse(binding.reference);
        // A binding whose reference does not parse is left out altogether: it adds nothing to the
        // binding count and its name does not take part in the duplicate check.
        if (!reference)
            continue;
        // Without an index nothing is known about the vault, so no reference is reported as
        // missing. A binding holds one reference, hence the 0 or 1.
        const bool missing = index && !index->containsReference(*reference);
        summary.envBindings.append({bindingName, missing ? 1 : 0, isScopedToWorkspace(*reference, workspaceFolder)});
        bindingNames.insert(bindingName);
    }

    for (const QString& path : decoded.usableEnvFiles()) {
        deps.append(QDir(rootPath).filePath(path));
        const WorkspaceFile::Location location = WorkspaceFile::locate(rootPath, path);
        WorkspaceManagedEnvFile file;
        file.relativePath = path;
        // Only a file that is absent is flagged as missing. One that the lookup refuses for
        // another reason, or that fails to read, goes on with empty text and so shows no
        // references.
        if (location.lookup == WorkspaceFile::Lookup::missing) {
            file.isMissing = true;
            summary.envFiles.append(file);
            continue;
        }
        const QString text = readProjectText(location);
        const QList<WorkspaceKestrowReference> references = extractKestrowReferences(text);
        for (const WorkspaceKestrowReference& reference : references) {
            if (index && !index->containsReference(reference))
                ++file.missingKestrowReferenceCount;
            if (isScopedToWorkspace(reference, workspaceFolder))
                file.hasWorkspaceFolderScopedKestrowReference = true;
        }
        // A set, since a file may define the same variable twice. Its order is unspecified, so the
        // names are sorted below to keep the texts built from them stable.
        QSet<QString> duplicates;
        for (const QString& variable : envVariableNames(text)) {
            if (bindingNames.contains(variable))
                duplicates.insert(variable);
        }
        file.duplicateEnvBindingNames = duplicates.values();
        file.duplicateEnvBindingNames.sort();
        // Counts the bare scheme text, so a reference in a comment line or one that does not parse
        // is included. The number can therefore differ from the size of the parsed list above.
        file.kestrowReferenceCount = int(text.count(QLatin1String("kestrow://")));
        summary.envFiles.append(file);
    }

    for (const QString& id : decoded.rules()) {
        const std::optional<WorkspaceAgentRules::Rule> rule = WorkspaceAgentRules::find(id);
        // A rule id that is not known stays in the list as not installed, and has no file to add
        // to the dependencies.
        bool installed = false;
        if (rule) {
            deps.append(QDir(rootPath).filePath(rule->file));
            installed = WorkspaceAgentRules::stateOf(rootPath, rule->file) == WorkspaceAgentRules::FileState::installed;
        }
        summary.agentRules.append({id, WorkspaceAgentRules::title(id), installed});
    }

    summary.guardAutoTabsEnabled = decoded.autoTabs();
    summary.isWorkspaceFolderMissing = isVaultFolderMissing(decoded.kestrowFolder, context.knownVaultFolders);
    summary.hasVaultItemsInWorkspaceFolder = index && index->hasItemsInWorkspaceFolder(decoded.kestrowFolder);
    // The total spans files and bindings: two files with 1 and 2 missing references and one
    // missing binding give 4. environmentAttentionCount later subtracts this total, so both parts
    // must be in it.
    for (const WorkspaceManagedEnvFile& file : std::as_const(summary.envFiles))
        summary.missingKestrowReferenceCount += file.missingKestrowReferenceCount;
    for (const EnvBinding& binding : std::as_const(summary.envBindings))
        summary.missingKestrowReferenceCount += binding.missingKestrowReferenceCount;
    const QList<WorkspaceEnvironmentPreview::Reference> previewReferences =
        WorkspaceEnvironmentPreview::collectReferences(decoded, rootPath);
    // Only references that parsed can be looked up. Without an index the list of available
    // environments stays empty.
    if (index) {
        QList<WorkspaceKestrowReference> parsed;
        for (const WorkspaceEnvironmentPreview::Reference& reference : previewReferences) {
            if (reference.reference)
                parsed.append(*reference.reference);
        }
        summary.availableEnvironments = index->environments(parsed);
    }
    // Has to be set before the preview is built, since the preview is resolved for this
    // environment.
    summary.activeEnvironment = selectedEnvironment(rootPath, context.environmentSelectionPath);
    if (!previewReferences.isEmpty())
        summary.environmentPreview =
            WorkspaceEnvironmentPreview::build(previewReferences, index, summary.activeEnvironment);
    return finish(summary);
}

// Returns nullopt when the config is not found or cannot be read. A config that reads but does not
// decode still gives a summary, the one marked invalid, so a caller can tell the two apart.
std::optional<std::pair<WorkspaceCenterSummary, QStringList>> WorkspaceCenterSummary::load(const QString& rootPath,
                                                                                           const Context& context)
{
    const WorkspaceFile::Location config = WorkspaceFile::locate(rootPath, kConfigPath);
    if (config.lookup != WorkspaceFile::Lookup::found)
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = WorkspaceFile::read(config.resolvedPath).bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QStringList dependencies;
    WorkspaceCenterSummary summary = fromConfiguration(rootPath, bytes, context, &dependencies);
    return std::pair{std::move(summary), std::move(dependencies)};
}

// The folder field holds the label "Invalid config" here, which is why the methods below test
// isConfigInvalid before they word anything with the folder.
WorkspaceCenterSummary WorkspaceCenterSummary::invalidConfig(const QString& rootPath)
{
    WorkspaceCenterSummary summary = fixedSummary(rootPath, QStringLiteral("Invalid config"));
    summary.isConfigInvalid = true;
    return summary;
}

// Each normalized root ends in one of three ways: a path that is not a directory is skipped, a
// directory without a config is listed as not set up, and any other goes through load. A root for
// which load returns nothing is left out of the list. The dependency lists are dropped here; a
// caller that needs them uses load.
QList<WorkspaceCenterSummary> loadWorkspaceSummaries(const QStringList& roots, const QString& environmentSelectionPath,
                                                     const std::optional<QStringList>& knownVaultFolders,
                                                     const std::optional<WorkspaceVaultReferenceIndex>& index)
{
    const WorkspaceCenterSummary::Context context{knownVaultFolders, index, environmentSelectionPath};
    QList<WorkspaceCenterSummary> summaries;
    for (const QString& root : WorkspaceKnownRootsStore::normalizeRoots(roots)) {
        if (!QFileInfo(root).isDir())
            continue;
        if (WorkspaceFile::locate(root, kConfigPath).lookup == WorkspaceFile::Lookup::missing) {
            summaries.append(WorkspaceCenterSummary::notSetUp(root));
            continue;
        }
        if (auto loaded = WorkspaceCenterSummary::load(root, context))
            summaries.append(std::move(loaded->first));
    }
    return summaries;
}

// Each binding counts as one reference and each file adds its occurrences: 2 bindings and a file
// with 3 give 5. A result of 0 is itself a state that several texts below react to.
int WorkspaceCenterSummary::totalReferenceCount() const
{
    int total = int(envBindings.size());
    for (const WorkspaceManagedEnvFile& file : envFiles)
        total += file.kestrowReferenceCount;
    return total;
}

QStringList WorkspaceCenterSummary::envBindingNames() const
{
    QStringList names;
    for (const EnvBinding& binding : envBindings)
        names.append(binding.name);
    return names;
}

QStringList WorkspaceCenterSummary::missingEnvFilePaths() const
{
    QStringList paths;
    for (const WorkspaceManagedEnvFile& file : envFiles) {
        if (file.isMissing)
            paths.append(file.relativePath);
    }
    return paths;
}

// One pair for each name and file, so a name defined in two env files appears twice. Pairs follow
// the order of the env files, with the names sorted within a file; the texts below quote just the
// first pair.
QList<std::pair<QString, QString>> WorkspaceCenterSummary::duplicateEnvBindings() const
{
    QList<std::pair<QString, QString>> pairs;
    for (const WorkspaceManagedEnvFile& file : envFiles) {
        for (const QString& bindingName : file.duplicateEnvBindingNames)
            pairs.append({bindingName, file.relativePath});
    }
    return pairs;
}

bool WorkspaceCenterSummary::hasWorkspaceFolderScopedReference() const
{
    for (const WorkspaceManagedEnvFile& file : envFiles) {
        if (file.hasWorkspaceFolderScopedKestrowReference)
            return true;
    }
    for (const EnvBinding& binding : envBindings) {
        if (binding.hasWorkspaceFolderScopedKestrowReference)
            return true;
    }
    return false;
}

// Counts preview issues without counting missing references twice. With 5 issues of which 3 are
// missing references, and a missingKestrowReferenceCount of 2, the result is 2 + 1 = 3. With a
// count of 4 the difference would be negative, so it is held at 0 and the result is 2.
int WorkspaceCenterSummary::environmentAttentionCount() const
{
    if (!environmentPreview)
        return 0;
    const QList<WorkspaceEnvironmentIssue>& issues = environmentPreview->issues;
    const int missing = int(std::count_if(issues.begin(), issues.end(), [](const WorkspaceEnvironmentIssue& issue) {
        return issue.kind == WorkspaceEnvironmentIssue::Kind::missingReference;
    }));
    return (int(issues.size()) - missing) + std::max(0, missing - missingKestrowReferenceCount);
}

// A missing vault folder matters only if something depends on it: a reference into the folder, or
// env files in a workspace that has no references at all. A workspace whose references all point
// to other folders is not flagged.
bool WorkspaceCenterSummary::workspaceFolderNeedsAttention() const
{
    return isWorkspaceFolderMissing &&
           (hasWorkspaceFolderScopedReference() || (!envFiles.isEmpty() && totalReferenceCount() == 0));
}

// Reduces the fields to what the renderer takes. Duplicate bindings and a vault folder with
// unreferenced items are not passed on, so callers test for those themselves before using the
// rendered health texts. The result is computed anew on each call.
WorkspaceStatusSummary WorkspaceCenterSummary::statusSummary() const
{
    QList<WorkspaceStatusManagedEnvFile> files;
    for (const WorkspaceManagedEnvFile& file : envFiles)
        files.append({file.relativePath, file.isMissing, file.kestrowReferenceCount});
    QList<WorkspaceStatusEnvBinding> bindings;
    for (const EnvBinding& binding : envBindings)
        bindings.append({binding.name});
    QList<WorkspaceStatusAgentRule> rules;
    for (const AgentRule& rule : agentRules)
        rules.append({rule.title, rule.isInstalled});
    return WorkspaceStatusSummaryRenderer::render(files, bindings, rules, missingKestrowReferenceCount,
                                                  environmentAttentionCount(), {workspaceFolderNeedsAttention()});
}

// Gives 2 when no local project is linked, 1 when something needs attention and 0 otherwise. The
// missing link is tested first, so it wins over every attention condition.
int WorkspaceCenterSummary::healthState() const
{
    if (isProjectLinkMissing)
        return 2;
    const bool ruleMissing =
        std::any_of(agentRules.begin(), agentRules.end(), [](const AgentRule& r) { return !r.isInstalled; });
    const bool attention = isConfigInvalid || isSetupMissing || workspaceFolderNeedsAttention() ||
                           !missingEnvFilePaths().isEmpty() || !duplicateEnvBindings().isEmpty() ||
                           (hasVaultItemsInWorkspaceFolder && totalReferenceCount() == 0) ||
                           missingKestrowReferenceCount > 0 || environmentAttentionCount() > 0 || ruleMissing;
    return attention ? 1 : 0;
}

QString WorkspaceCenterSummary::healthLabel() const
{
    if (isConfigInvalid)
        return QStringLiteral("Needs attention");
    if (isProjectLinkMissing)
        return QStringLiteral("Not linked here");
    if (isSetupMissing)
        return QStringLiteral("Setup needed");
    // The renderer is not told about these two conditions, so they are settled before its own
    // health summary is used.
    if ((hasVaultItemsInWorkspaceFolder && totalReferenceCount() == 0) || !duplicateEnvBindings().isEmpty())
        return QStringLiteral("Needs attention");
    return statusSummary().healthSummary;
}

// Example: "Work/App", the env file text, "Environment: Default environment", "1 env binding" and
// "3 kestrow refs", joined by middle dots. The binding part is left out when there are none, while
// the reference part is shown even as "0 kestrow refs".
QString WorkspaceCenterSummary::detailLine() const
{
    if (isConfigInvalid)
        return QStringLiteral("Workspace config invalid");
    if (isProjectLinkMissing)
        return QStringLiteral("Local project not linked");
    if (isSetupMissing)
        return QStringLiteral("Workspace setup missing");
    QStringList parts{folder, statusSummary().managedEnvFilesText,
                      QStringLiteral("Environment: ") +
                          activeEnvironment.value_or(QStringLiteral("Default environment"))};
    if (envBindings.size() == 1)
        parts.append(QStringLiteral("1 env binding"));
    else if (!envBindings.isEmpty())
        parts.append(QString::number(envBindings.size()) + QStringLiteral(" env bindings"));
    const int refs = totalReferenceCount();
    parts.append(refs == 1 ? QStringLiteral("1 kestrow ref") : QString::number(refs) + QStringLiteral(" kestrow refs"));
    return parts.join(kDot);
}

// Returns advice for one condition only, the first that holds, and nullopt when none does. States
// without a usable config come first, because the later texts rely on lists that such summaries
// leave empty.
std::optional<QString> WorkspaceCenterSummary::attentionGuidance() const
{
    if (isConfigInvalid)
        return QStringLiteral(
            "Fix .kestrow/workspace.json, restore it from version control, or remove it and Run Setup to "
            "recreate workspace metadata.");
    if (isProjectLinkMissing)
        return QStringLiteral("Vault folder ") + folder +
               QStringLiteral(
                   " is synced from Kestrow, but no local project is linked on this computer yet. Choose Link "
                   "project and select your local clone to connect it \u2014 nothing is broken.");
    if (isSetupMissing)
        return QStringLiteral("Workspace setup metadata is missing. Run Setup to manage this project again, or Delete "
                              "workspace if it should no longer appear here.");
    if (workspaceFolderNeedsAttention())
        return QStringLiteral("Kestrow folder ") + folder +
               QStringLiteral(" is missing. Restore or recreate the folder in Kestrow, run Update to refresh workspace "
                              "refs, or Delete workspace if this project should no longer be managed.");
    // All missing files are named, joined by commas, whereas the duplicate check below names only
    // its first pair.
    if (const QStringList missing = missingEnvFilePaths(); !missing.isEmpty()) {
        const QString tail = QStringLiteral("run Update to refresh workspace refs, or Delete workspace if this project "
                                            "should no longer be managed.");
        if (missing.size() == 1)
            return QStringLiteral("Managed env file ") + missing.front() + QStringLiteral(" is missing. Restore it, ") +
                   tail;
        return QStringLiteral("Managed env files ") + missing.join(QStringLiteral(", ")) +
               QStringLiteral(" are missing. Restore them, ") + tail;
    }
    if (const auto duplicates = duplicateEnvBindings(); !duplicates.isEmpty()) {
        const auto& [bindingName, file] = duplicates.front();
        return QStringLiteral("Workspace env binding ") + bindingName + QStringLiteral(" is also defined in ") + file +
               QStringLiteral(". Remove ") + bindingName + QStringLiteral(" from ") + file +
               QStringLiteral(", or run `kestrow workspace env remove ") + bindingName +
               QStringLiteral("` to use the env file value.");
    }
    if (hasVaultItemsInWorkspaceFolder && totalReferenceCount() == 0)
        return QStringLiteral("Vault folder ") + folder +
               QStringLiteral(" has items, but .kestrow/workspace.json has no Kestrow references. Open Sync vault "
                              "folder and add the local extras to config.");
    if (const int n = missingKestrowReferenceCount; n >= 1) {
        const QString lead = QString::number(n) + QStringLiteral(" Kestrow reference") + plural(n);
        const QString addCommand = QStringLiteral("`kestrow workspace env add <NAME> <kestrow://...>`");
        const QString removeCommand = QStringLiteral("`kestrow workspace env remove <NAME>`");
        // The wording depends on which lists have entries, not on where the missing references
        // were found. With env files and no bindings, 2 missing references give "2 Kestrow
        // references in managed env files are missing"; with both kinds present the last text
        // covers either source.
        if (!envFiles.isEmpty() && envBindings.isEmpty())
            return lead + QStringLiteral(" in managed env files ") + verb(n) +
                   QStringLiteral(" missing from the vault. If you still have the original value, restore it in the "
                                  "env file and run Update, add the missing item in Kestrow, or edit the env file to "
                                  "point at an existing item.");
        if (envFiles.isEmpty() && !envBindings.isEmpty())
            return lead + QStringLiteral(" in workspace env bindings ") + verb(n) +
                   QStringLiteral(
                       " missing from the vault. Add the missing item in Kestrow, update the binding with ") +
                   addCommand + QStringLiteral(", or remove it with ") + removeCommand + u'.';
        return lead + QStringLiteral(" in managed env files or workspace env bindings ") + verb(n) +
               QStringLiteral(" missing from the vault. For env files, restore the original value and run Update, add "
                              "the missing item in Kestrow, or edit the env file to point at an existing item. For "
                              "workspace env bindings, update the binding with ") +
               addCommand + QStringLiteral(" or remove it with ") + removeCommand + u'.';
    }
    // Missing references returned above, so their count is 0 here and the attention count equals
    // the number of preview issues.
    if (environmentAttentionCount() >= 1) {
        const std::optional<QString> issues =
            environmentPreview ? WorkspaceEnvironmentPreview::issueSummaries(environmentPreview->issues) : std::nullopt;
        return issues.value_or(QStringLiteral("Workspace environment resolution needs attention")) +
               QStringLiteral(". Review Effective environment details, "
                              "then update the conflicting binding, restore CLI access, or select an available "
                              "environment before running workspace commands.");
    }
    if (std::any_of(agentRules.begin(), agentRules.end(), [](const AgentRule& r) { return !r.isInstalled; }))
        return QStringLiteral("Agent rules are missing. Run Update to reinstall Kestrow-managed agent rules.");
    return std::nullopt;
}

// Names the first obstacle to sharing, or nullopt if there is none. Unlike
// workspaceFolderNeedsAttention, a missing vault folder blocks here even when no reference points
// into it, but a workspace without references is answered before that.
std::optional<QString> WorkspaceCenterSummary::shareBlockReason() const
{
    if (isConfigInvalid)
        return QStringLiteral("Fix workspace config before sharing.");
    if (isSetupMissing)
        return QStringLiteral("Set up this workspace before sharing.");
    if (totalReferenceCount() == 0)
        return QStringLiteral("No workspace secrets to share. Commit .kestrow/workspace.json and run Update on the "
                              "receiving computer.");
    if (isWorkspaceFolderMissing)
        return QStringLiteral("Restore Kestrow folder ") + folder +
               QStringLiteral(" before sharing workspace secrets.");
    if (const int n = missingKestrowReferenceCount; n >= 1)
        return QStringLiteral("Fix ") + QString::number(n) + QStringLiteral(" missing Kestrow reference") + plural(n) +
               QStringLiteral(" before sharing.");
    return std::nullopt;
}

QString WorkspaceCenterSummary::issueText() const
{
    if (isConfigInvalid)
        return QStringLiteral("workspace config is invalid");
    if (isProjectLinkMissing)
        return QStringLiteral("local project path is not linked");
    if (isSetupMissing)
        return QStringLiteral("workspace setup metadata is missing");
    // Tested ahead of the rendered detail, which knows nothing of duplicates.
    if (const auto duplicates = duplicateEnvBindings(); !duplicates.isEmpty())
        return QStringLiteral("duplicate env binding ") + duplicates.front().first + QStringLiteral(" in ") +
               duplicates.front().second;
    return statusSummary().healthDetail;
}

// Joins the visible texts into a single line separated by spaces, with the health label and issue
// text taken from the same checks that the other displays use.
QString WorkspaceCenterSummary::description() const
{
    const WorkspaceStatusSummary status = statusSummary();
    return QStringList{
        name,          folder,     status.managedEnvFilesText, status.envBindingsText, status.agentRulesText,
        healthLabel(), issueText()}
        .join(u' ');
}

// Turns a name into a file name part: each run of other characters becomes one hyphen and the ends
// are trimmed. "My App (v2)!" becomes "my-app-v2-" in the loop and then "my-app-v2".
QString workspaceBundleFileSlug(const QString& name)
{
    QString slug;
    bool previousWasOther = false;
    // Goes by whole code points, so a letter outside the basic plane is not split into two
    // surrogates. Combining marks count as part of a word and do not break it.
    for (const char32_t scalar : name.toLower().toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        const bool alphanumeric = QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
                                  category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        if (alphanumeric) {
            slug += QString::fromUcs4(&scalar, 1);
            previousWasOther = false;
        } else {
            if (!previousWasOther)
                slug += u'-';
            previousWasOther = true;
        }
    }
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    // A name with no letter or digit, such as "!!!", is reduced to nothing by the trimming and
    // gets the fixed name instead.
    return slug.isEmpty() ? QStringLiteral("workspace") : slug;
}

} // namespace kestrow
