#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The main window's own states: its sections, the status menu's button, the File menu and an opened import.
void addShellScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
