/*
 * Holds the choice of where imported clipboard secrets are saved: in a workspace or in the general
 * vault, with a folder, environment tags and an env file. The constructor preselects the first
 * workspace, and the choose, select, set and toggle methods then change the stored choice. Folder
 * lists, menu rows and titles are worked out from that state at each call, so a caller has to read
 * them again after a change. Switching mode or workspace ends in reconcileFolderPath(), which
 * replaces a folder that does not fit the new mode.
 */
#include "AuthenticatorUI/clipboard/ClipboardImportDestination.h"

#include "core/VaultEnvironmentTags.h"

#include <QDir>
#include <QVariantMap>

#include <algorithm>

namespace kestrow {

namespace {

// Expects a normalized path. The slash is part of the test, so neither "Workspaces" itself nor
// "WorkspacesOld/x" matches.
bool startsWithWorkspaces(const std::optional<QString>& path)
{
    return path && path->startsWith(u"Workspaces/");
}

// Builds the menu rows that are not folders. They carry the same keys as the rows from
// appendFolderLevel(), with an empty path and depth 0, so one delegate can read either sort.
QVariantMap folderMenuRow(const QString& kind, const QString& label, bool selectable, bool checked)
{
    return QVariantMap{{QStringLiteral("kind"), kind},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("path"), QString()},
                       {QStringLiteral("depth"), 0},
                       {QStringLiteral("selectable"), selectable},
                       {QStringLiteral("checked"), checked}};
}

} // namespace

QString ClipboardSecretImportWorkspaceContext::id() const
{
    return QDir::cleanPath(root.adjusted(QUrl::NormalizePathSegments).toLocalFile());
}

// A preferred folder wins over the first workspace's folder even when it is an empty string; only
// an absent one falls back. The path is stored as given, and the getters for workspace saving
// compare it with the offered folders when read.
ClipboardImportDestination::ClipboardImportDestination(QList<ClipboardSecretImportWorkspaceContext> contexts,
                                                       std::optional<QString> preferredFolderPath)
    : m_contexts(std::move(contexts))
{
    // Points into m_contexts, not into the parameter, which has been moved from by now.
    const ClipboardSecretImportWorkspaceContext* first = m_contexts.isEmpty() ? nullptr : &m_contexts.front();
    m_folderPath = preferredFolderPath ? *preferredFolderPath : first ? first->folderPath : QString();
    if (first) {
        m_saveToWorkspace = true;
        m_selectedWorkspaceRootPath = first->id();
        m_selectedEnvironmentTags = activeEnvironmentTags(first->activeEnvironment);
        if (!first->envFiles.isEmpty())
            m_selectedWorkspaceEnvFile = first->envFiles.front();
    }
}

// Returns null only when there are no workspaces; a stored id that matches none falls back to the
// first. The pointer leads into m_contexts and holds only while that list is unchanged. Whether
// saving to a workspace is on plays no part.
const ClipboardSecretImportWorkspaceContext* ClipboardImportDestination::selectedWorkspace() const
{
    if (m_contexts.isEmpty())
        return nullptr;
    if (m_selectedWorkspaceRootPath) {
        for (const auto& context : m_contexts) {
            if (context.id() == *m_selectedWorkspaceRootPath)
                return &context;
        }
    }
    return &m_contexts.front();
}

// Gives no tags when saving to the vault, even though m_selectedEnvironmentTags may still hold
// some.
QStringList ClipboardImportDestination::environmentTagsForSaving() const
{
    if (!isWorkspaceSaveActive())
        return {};
    return VaultEnvironmentTags::normalize(m_selectedEnvironmentTags);
}

// Leaves out folders below "Workspaces/", which belong to workspace saving. The test uses the
// normalized path, but the folder is passed on as it was spelled.
ClipboardImportFolderOptions ClipboardImportDestination::vaultFolderOptions() const
{
    QStringList folders;
    for (const QString& folder : m_knownFolders) {
        if (!startsWithWorkspaces(normalizedFolderPath(folder)))
            folders.append(folder);
    }
    return makeClipboardImportFolderOptions(folders);
}

