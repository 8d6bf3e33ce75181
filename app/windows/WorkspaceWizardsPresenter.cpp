/*
 * Connects the Workspace section to its wizards in both directions. Requests arrive as signals of
 * the center and open the matching sheet, while the wizards reach back into the center through
 * callbacks for its status line, list, selection and console. The constructor sets up both
 * directions; after that the presenter only forwards.
 */
#include "app/windows/WorkspaceWizardsPresenter.h"

#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardToolRuns.h"

namespace kestrow {

WorkspaceWizardsPresenter::WorkspaceWizardsPresenter(WorkspaceCenterViewModel& center, VaultRepository& vault,
                                                     const WorkspaceCommandContext& context, QObject* parent)
    : QObject(parent), m_center(center)
{
    // The callbacks hold the center by reference and the vault by address, so both must outlive
    // the wizards this presenter owns.
    wizards::WorkspaceWizardServices services;
    services.vault = &vault;
    services.preferredAgenticTool = [&center] { return center.defaultAgentTool(); };
    services.setStatusMessage = [&center](const QString& message) { center.showStatusMessage(message); };
    services.refreshWorkspaces = [&center] { center.refresh(true); };
    services.selectWorkspace = [&center](const QString& root) { center.selectWorkspaceRoot(root); };
    services.afterConsoleStopped = [&center](const QString& root, std::function<void()> then) {
        center.afterConsoleEnds(root, std::move(then));
    };
    // Built before the signals are connected, because each slot dereferences m_wizards without a
    // check.
    m_wizards = std::make_unique<wizards::WorkspaceWizardsViewModel>(
        wizards::withInstalledTool(std::move(services), context, this));

    connect(&center, &WorkspaceCenterViewModel::workspaceSetupRequested, this,
            &WorkspaceWizardsPresenter::presentSetup);
    connect(&center, &WorkspaceCenterViewModel::workspaceSyncRequested, this, &WorkspaceWizardsPresenter::presentSync);
    connect(&center, &WorkspaceCenterViewModel::workspaceResetRequested, this,
            &WorkspaceWizardsPresenter::presentReset);
}

void WorkspaceWizardsPresenter::presentSetup(const QString& rootPath, WorkspaceCenterViewModel::SetupMode mode)
{
    // Every mode other than initWorkspace opens the update sheet, so a mode added to the enum
    // would land there until it gets its own branch.
    if (mode == WorkspaceCenterViewModel::SetupMode::initWorkspace)
        m_wizards->openSetup(rootPath);
    else
        m_wizards->openUpdate(rootPath);
}

void WorkspaceWizardsPresenter::presentSync(const QString& rootPath, const QString& vaultFolder)
{
    m_wizards->openSync(rootPath, vaultFolder);
}

void WorkspaceWizardsPresenter::presentReset(const QString& rootPath)
{
    m_wizards->openReset(rootPath);
}

} // namespace kestrow
