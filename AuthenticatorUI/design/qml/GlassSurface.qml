import QtQuick
import Kestrow.Design

// A card or panel surface: translucent, rounded (radius lg) and outlined. No blur behind it: the
// compositor owns that.
Rectangle {
    property color tint: "transparent"
    property bool interactive: false

    radius: DesignSystem.radius.lg
    color: DesignSystem.alpha(DesignSystem.colors.surface, DesignSystem.dark ? 0.72 : 0.86)
    border.width: 1
    border.color: DesignSystem.dark ? DesignSystem.alpha("white", 0.2) : DesignSystem.colors.border

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: parent.tint
        visible: parent.tint.a > 0
    }
}
