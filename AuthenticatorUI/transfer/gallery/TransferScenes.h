#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The export, import and backup export sheets over the fixture vault.
void addTransferScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
