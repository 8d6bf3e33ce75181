// What a row's actions change: its environment, linking and selecting folders, pins, bundles,
// auto-guard, the wizards' entry points and the delete confirmation.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceRootList.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;
namespace Support = WorkspaceCenterSupport;

void WorkspaceCenterViewModel::activateEnvironment(const QString& rootPath, const QString& name)
{
    dismissEnvironmentMenu(rootPath);
    const std::optional<QString> chosen = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    setStatus(chosen ? QStringLiteral("Activating environment ") + name + QLatin1Char('.')
                     : QStringLiteral("Using the Default environment."));
    try {
        WorkspaceEnvironmentSelectionStore::setActiveEnvironment(m_services.environmentSelectionPath, rootPath, chosen);
    } catch (const std::exception& error) {
        setStatus(QStringLiteral("Could not change workspace environment: ") + Support::errorText(error));
        return;
    }
    setStatus(chosen ? QStringLiteral("Environment ") + name + QStringLiteral(" activated.")
                     : QStringLiteral("Using the Default environment."));
    refresh(true);
}

WorkspaceCenterSummary::Context WorkspaceCenterViewModel::summaryContext() const
{
    const VaultInputs vault = m_vaultInputs.value_or(VaultInputs{});
    return {vault.folders, vault.index, m_services.environmentSelectionPath};
}

void WorkspaceCenterViewModel::createWorkspace()
{
    m_folderRequest = QString();
    emit folderRequested(QString());
}

void WorkspaceCenterViewModel::linkWorkspaceProject(const QString& rootPath)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    if (!summary)
        return;
    if (rootPath.startsWith(Texts::kVaultFolderScheme)) {
        m_folderRequest = summary->folder;
        emit folderRequested(summary->folder);
        return;
    }
    linkWorkspaceFolder(summary->folder, rootPath);
}

void WorkspaceCenterViewModel::folderChosen(const QUrl& folder)
{
    const std::optional<QString> request = std::exchange(m_folderRequest, std::nullopt);
    if (!request || folder.isEmpty())
        return;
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
    m_selectedRoot = root;
    if (m_services.defaults)
        WorkspaceKnownRoots::remember(root, *m_services.defaults, m_services.knownRootsStore.get());
    const auto loaded = WorkspaceCenterSummary::load(root, summaryContext());
    m_selectedSummary = loaded ? std::optional<WorkspaceCenterSummary>(loaded->first) : std::nullopt;
    emit rowsChanged();
    refresh(true);
}

void WorkspaceCenterViewModel::selectWorkspaceRoot(const QString& rootPath)
{
    m_selectedRoot = Support::standardized(rootPath);
    m_selectedSummary.reset();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::linkWorkspaceFolder(const QString& vaultFolder, const QString& path)
{
    const QString root = Support::standardized(path);
    const auto loaded = WorkspaceCenterSummary::load(root, summaryContext());
    const QString leaf = Texts::workspaceFolderLeafName(vaultFolder);
    std::optional<QString> syncFolder;
    if (!loaded) {
        const QString chosenName = QFileInfo(root).fileName();
        if (chosenName.compare(leaf, Qt::CaseInsensitive) != 0) {
            const QString shown = chosenName.isEmpty() ? root : chosenName;
            m_linkErrors.insert(vaultFolder, QStringLiteral("Selected folder ") + shown +
                                                 QStringLiteral(" does not match imported workspace ") + leaf +
                                                 QStringLiteral(". Choose the local project folder named ") + leaf +
                                                 QLatin1Char('.'));
            setStatus(QStringLiteral("Choose the matching local project folder for ") + leaf + QLatin1Char('.'));
            emit rowsChanged();
            return;
        }
        syncFolder = vaultFolder;
    } else if (Texts::normalizeWorkspaceFolderPath(loaded->first.folder) !=
               Texts::normalizeWorkspaceFolderPath(vaultFolder)) {
        m_linkErrors.insert(vaultFolder, QStringLiteral("Selected folder is already linked to ") +
                                             loaded->first.folder + QStringLiteral(", not ") + vaultFolder +
                                             QLatin1Char('.'));
        setStatus(QStringLiteral("Choose the local project for ") + leaf + QLatin1Char('.'));
        emit rowsChanged();
        return;
    }
    m_linkErrors.remove(vaultFolder);
    m_selectedRoot = root;
    m_selectedSummary = loaded ? std::optional<WorkspaceCenterSummary>(loaded->first) : std::nullopt;
    if (m_services.defaults)
        WorkspaceKnownRoots::remember(root, *m_services.defaults, m_services.knownRootsStore.get());
    emit rowsChanged();
    emit workspaceSyncRequested(root, syncFolder.value_or(QString()));
    refresh(true);
}

void WorkspaceCenterViewModel::toggleWorkspacePin(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const QString current =
        m_services.defaults
            ? m_services.defaults->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]"))
            : QStringLiteral("[]");
    if (WorkspaceRootList::decode(current).contains(rootPath)) {
        setPinnedRoots(WorkspaceRootList::remove(rootPath, current));
        setStatus(QStringLiteral("Unpinned workspace."));
    } else {
        setPinnedRoots(WorkspaceRootList::add(rootPath, current));
        setStatus(QStringLiteral("Pinned workspace."));
    }
    emit rowsChanged();
    refresh(false);
}

