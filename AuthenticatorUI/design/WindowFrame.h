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

} // namespace kestrow::design
