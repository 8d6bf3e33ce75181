#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The Access Center section over fixed grants, sessions, audit lines and agent activity: busy,
// with findings, the activity sheet, empty and failed.
void addAccessScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
