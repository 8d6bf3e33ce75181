#pragma once

#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlEngine;

namespace kestrow::design {

// Makes a window that opens frame first, ready to show. Its own file, `frame`, imports nothing
// but QtQuick and declares `property Item content`: its first frame is only the scheme's
// background at the window's final size, set here, so it costs what a bare window's does. Once
// that frame is out the window takes the design's palette (Theme::styleWindow) and its content is
// made in it, whole, from the QML file `content` with `properties` (its required ones included),
// into the window's `content`. None when the frame did not load; a content that does not load
// leaves the window bare. Either is logged. The engine outlives the window.
std::unique_ptr<QQuickWindow> createFrameFirstWindow(QQmlEngine& engine, const QUrl& frame, const QUrl& content,
                                                     const QVariantMap& properties);

// Deletes the content of a window createFrameFirstWindow made, there and then, leaving its frame,
// and the content still to come after its next frame, if any: for a window that is hidden and
// kept to be opened again, so that nothing it showed stays in it.
void removeContent(QQuickWindow& window);

// Has such a window remove its content whenever it is closed, while it can still draw a frame
// without it: the scene graph then lets go of what the content drew at the close, and not in the
// window's next first frame. The window's own file must not refuse a close.
void emptyOnClose(QQuickWindow& window);

// Makes the content of such a window anew, from `content` with `properties`, right after its next
// frame; the window is ready to show again, and that frame is again only its background, in the
// scheme then in effect. For a hidden window whose content was removed.
void refillAfterNextFrame(QQuickWindow& window, const QUrl& content, const QVariantMap& properties);

// Frees at once what a closed window's content left behind, once the window and whatever it showed
// are deleted: while the window is closing nothing waits for a frame, but the next one opened
// would. First the engine's garbage (the content's script objects; those with no owner but
// script are deleted later, as the event loop goes on). Then the allocator's: glibc keeps small
// freed blocks aside unmerged and merges them all on the next larger request, and a content's tens
// of thousands of blocks would make that whatever allocates next, most often the next window's
// first frame.
void releaseClosedContent(QQmlEngine& engine);

} // namespace kestrow::design
