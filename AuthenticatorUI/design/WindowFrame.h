#pragma once

#include <QUrl>
#include <QVariantMap>

class QQuickWindow;

namespace kestrow::design {

// Fills a window that opens frame first. The window's own file imports nothing but QtQuick and
// declares `property Item content`: its first frame is only the scheme's background at the
// window's final size, set here, so it costs what a bare window's does. Once that frame is out
// the window takes the design's palette (Theme::styleWindow) and its content is made in it,
// whole, from the QML file `content` with `properties` (its required ones included), into the
// window's `content`. A content that does not load is logged and the window stays bare.
void fillAfterFirstFrame(QQuickWindow& window, const QUrl& content, const QVariantMap& properties);

} // namespace kestrow::design
