#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"
#include "workspace/WorkspaceCommandContext.h"

#include <QObject>

#include <memory>

namespace kestrow {

class VaultRepository;

// Where the Workspace section's "Setup", "Update", "Sync" and "Reset" go: the wizards' sheets,
// over the installed tool, the vault and the section's own status line, list and console.
class WorkspaceWizardsPresenter final : public QObject {
    Q_OBJECT

public:
    WorkspaceWizardsPresenter(WorkspaceCenterViewModel& center, VaultRepository& vault,
                              const WorkspaceCommandContext& context, QObject* parent = nullptr);

    wizards::WorkspaceWizardsViewModel* wizards() { return m_wizards.get(); }

    void presentSetup(const QString& rootPath, WorkspaceCenterViewModel::SetupMode mode);
    void presentSync(const QString& rootPath, const QString& vaultFolder);
    void presentReset(const QString& rootPath);

private:
    WorkspaceCenterViewModel& m_center;
    std::unique_ptr<wizards::WorkspaceWizardsViewModel> m_wizards;
};

} // namespace kestrow