void WorkspaceCenterViewModel::shareWorkspaceBundle(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    if (!summary)
        return;
    if (const std::optional<QString> reason = summary->shareBlockReason()) {
        m_shareError = *reason;
        emit shareChanged();
        return;
    }
    QByteArray data;
    try {
        if (!m_services.exportWorkspaceFolder)
            throw Error(QStringLiteral("The vault is not available."));
        data = m_services.exportWorkspaceFolder(summary->folder);
    } catch (const std::exception& error) {
        m_shareError =
            QStringList{QStringLiteral("Could not prepare the encrypted workspace bundle for ") + summary->name +
                            QLatin1Char('.'),
                        Support::errorText(error).trimmed(),
                        QStringLiteral("Open Kestrow and make sure the ") + summary->folder +
                            QStringLiteral(" workspace folder and its secrets are available, then retry Share "
                                           "Workspace Bundle."),
                        QStringLiteral("If the keyring asks to be unlocked, unlock Kestrow and allow access before "
                                       "retrying.")}
                .join(QLatin1Char('\n'));
        emit shareChanged();
        return;
    }
    if (m_shareSheet)
        m_shareSheet->deleteLater();
    // The bundle holds the folder's secrets: the sheet writes it only sealed under a password.
    auto* sheet = new transfer::ExportViewModel(std::move(data),
                                                QStringLiteral("kestrow-workspace-") +
                                                    workspaceBundleFileSlug(summary->name) + QStringLiteral("-secrets"),
                                                true, true, this);
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
    connect(sheet, &transfer::ExportViewModel::dismissed, this, [this, sheet] {
        if (m_shareSheet == sheet) {
            m_shareSheet = nullptr;
            emit shareChanged();
        }
        sheet->deleteLater();
    });
    m_shareSheet = sheet;
    setStatus(QStringLiteral("Prepared encrypted workspace bundle for ") + summary->name +
              QStringLiteral(". Contains the folder's secrets, encrypted."));
    emit shareChanged();
}

void WorkspaceCenterViewModel::clearShareError()
{
    if (m_shareError.isEmpty())
        return;
    m_shareError.clear();
    emit shareChanged();
}

void WorkspaceCenterViewModel::saveWorkspaceGuardAutoTabs(const QString& rootPath, bool enabled)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    const QString name = summary ? summary->name : QFileInfo(rootPath).fileName();
    try {
        const WorkspaceFile::Location location = WorkspaceFile::locate(rootPath, WorkspaceConfigFile::kRelativePath);
        if (location.lookup != WorkspaceFile::Lookup::found)
            throw Error(QStringLiteral("No readable .kestrow/workspace.json in ") + rootPath + QLatin1Char('.'));
        const WorkspaceFile::Contents contents = WorkspaceFile::read(location.resolvedPath);
        // Only the guard's own key changes; every other key of the file stays as written.
        QJsonObject config = WorkspaceConfigWriter::parse(contents.bytes);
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
        emit rowsChanged(); // the switch shows the stored value again
        return;
    }
    setStatus((enabled ? QStringLiteral("Auto-guard new tabs enabled for ")
                       : QStringLiteral("Auto-guard new tabs disabled for ")) +
              name + QLatin1Char('.'));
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
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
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

