import QtQuick
import Kestrow.Design

// A square tile with a symbol on a soft gradient of its colour.
Rectangle {
    id: tile

    property string symbol
    property color tone: DesignSystem.colors.accent
    property real size: 40

    width: size
    height: size
    radius: 0.3 * size
    gradient: Gradient {
        orientation: Gradient.Vertical
        GradientStop { position: 0; color: DesignSystem.alpha(tile.tone, 0.28) }
        GradientStop { position: 1; color: DesignSystem.alpha(tile.tone, 0.12) }
    }
    Accessible.ignored: true

    Symbol { anchors.centerIn: parent; name: parent.symbol; color: parent.tone; size: Math.round(0.42 * parent.size) }
}
