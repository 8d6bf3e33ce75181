#include "app/windows/WorkspaceWizardsPresenter.h"

namespace kestrow {

WorkspaceWizardsPresenter::WorkspaceWizardsPresenter(WorkspaceCenterViewModel& center, QObject* parent)
    : QObject(parent), m_center(center)
{
    connect(&center, &WorkspaceCenterViewModel::workspaceSetupRequested, this, &WorkspaceWizardsPresenter::presentSetup);
    connect(&center, &WorkspaceCenterViewModel::workspaceSyncRequested, this, &WorkspaceWizardsPresenter::presentSync);
    connect(&center, &WorkspaceCenterViewModel::workspaceResetRequested, this, &WorkspaceWizardsPresenter::presentReset);
}

void WorkspaceWizardsPresenter::presentSetup(const QString& rootPath, WorkspaceCenterViewModel::SetupMode mode)
{
    if (mode == WorkspaceCenterViewModel::SetupMode::initWorkspace)
        m_center.runWorkspaceCommand(QStringLiteral("Setup"), rootPath, {QStringLiteral("init")});
    else
        m_center.runWorkspaceCommand(QStringLiteral("Update env files & agent rules"), rootPath, {QStringLiteral("update")});
}

void WorkspaceWizardsPresenter::presentSync(const QString& rootPath, const QString& vaultFolder)
{
    QStringList arguments{QStringLiteral("sync")};
    if (!vaultFolder.trimmed().isEmpty())
        arguments << QStringLiteral("--folder") << vaultFolder;
    arguments << QStringLiteral("--plan-json");
    m_center.runWorkspaceCommand(QStringLiteral("Sync secrets with vault"), rootPath, arguments);
}

void WorkspaceWizardsPresenter::presentReset(const QString& rootPath)
{
    // The reset itself waits for the wizard; its preview changes nothing.
    m_center.afterConsoleEnds(rootPath, [this, rootPath] {
        m_center.runWorkspaceCommand(QStringLiteral("Reset setup"), rootPath, {QStringLiteral("reset"), QStringLiteral("--dry-run")});
    });
}

} // namespace kestrow
