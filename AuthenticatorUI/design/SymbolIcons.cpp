/*
 * Draws the bundled SVG symbols in a requested colour. Both the widget icons and the QML image
 * provider go through render(), which checks the name against the compiled-in list, recolours the
 * SVG source as text and paints it into a transparent square image.
 */
#include "AuthenticatorUI/design/SymbolIcons.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

namespace kestrow::design {

namespace {

const QString kSymbolRoot = QStringLiteral(":/kestrow/design/symbols/");
// The one colour every bundled symbol is drawn in, replaced by the colour asked for; white marks
// cut-outs and stays.
const QByteArray kInk = QByteArrayLiteral("#000000");

} // namespace

QStringList SymbolIcons::names()
{
    // Compiled in, so listed once: every icon of a window asks.
    static const QStringList listed = [] {
        QStringList result;
        // The four characters cut off are ".svg", so "folder.svg" is listed as "folder".
        for (const QString& file : QDir(kSymbolRoot).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
            result.append(file.chopped(4));
        return result;
    }();
    return listed;
}

bool SymbolIcons::contains(const QString& symbol)
{
    return names().contains(symbol);
}

QImage SymbolIcons::render(const QString& symbol, const QColor& color, int edge)
{
    // The name must be in the list before it becomes part of a resource path, so a string with
    // path parts in it finds nothing.
    if (edge <= 0 || !contains(symbol))
        return {};
    QFile file(kSymbolRoot + symbol + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // Only the red, green and blue parts go into the SVG text; the colour's alpha is applied as
    // the painter's opacity below.
    svg.replace(kInk, color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    return image;
}

QIcon SymbolIcons::icon(const QString& symbol)
{
    if (!contains(symbol))
        return {};
    // The palette is read once, when the icon is made, so an icon already handed out keeps its
    // colour after a palette change.
    const QColor ink = qGuiApp ? QGuiApplication::palette().color(QPalette::WindowText) : QColor(Qt::black);
    QIcon result;
    for (int edge : {16, 22, 32, 48})
        result.addPixmap(QPixmap::fromImage(render(symbol, ink, edge)));
    return result;
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // The last "@" splits the id: "folder@80ff0000" gives the name "folder" and the colour
    // "#80ff0000", half-transparent red. Without "@" the symbol is black.
    const qsizetype at = id.lastIndexOf(QLatin1Char('@'));
    const QString name = at < 0 ? id : id.left(at);
    const QColor color = at < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(at + 1));
    // The image is square and follows the requested width alone; with no usable width it is 24
    // pixels.
    const int edge = requestedSize.isValid() && requestedSize.width() > 0 ? requestedSize.width() : 24;
    const QImage image = color.isValid() ? SymbolIcons::render(name, color, edge) : QImage();
    if (size)
        *size = image.size();
    return image;
}

} // namespace kestrow::design
