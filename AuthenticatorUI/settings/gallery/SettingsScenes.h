#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The settings window on each tab and its states, its Data tab alone, and the lock screens.
void addSettingsScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
