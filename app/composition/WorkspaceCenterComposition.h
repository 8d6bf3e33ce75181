#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"
#include "app/tray/DeveloperControlCenterMenu.h"

#include <memory>

namespace kestrow {

class Paths;
class SettingsStore;
class VaultRepository;

// The section's services over the installed tool (its pseudo-terminal runs, captured runs and
// launchers), the grant store and the settings, with the vault's inputs from `vaultInputs`.
WorkspaceCenterViewModel::Services workspaceCenterServices(
    const Paths& paths, std::shared_ptr<SettingsStore> defaults, const QString& bundledToolPath,
    std::function<WorkspaceCenterViewModel::VaultInputs()> vaultInputs);

// The vault's folders and reference index as the workspace summaries check them.
WorkspaceCenterViewModel::VaultInputs workspaceVaultInputs(const VaultRepository& vault);

// The Workspace section's model over the live grant store, the vault's metadata, the settings and
// the installed tool, kept by the application for the rest of the process.
std::unique_ptr<WorkspaceCenterViewModel> makeWorkspaceCenter(const Paths& paths,
                                                              std::shared_ptr<SettingsStore> defaults,
                                                              VaultRepository& vault, const QString& bundledToolPath);

// The status menu's "Open Workspace": the ready workspaces among the project directories, the
// pinned and the known roots, and what its entries do (a launch with the stored choice written
// back, a copied command, an environment, with a beep when the environment cannot be stored).
struct StatusMenuWorkspaces {
    std::function<DeveloperControlCenterWorkspaces(const QStringList& projectDirectories)> load;
    std::function<void(DeveloperControlCenterAction action, const DeveloperControlCenterWorkspaceTarget& target)> act;
};
StatusMenuWorkspaces statusMenuWorkspaces(const Paths& paths, std::shared_ptr<SettingsStore> defaults,
                                          std::function<WorkspaceCenterViewModel::VaultInputs()> vaultInputs,
                                          const QString& bundledToolPath, std::function<void()> beep);

} // namespace kestrow
