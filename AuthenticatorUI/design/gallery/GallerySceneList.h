#pragma once

#include "AuthenticatorUI/design/gallery/GalleryScene.h"

#include <functional>
#include <vector>

namespace kestrow::gallery {

// One entry of the gallery: its name (<area>-<screen>-<state>) and how its scene is made, each
// time it is drawn.
struct GalleryEntry {
    const char* name;
    std::function<Scene()> make;
};

// The entries in gallery order; each area's gallery appends its own.
using GallerySceneList = std::vector<GalleryEntry>;

} // namespace kestrow::gallery
