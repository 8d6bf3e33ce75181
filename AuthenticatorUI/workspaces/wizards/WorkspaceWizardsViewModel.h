#pragma once

#include "AuthenticatorUI/workspaces/wizards/WorkspaceResetWizardViewModel.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSetupWizardViewModel.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncWizardViewModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrow::wizards {

// The three wizards of the Workspace Center, one of each at most, and the rule they share: a
// run that finds the workspace's setup gone closes all three, says so and refreshes the list.
class WorkspaceWizardsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Workspace Center")
    Q_PROPERTY(kestrow::wizards::WorkspaceSetupWizardViewModel* setup READ setup CONSTANT)
    Q_PROPERTY(kestrow::wizards::WorkspaceResetWizardViewModel* reset READ reset CONSTANT)
    Q_PROPERTY(kestrow::wizards::WorkspaceSyncWizardViewModel* sync READ sync CONSTANT)

public:
    explicit WorkspaceWizardsViewModel(WorkspaceWizardServices services, QObject* parent = nullptr);

    WorkspaceSetupWizardViewModel* setup() { return &m_setup; }
    WorkspaceResetWizardViewModel* reset() { return &m_reset; }
    WorkspaceSyncWizardViewModel* sync() { return &m_sync; }

    // The Center's "Set up / Update / Reset / Sync" actions for a workspace's root.
    Q_INVOKABLE void openSetup(const QString& root) { m_setup.openSetup(root); }
    Q_INVOKABLE void openUpdate(const QString& root) { m_setup.openUpdate(root); }
    Q_INVOKABLE void openReset(const QString& root) { m_reset.openWizard(root); }
    Q_INVOKABLE void openSync(const QString& root, const QString& folder = QString());

    void handleMissingWorkspaceSetup();

    // The sheet's height for the screen's available height, 0 meaning no screen.
    Q_INVOKABLE int sheetHeight(int availableHeight) const;

private:
    std::shared_ptr<const WorkspaceWizardServices> m_services;
    WorkspaceSetupWizardViewModel m_setup;
    WorkspaceResetWizardViewModel m_reset;
    WorkspaceSyncWizardViewModel m_sync;
};

} // namespace kestrow::wizards
