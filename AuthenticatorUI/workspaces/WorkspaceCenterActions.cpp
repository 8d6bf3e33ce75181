// What a row's actions change: its environment, linking and selecting folders, pins, bundles,
// auto-guard, the wizards' entry points and the delete confirmation.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "platform/Error.h"
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceFile.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;
namespace Support = WorkspaceCenterSupport;

// An empty name means the Default environment: it becomes nullopt, so the store gets no name
// instead of an empty one, while "prod" is passed on as it is. The status is set before the write
// and replaced by its outcome.
void WorkspaceCenterViewModel::activateEnvironment(const QString& rootPath, const QString& name)
{
    dismissEnvironmentMenu(rootPath);
    const std::optional<QString> chosen = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    setStatus(chosen ? QStringLiteral("Activating environment ") + name + QLatin1Char('.')
                     : QStringLiteral("Using the Default environment."));
    try {
        WorkspaceEnvironmentSelectionStore::setActiveEnvironment(m_services.environmentSelectionPath, rootPath, chosen);
    } catch (const std::exception& error) {
        // Leaving here keeps the failure text as the last status; falling through would overwrite
        // it with the success message.
        setStatus(QStringLiteral("Could not change workspace environment: ") + Support::errorText(error));
        return;
    }
    setStatus(chosen ? QStringLiteral("Environment ") + name + QStringLiteral(" activated.")
                     : QStringLiteral("Using the Default environment."));
    refresh(true);
}

void WorkspaceCenterViewModel::createWorkspace()
{
    // The request has three states that folderChosen tells apart: nullopt when no folder was asked
    // for, an empty string for a new workspace, and a vault folder for a link. It is set before
    // the signal, since a directly connected slot may answer while the emit is still running.
    m_folderRequest = QString();
    emit folderRequested(QString());
}

void WorkspaceCenterViewModel::linkWorkspaceProject(const QString& rootPath)
{
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    if (!summary)
        return;
    // A row keyed by the vault folder scheme has no local path to link, so the user is asked for
    // one and the link goes on in folderChosen. Other rows already have a path and are linked at
    // once.
    if (rootPath.startsWith(Texts::kVaultFolderScheme)) {
        m_folderRequest = summary->folder;
        emit folderRequested(summary->folder);
        return;
    }
    linkWorkspaceFolder(summary->folder, rootPath);
}

void WorkspaceCenterViewModel::folderChosen(const QUrl& folder)
{
    // Taking the request out and clearing it in one step means each request is answered once. An
    // empty URL uses it up too, so a later folder without a new request is ignored.
    const std::optional<QString> request = std::exchange(m_folderRequest, std::nullopt);
    if (!request || folder.isEmpty())
        return;
    // A URL that is not a local file has no local path, so its full text is used instead.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty())
        return;
    if (request->isEmpty())
        selectWorkspaceFolder(path);
    else
        linkWorkspaceFolder(*request, path);
}

void WorkspaceCenterViewModel::selectWorkspaceFolder(const QString& path)
{
    const QString root = Support::standardized(path);
    // The load may yield nothing for a folder without a readable summary; the folder is then
    // selected by its path alone.
    const auto loaded = WorkspaceCenterSummary::load(root, m_refresh.context());
    m_list.select(root, loaded ? std::optional<WorkspaceCenterSummary>(loaded->first) : std::nullopt);
    tell(RowsGroup);
    refresh(true);
}

void WorkspaceCenterViewModel::selectWorkspaceRoot(const QString& rootPath)
{
    m_list.selectRoot(Support::standardized(rootPath));
    tell(RowsGroup);
}