void WorkspaceCenterViewModel::requestDeletion(const QString& rootPath)
{
    dismissMoreMenu(rootPath);
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    if (!summary)
        return;
    m_pendingDeletion = summary;
    m_deleteWarning.reset();
    m_deletePreviewId = QUuid::createUuid();
    // The dry run tells which env files reset cannot restore; the dialog shows that before the
    // user confirms.
    m_deletePreviewLoading = !summary->isSetupMissing && bool(m_services.runCaptured);
    emit deletionChanged();
    if (!m_deletePreviewLoading)
        return;
    QPointer<WorkspaceCenterViewModel> self(this);
    const QUuid id = m_deletePreviewId;
    m_services.runCaptured(rootPath, {QStringLiteral("reset"), QStringLiteral("--dry-run")},
                           [self, id](int, const QString& output) {
                               if (!self || self->m_deletePreviewId != id)
                                   return;
                               self->m_deletePreviewLoading = false;
                               self->m_deleteWarning = workspaceResetRestoreWarning(output);
                               emit self->deletionChanged();
                           });
}

QString WorkspaceCenterViewModel::deleteDialogMessage() const
{
    return m_pendingDeletion ? Texts::deleteMessage(*m_pendingDeletion) : QString();
}

QVariant WorkspaceCenterViewModel::deleteRestoreWarning() const
{
    if (!m_deleteWarning)
        return QVariantMap();
    return QVariantMap{{QStringLiteral("title"), m_deleteWarning->title},
                       {QStringLiteral("message"), m_deleteWarning->message},
                       {QStringLiteral("advice"), m_deleteWarning->advice}};
}

void WorkspaceCenterViewModel::cancelDeletion()
{
    if (!m_pendingDeletion)
        return;
    m_pendingDeletion.reset();
    m_deleteWarning.reset();
    m_deletePreviewLoading = false;
    m_deletePreviewId = QUuid();
    emit deletionChanged();
}

void WorkspaceCenterViewModel::confirmWorkspaceDeletion()
{
    if (!m_pendingDeletion)
        return;
    const WorkspaceCenterSummary summary = *m_pendingDeletion;
    cancelDeletion();
    if (summary.isSetupMissing) {
        removeDeletedWorkspace(summary.rootPath);
        return;
    }
    // The reset must not race an earlier command still changing the same files.
    QPointer<WorkspaceCenterViewModel> self(this);
    afterConsoleEnds(summary.rootPath, [self, root = summary.rootPath] {
        if (self)
            self->runWorkspaceCommand(Texts::kDeleteTitle, root, {QStringLiteral("reset"), QStringLiteral("--yes")});
    });
}

void WorkspaceCenterViewModel::removeDeletedWorkspace(const QString& rootPath)
{
    if (m_services.defaults) {
        WorkspaceKnownRoots::forget(rootPath, *m_services.defaults, m_services.knownRootsStore.get());
        setPinnedRoots(WorkspaceRootList::remove(
            rootPath,
            m_services.defaults->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]"))));
    }
    m_summaries.erase(std::remove_if(m_summaries.begin(), m_summaries.end(),
                                     [&](const WorkspaceCenterSummary& s) { return s.rootPath == rootPath; }),
                      m_summaries.end());
    m_recentRoots.removeAll(rootPath);
    if (m_selectedRoot == rootPath)
        m_selectedRoot.reset();
    if (m_selectedSummary && m_selectedSummary->rootPath == rootPath)
        m_selectedSummary.reset();
    if (m_expandedRoot == rootPath)
        m_expandedRoot.reset();
    setStatus(QStringLiteral("Deleted workspace."));
    emit rowsChanged();
    refresh(true);
}

} // namespace kestrow
