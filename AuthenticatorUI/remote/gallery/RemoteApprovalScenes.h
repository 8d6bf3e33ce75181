#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// The Remote Approval section of the settings window in each of its states.
void addRemoteApprovalScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
