#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include <memory>

namespace kestrow {

class Paths;
class SettingsStore;
class VaultRepository;

// The Workspace section's model over the live grant store, the vault's metadata, the settings and
// the installed tool, kept by the application for the rest of the process.
std::unique_ptr<WorkspaceCenterViewModel> makeWorkspaceCenter(const Paths& paths, std::shared_ptr<SettingsStore> defaults,
                                                              VaultRepository& vault, const QString& bundledToolPath);

} // namespace kestrow