// Passes the workspace's own folder along with the known ones, since it may not exist in the vault
// yet; isWorkspaceFolderNew() reports that case.
ClipboardImportFolderOptions ClipboardImportDestination::workspaceFolderOptions() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return makeClipboardImportFolderOptions(m_knownFolders,
                                            workspace ? normalizedFolderPath(workspace->folderPath) : std::nullopt);
}

ClipboardImportFolderOptions ClipboardImportDestination::activeFolderOptions() const
{
    return isWorkspaceSaveActive() ? workspaceFolderOptions() : vaultFolderOptions();
}

// Gives the chosen folder only while it is among those offered for the workspace, so a stale or
// foreign path reads as no choice.
std::optional<QString> ClipboardImportDestination::selectedWorkspaceFolderPath() const
{
    if (!isWorkspaceSaveActive())
        return std::nullopt;
    const std::optional<QString> folder = normalizedFolderPath(m_folderPath);
    if (folder && workspaceFolderOptions().paths.contains(*folder))
        return folder;
    return std::nullopt;
}

// In vault mode the path is returned without a look at the known folders; in workspace mode it
// must be an offered one.
std::optional<QString> ClipboardImportDestination::storeFolder() const
{
    return isWorkspaceSaveActive() ? selectedWorkspaceFolderPath() : normalizedFolderPath(m_folderPath);
}

// Prefers the workspace's own folder and takes the first offered one only if that is unset. With
// neither there is no default.
std::optional<QString> ClipboardImportDestination::defaultWorkspaceFolderPath() const
{
    if (const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace()) {
        if (auto folder = normalizedFolderPath(workspace->folderPath))
            return folder;
    }
    const QStringList paths = workspaceFolderOptions().paths;
    return paths.isEmpty() ? std::nullopt : std::optional(paths.front());
}

// True when the save would go to the workspace's own folder and no known folder has that path.
// With own folder "Workspaces/app", a known "Workspaces/app/keys" alone still leaves it new. Both
// sides are normalized, so spelling does not matter.
bool ClipboardImportDestination::isWorkspaceFolderNew() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    if (!isWorkspaceSaveActive() || !workspace)
        return false;
    const std::optional<QString> own = normalizedFolderPath(workspace->folderPath);
    if (!own || selectedWorkspaceFolderPath() != own)
        return false;
    return std::none_of(m_knownFolders.cbegin(), m_knownFolders.cend(),
                        [&](const QString& known) { return normalizedFolderPath(known) == own; });
}

QStringList ClipboardImportDestination::workspaceNames() const
{
    QStringList names;
    for (const auto& context : m_contexts)
        names.append(context.name);
    return names;
}

int ClipboardImportDestination::workspaceIndex() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    // The subtraction is valid because selectedWorkspace() returns an element of m_contexts
    // itself, never a copy. The result is -1 without workspaces.
    return workspace ? static_cast<int>(workspace - m_contexts.constData()) : -1;
}

QString ClipboardImportDestination::environmentLabel() const
{
    const QStringList tags = environmentTagsForSaving();
    return tags.isEmpty() ? QStringLiteral("Default environment") : tags.join(QStringLiteral(", "));
}

QVariantList ClipboardImportDestination::environmentOptions() const
{
    QVariantList rows;
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    if (!workspace)
        return rows;
    // Ticks follow the tags that would be saved, not the raw selection, so in vault mode the names
    // are compared with an empty list.
    const QStringList chosen = environmentTagsForSaving();
    for (const QString& name :
         environmentAssociationOptions(workspace->availableEnvironments, workspace->activeEnvironment))
        rows.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("checked"), VaultEnvironmentTags::contains(name, chosen)}});
    return rows;
}

