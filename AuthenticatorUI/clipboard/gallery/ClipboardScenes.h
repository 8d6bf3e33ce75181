#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The clipboard import window and its panel in each state, over the fixture vault and a project's workspace.
void addClipboardScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
