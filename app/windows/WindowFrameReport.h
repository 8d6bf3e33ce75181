#pragma once

#include <functional>

class QQuickWindow;

namespace kestrow::WindowFrameReport {

// What the main window says, one line each, the first time it comes true.
inline constexpr const char* kFirstFrame = "kestrow: first frame";
// The first frame with the whole content (the window's contentReady).
inline constexpr const char* kContentFrame = "kestrow: content frame";
// The first frame that draws rows of the vault's list (folders or items), with no lock screen
// over them.
inline constexpr const char* kVaultRowsFrame = "kestrow: vault rows frame";
// The first frame after that which draws item rows of the vault's list, with no lock screen.
inline constexpr const char* kVaultItemRowsFrame = "kestrow: vault item rows frame";

// Has `window` tell `say` when its frames are out (the lines above), so a start and the way to the
// vault's rows can be timed from outside the process. The first frame is said on the thread that
// swapped it (the render thread under a threaded render loop); the rest, which only the window's
// own thread may look at, on that thread after the frame.
void attach(QQuickWindow* window, std::function<void(const char* line)> say);

} // namespace kestrow::WindowFrameReport
