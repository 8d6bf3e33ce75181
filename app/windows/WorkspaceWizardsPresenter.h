#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include <QObject>

namespace kestrow {

// Where the Workspace section's "Setup", "Update", "Sync" and "Reset" go: one hook for the
// section's four requests. Until the wizards exist it runs the tool's matching command in the
// workspace's console: the interactive set-up or update (which asks before it writes), and the
// sync plan and the reset dry run, which change nothing.
class WorkspaceWizardsPresenter final : public QObject {
    Q_OBJECT

public:
    explicit WorkspaceWizardsPresenter(WorkspaceCenterViewModel& center, QObject* parent = nullptr);

    void presentSetup(const QString& rootPath, WorkspaceCenterViewModel::SetupMode mode);
    void presentSync(const QString& rootPath, const QString& vaultFolder);
    void presentReset(const QString& rootPath);

private:
    WorkspaceCenterViewModel& m_center;
};

} // namespace kestrow
