#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The vault's list, detail pane, sheets and menus in the main window over the fixture vault, and the command sheet.
void addVaultScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
