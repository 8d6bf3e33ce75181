#pragma once

namespace kestrow::TextureAtlasSize {

// Qt Quick packs small images into one texture atlas that it sizes by the window: for the main
// window that is 2048x1024 RGBA, 8 MB held for as long as the window lives (in the process's own
// memory under a software renderer such as the one Xvfb and many virtual machines give). The
// windows draw only icons of a few dozen pixels, which a 512x512 atlas holds many times over; an
// image too large for it gets a texture of its own as before.
inline constexpr int kEdge = 512;

// Sets the atlas to kEdge x kEdge unless the user chose a size (QSG_ATLAS_WIDTH or
// QSG_ATLAS_HEIGHT). Called before the first window is created.
void limitToSmallImages();

} // namespace kestrow::TextureAtlasSize