// A vault folder is shown even if it is not known, while a workspace folder must be among those
// offered. "Team/Keys" reads as "Team / Keys".
QString ClipboardImportDestination::folderMenuTitle() const
{
    if (m_isCreatingNewFolder)
        return QStringLiteral("New folder…");
    const std::optional<QString> folder = normalizedFolderPath(m_folderPath);
    const ClipboardImportFolderOptions options = activeFolderOptions();
    if (folder && (!isWorkspaceSaveActive() || options.paths.contains(*folder)))
        return folder->split(u'/').join(QStringLiteral(" / "));
    if (!folder && !isWorkspaceSaveActive())
        return QStringLiteral("None");
    // Reached only in workspace mode, as both vault cases have returned above.
    return options.paths.isEmpty() ? QStringLiteral("No workspace folders") : QStringLiteral("Choose workspace folder");
}

// Flattens the folder tree into rows, each parent directly before its children, with depth for the
// indent. If menuPaths holds "a" and "a/b" but paths only "a/b", the result is "a" at depth 0, not
// selectable, then "b" at depth 1, selectable. The recursion ends at a folder without children.
void ClipboardImportDestination::appendFolderLevel(QVariantList& rows, const ClipboardImportFolderOptions& options,
                                                   const std::optional<QString>& parent, int depth) const
{
    // Without a value no row compares equal, so nothing is ticked while a new folder is being
    // named.
    const std::optional<QString> selected = m_isCreatingNewFolder ? std::nullopt : normalizedFolderPath(m_folderPath);
    for (const QString& child : childFolderPaths(parent, options.menuPaths)) {
        // A branch that is not itself a folder is a heading: its children are the choices.
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("folder")},
                                {QStringLiteral("label"), lastFolderComponent(child)},
                                {QStringLiteral("path"), child},
                                {QStringLiteral("depth"), depth},
                                {QStringLiteral("selectable"), options.paths.contains(child)},
                                {QStringLiteral("checked"), selected == child}});
        appendFolderLevel(rows, options, child, depth + 1);
    }
}

// The rows for no folder and a new folder appear only in vault mode; a workspace save chooses
// among existing rows. The divider is added only if folders follow it.
QVariantList ClipboardImportDestination::folderMenu() const
{
    QVariantList rows;
    const ClipboardImportFolderOptions options = activeFolderOptions();
    if (!isWorkspaceSaveActive()) {
        // The path is empty in new-folder mode too, so the flag has to be tested as well or both
        // rows would be ticked.
        rows.append(folderMenuRow(QStringLiteral("none"), QStringLiteral("None"), true,
                                  !m_isCreatingNewFolder && m_folderPath.isEmpty()));
        rows.append(folderMenuRow(QStringLiteral("new"), QStringLiteral("New folder…"), true, m_isCreatingNewFolder));
        if (!childFolderPaths(std::nullopt, options.menuPaths).isEmpty())
            rows.append(folderMenuRow(QStringLiteral("divider"), QString(), false, false));
    }
    appendFolderLevel(rows, options, std::nullopt, 0);
    return rows;
}

QStringList ClipboardImportDestination::envFiles() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return workspace ? workspace->envFiles : QStringList();
}

// An explicit choice comes first, then the workspace's first env file.
std::optional<QString> ClipboardImportDestination::chosenEnvFile() const
{
    if (m_selectedWorkspaceEnvFile)
        return m_selectedWorkspaceEnvFile;
    const QStringList files = envFiles();
    return files.isEmpty() ? std::nullopt : std::optional(files.front());
}

// Also -1 when the chosen file is not in the selected workspace's list, because indexOf() finds
// nothing.
int ClipboardImportDestination::envFileIndex() const
{
    const std::optional<QString> file = chosenEnvFile();
    return file ? static_cast<int>(envFiles().indexOf(*file)) : -1;
}

QString ClipboardImportDestination::workspaceRootPath() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return workspace ? workspace->root.toLocalFile() : QString();
}

