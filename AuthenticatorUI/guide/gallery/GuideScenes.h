#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The first-run guide at each of its steps, and at the steps' failures and repairs.
void addGuideScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
