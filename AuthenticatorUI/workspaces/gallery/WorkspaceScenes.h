#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The Workspace section over fixed project folders: the list, an expanded row, a console running
// and failed, the launch, More-actions, environment and defaults menus, the delete confirmation,
// a chosen folder, empty and failed.
void addWorkspaceScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
