#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The design system's components in their states, on the window background, and the debug log.
void addDesignScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
