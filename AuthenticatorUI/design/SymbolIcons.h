#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <QStringList>

namespace kestrow::design {

// The one map from the symbol names the screens use ("folder.badge.plus") to the SVG icons
// compiled into the design module. A name outside the map has no icon; a name is never a path.
class SymbolIcons final {
public:
    static QStringList names();
    static bool contains(const QString& symbol);
    // The icon drawn in one colour at the given edge length; a null image for an unknown name.
    static QImage render(const QString& symbol, const QColor& color, int edge);
    // For widget menus and the tray: drawn in the application palette's text colour.
    static QIcon icon(const QString& symbol);
};

// Serves "image://symbol/<name>@<rrggbb or aarrggbb>" to QML; anything else gives no image.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace kestrow::design
