#pragma once

#include "AuthenticatorUI/design/gallery/GallerySceneList.h"

namespace kestrow::gallery {

// Every step of the three workspace wizards over fixed plans: the setup wizard loading, with a
// plan, with a folder awaiting its preview, without env files, updating, failed; the reset
// wizard's cards, warning and acknowledgement, empty and failed; the sync review's rows and
// editors, an empty review and a refused apply.
void addWorkspaceWizardScenes(GallerySceneList& scenes);

} // namespace kestrow::gallery
