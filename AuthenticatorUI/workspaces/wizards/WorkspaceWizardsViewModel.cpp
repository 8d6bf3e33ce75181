/*
 * Owns the three wizards, gives them one shared services object and points their missing-workspace
 * callbacks at a single handler. That handler closes every wizard before it reports and refreshes
 * the list.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"

namespace kestrow::wizards {

// The wizards are built from m_services, so it must stay declared ahead of them in the class.
WorkspaceWizardsViewModel::WorkspaceWizardsViewModel(WorkspaceWizardServices services, QObject* parent)
    : QObject(parent),
      m_services(std::make_shared<const WorkspaceWizardServices>(std::move(services))),
      m_setup(m_services),
      m_reset(m_services),
      m_sync(m_services)
{
    const auto missing = [this] { handleMissingWorkspaceSetup(); };
    m_setup.onMissingWorkspace = missing;
    m_reset.onMissingWorkspace = missing;
    m_sync.onMissingWorkspace = missing;
}

void WorkspaceWizardsViewModel::openSync(const QString& root, const QString& folder)
{
    // An empty string stands for no folder, as when the argument is left out.
    m_sync.openWizard(root, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
}

void WorkspaceWizardsViewModel::handleMissingWorkspaceSetup()
{
    m_setup.closeQuietly();
    m_reset.closeQuietly();
    m_sync.closeQuietly();
    if (m_services->setStatusMessage)
        m_services->setStatusMessage(
            QStringLiteral("This workspace's setup is no longer present. Refreshed the workspace list."));
    if (m_services->refreshWorkspaces)
        m_services->refreshWorkspaces();
}

int WorkspaceWizardsViewModel::sheetHeight(int availableHeight) const
{
    // Zero or a negative height counts as no screen and yields 720.
    return workspaceWizardSheetHeight(availableHeight > 0 ? std::optional<int>(availableHeight) : std::nullopt);
}

} // namespace kestrow::wizards
