import QtQuick
import Kestrow.Design

// The shape behind a control (radius md): translucent, outlined brighter while active.
Rectangle {
    property color tint: "transparent"
    property bool active: false

    radius: DesignSystem.radius.md
    color: DesignSystem.alpha(DesignSystem.colors.surface, DesignSystem.dark ? 0.5 : 0.7)
    border.width: 1
    border.color: DesignSystem.dark ? DesignSystem.alpha("white", active ? 0.24 : 0.18)
                                    : (active ? DesignSystem.colors.borderStrong : DesignSystem.colors.border)

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: parent.tint
        visible: parent.tint.a > 0
    }
}