// Returns whether anything changed; switching on without workspaces is refused. The flag is set
// before reconcileFolderPath() so that the folder is fitted to the new mode. Switching on also
// resets the tags to the workspace's active environment, dropping earlier picks.
bool ClipboardImportDestination::setSaveToWorkspace(bool on)
{
    if (on == m_saveToWorkspace || (on && m_contexts.isEmpty()))
        return false;
    m_saveToWorkspace = on;
    reconcileFolderPath();
    if (m_saveToWorkspace) {
        if (const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace())
            m_selectedEnvironmentTags = activeEnvironmentTags(workspace->activeEnvironment);
    }
    return true;
}

void ClipboardImportDestination::chooseNoFolder()
{
    m_isCreatingNewFolder = false;
    m_folderPath.clear();
}

// Clears the path just as chooseNoFolder() does, so the flag alone tells the two choices apart.
void ClipboardImportDestination::chooseNewFolder()
{
    m_isCreatingNewFolder = true;
    m_folderPath.clear();
}

void ClipboardImportDestination::chooseFolder(const QString& path)
{
    m_isCreatingNewFolder = false;
    m_folderPath = path;
}

// The index must be valid for m_contexts, as it is used unchecked. Tags, env file and folder are
// all replaced, so nothing carries over from the previous workspace. In vault mode the final call
// swaps a folder below "Workspaces/" for a vault one.
void ClipboardImportDestination::selectWorkspace(int index)
{
    const ClipboardSecretImportWorkspaceContext& context = m_contexts[index];
    m_selectedWorkspaceRootPath = context.id();
    m_selectedEnvironmentTags = activeEnvironmentTags(context.activeEnvironment);
    m_selectedWorkspaceEnvFile = context.envFiles.isEmpty() ? std::nullopt : std::optional(context.envFiles.front());
    m_folderPath = context.folderPath;
    reconcileFolderPath();
}

// The all tag stands alone: choosing it replaces the others, and choosing another tag removes it
// first. From {dev}, adding staging gives {dev, staging}, and adding the all tag then leaves just
// that one. A tag already chosen is taken out, which can leave the list empty.
void ClipboardImportDestination::toggleEnvironmentTag(const QString& name)
{
    if (VaultEnvironmentTags::contains(name, m_selectedEnvironmentTags)) {
        m_selectedEnvironmentTags = removingEnvironmentTag(m_selectedEnvironmentTags, name);
    } else if (name.compare(VaultEnvironmentTags::allTag(), Qt::CaseInsensitive) == 0) {
        m_selectedEnvironmentTags = {VaultEnvironmentTags::allTag()};
    } else {
        m_selectedEnvironmentTags = removingAllTag(m_selectedEnvironmentTags);
        m_selectedEnvironmentTags.append(name);
    }
}

// An index outside the list is ignored and the earlier choice stays.
void ClipboardImportDestination::setEnvFileIndex(int index)
{
    const QStringList files = envFiles();
    if (index >= 0 && index < files.size())
        m_selectedWorkspaceEnvFile = files[index];
}

// Fits the folder to the current mode after a switch. In vault mode a path below "Workspaces/"
// gives way to the first vault folder, or to none. In workspace mode a path that is not offered
// gives way to the workspace default.
void ClipboardImportDestination::reconcileFolderPath()
{
    const bool active = isWorkspaceSaveActive();
    // The workspace menu has no row for a new folder, so that state must not outlive the switch.
    if (active && m_isCreatingNewFolder)
        m_isCreatingNewFolder = false;
    if (m_isCreatingNewFolder)
        return;
    const std::optional<QString> folder = normalizedFolderPath(m_folderPath);
    if (folder && !active) {
        if (startsWithWorkspaces(folder)) {
            const QStringList paths = vaultFolderOptions().paths;
            m_folderPath = paths.isEmpty() ? QString() : paths.front();
        }
        return;
    }
    // A folder that is set gets here only in workspace mode. Vault mode without a folder passes
    // both tests and stays unchanged.
    if (folder && workspaceFolderOptions().paths.contains(*folder))
        return;
    if (active)
        m_folderPath = defaultWorkspaceFolderPath().value_or(QString());
}

} // namespace kestrow