// Two checks guard the link. A folder with no loadable summary must bear the leaf name, ignoring
// case: for leaf "api", "API" passes and "web" is refused. A folder with a summary must already
// name the same vault folder once both paths are normalized. A refusal puts an error on the vault
// folder's row and changes neither selection nor sync.
void WorkspaceCenterViewModel::linkWorkspaceFolder(const QString& vaultFolder, const QString& path)
{
    const QString root = Support::standardized(path);
    const auto loaded = WorkspaceCenterSummary::load(root, m_refresh.context());
    const QString leaf = Texts::workspaceFolderLeafName(vaultFolder);
    std::optional<QString> syncFolder;
    if (!loaded) {
        const QString chosenName = QFileInfo(root).fileName();
        if (chosenName.compare(leaf, Qt::CaseInsensitive) != 0) {
            // The file name is empty for a path such as "/", so the message shows the whole path
            // then.
            const QString shown = chosenName.isEmpty() ? root : chosenName;
            m_list.setLinkError(vaultFolder, QStringLiteral("Selected folder ") + shown +
                                                 QStringLiteral(" does not match imported workspace ") + leaf +
                                                 QStringLiteral(". Choose the local project folder named ") + leaf +
                                                 QLatin1Char('.'));
            setStatus(QStringLiteral("Choose the matching local project folder for ") + leaf + QLatin1Char('.'));
            tell(RowsGroup);
            return;
        }
        // Only a folder without a summary needs to be told its vault folder; for one already
        // linked this stays unset and the sync signal carries an empty string.
        syncFolder = vaultFolder;
    } else if (Texts::normalizeWorkspaceFolderPath(loaded->first.folder) !=
               Texts::normalizeWorkspaceFolderPath(vaultFolder)) {
        m_list.setLinkError(vaultFolder, QStringLiteral("Selected folder is already linked to ") +
                                             loaded->first.folder + QStringLiteral(", not ") + vaultFolder +
                                             QLatin1Char('.'));
        setStatus(QStringLiteral("Choose the local project for ") + leaf + QLatin1Char('.'));
        tell(RowsGroup);
        return;
    }
    // Both checks have passed, so an error left by an earlier wrong choice must go before the rows
    // are told to update.
    m_list.clearLinkError(vaultFolder);
    m_list.select(root, loaded ? std::optional<WorkspaceCenterSummary>(loaded->first) : std::nullopt);
    tell(RowsGroup);
    emit workspaceSyncRequested(root, syncFolder.value_or(QString()));
    refresh(true);
}

void WorkspaceCenterViewModel::toggleWorkspacePin(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    // The toggle's result is the new state: true means the row is now pinned.
    setStatus(m_list.togglePin(rootPath) ? QStringLiteral("Pinned workspace.") : QStringLiteral("Unpinned workspace."));
    tell(RowsGroup);
    refresh(false);
}

void WorkspaceCenterViewModel::shareWorkspaceBundle(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    if (!summary)
        return;
    // Without a status from the preparation, neither the status line nor the share group is
    // updated.
    if (const std::optional<QString> status = m_share.prepare(*summary)) {
        setStatus(*status);
        tell(ShareGroup);
    }
}

void WorkspaceCenterViewModel::saveWorkspaceGuardAutoTabs(const QString& rootPath, bool enabled)
{
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    // A root without a row still gets a readable name in the messages, taken from its last path
    // component.
    const QString name = summary ? summary->name : QFileInfo(rootPath).fileName();
    try {
        const WorkspaceFile::Location location = WorkspaceFile::locate(rootPath, WorkspaceConfigFile::kRelativePath);
        // Throwing into the handler below gives a missing file the same message and row update as
        // a failed read, parse or write.
        if (location.lookup != WorkspaceFile::Lookup::found)
            throw Error(QStringLiteral("No readable .kestrow/workspace.json in ") + rootPath + QLatin1Char('.'));
        const WorkspaceFile::Contents contents = WorkspaceFile::read(location.resolvedPath);
        // Only the guard's own key changes; every other key of the file stays as written.
        QJsonObject config = WorkspaceConfigWriter::parse(contents.bytes);
        // A missing guard, or one that is not an object, reads as an empty object. The value is a
        // copy, so it has to be inserted back into the config: {"a":1} becomes
        // {"a":1,"guard":{"autoTabs":true}}.
        QJsonObject guard = config.value(QStringLiteral("guard")).toObject();
        guard.insert(QStringLiteral("autoTabs"), enabled);
        config.insert(QStringLiteral("guard"), guard);
        WorkspaceFile::replace(location.resolvedPath, WorkspaceConfigWriter::bytes(config), contents.mode);
    } catch (const std::exception& error) {
        setLoadError(Support::actionFailureMessage(
            QStringLiteral("Could not save Auto-guard new tabs for ") + name + QLatin1Char('.'),
            Support::errorText(error),
            QStringLiteral(
                "Fix .kestrow/workspace.json or file permissions, then retry the Auto-guard new tabs toggle.")));
        tell(RowsGroup); // the switch shows the stored value again
        return;
    }
    // The row shows the stored value at once: the switch's own state was only the user's click.
    m_list.setGuardAutoTabsEnabled(rootPath, enabled);
    tell(RowsGroup);
    setStatus((enabled ? QStringLiteral("Auto-guard new tabs enabled for ")
                       : QStringLiteral("Auto-guard new tabs disabled for ")) +
              name + QLatin1Char('.'));
    // A successful save clears the load error, including one left by an earlier failed try.
    setLoadError(std::nullopt);
    refresh(true);
}

