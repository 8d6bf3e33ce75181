#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The authenticator section over fixture accounts at a fixed instant: its list, detail, editor and add panel.
void addAccountsScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
