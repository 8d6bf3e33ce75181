#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The approval prompts: the bridge's context panel, the device owner's dialog and the SSH agent's prompts.
void addApprovalsScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