// ---- More actions and deletion ----------------------------------------------------------------

void WorkspaceCenterViewModel::viewStatus(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    runWorkspaceCommand(Texts::kViewStatusTitle, rootPath, {QStringLiteral("status")});
}

void WorkspaceCenterViewModel::setUpWorkspace(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    // A root without a row counts as not set up, so it gets the initial setup and not an update.
    const bool initial = !summary || summary->isSetupMissing;
    emit workspaceSetupRequested(rootPath, initial ? SetupMode::initWorkspace : SetupMode::update);
}

void WorkspaceCenterViewModel::syncWorkspace(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    emit workspaceSyncRequested(rootPath, QString());
}

void WorkspaceCenterViewModel::resetWorkspace(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    emit workspaceResetRequested(rootPath);
}

// The dialog opens first and the dry run fills it in later, so the user can cancel or confirm
// before the output arrives.
void WorkspaceCenterViewModel::requestDeletion(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    // A workspace without setup has nothing to reset, and without a command runner there is no dry
    // run; the dialog then opens with no preview pending.
    if (!summary)
        return;
    // The dry run tells which env files reset cannot restore; the dialog shows that before the
    // user confirms.
    const bool preview = !summary->isSetupMissing && bool(m_services.runCaptured);
    const QUuid id = m_deletion.open(*summary, preview);
    tell(DeletionGroup);
    if (!preview)
        return;
    // The callback may run after this object is gone, so it holds a guarded pointer. The id ties
    // the output to the dialog it was started for, and the group is told only if the deletion
    // state accepts it.
    QPointer<WorkspaceCenterViewModel> self(this);
    m_services.runCaptured(rootPath, {QStringLiteral("reset"), QStringLiteral("--dry-run")},
                           [self, id](int, const QString& output) {
                               if (self && self->m_deletion.previewFinished(id, output))
                                   self->tell(DeletionGroup);
                           });
}

void WorkspaceCenterViewModel::cancelDeletion()
{
    if (m_deletion.cancel())
        tell(DeletionGroup);
}

// Without a summary from the deletion state nothing happens. A workspace without setup is only
// taken off the list; any other goes through the reset command, and its row is not removed here.
void WorkspaceCenterViewModel::confirmWorkspaceDeletion()
{
    const std::optional<WorkspaceCenterSummary> summary = m_deletion.confirm();
    if (!summary)
        return;
    tell(DeletionGroup);
    if (summary->isSetupMissing) {
        removeDeletedWorkspace(summary->rootPath);
        return;
    }
    // The reset must not race an earlier command still changing the same files.
    QPointer<WorkspaceCenterViewModel> self(this);
    // The root is copied into the callback because the local summary is gone by the time a waiting
    // command ends.
    afterConsoleEnds(summary->rootPath, [self, root = summary->rootPath] {
        if (self)
            self->runWorkspaceCommand(Texts::kDeleteTitle, root, {QStringLiteral("reset"), QStringLiteral("--yes")});
    });
}

void WorkspaceCenterViewModel::removeDeletedWorkspace(const QString& rootPath)
{
    // The row and its menu state are dropped before the groups are told, so listeners read lists
    // that no longer hold this root.
    m_list.remove(rootPath);
    m_menus.forget(rootPath);
    setStatus(QStringLiteral("Deleted workspace."));
    tell(RowsGroup | MenusGroup);
    refresh(true);
}

} // namespace kestrow
