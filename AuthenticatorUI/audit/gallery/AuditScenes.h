#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The audit log screen over logs the bridge host's writer wrote: intact, broken, empty, failed and filtered.
void addAuditScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
