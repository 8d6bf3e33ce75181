#pragma once

#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardServices.h"
#include "workspace/WorkspaceCommandContext.h"

class QObject;

namespace kestrow::wizards {

// The production pieces of the wizards' services: the installed tool's captured one-shot run
// (its outcomes arrive on `receiver`'s thread; a run still out when `receiver` goes is ended),
// private selection files in the runtime directory, and the bundle read with a size bound.
WorkspaceWizardServices withInstalledTool(WorkspaceWizardServices services, const WorkspaceCommandContext& context,
                                          QObject* receiver);

// The most an encrypted bundle may weigh: far above a workspace's secrets.
inline constexpr qint64 kMaxBundleSize = 64 * 1024 * 1024;

} // namespace kestrow::wizards
