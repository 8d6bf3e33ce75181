import QtQuick
import Kestrow.Design

// Behind a whole screen: the window background with a faint accent glow at its top.
Rectangle {
    anchors.fill: parent
    color: DesignSystem.colors.background

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Math.min(parent.height, 240)
        gradient: Gradient {
            GradientStop { position: 0; color: DesignSystem.alpha(DesignSystem.colors.accentSurface, DesignSystem.dark ? 0.5 : 0.9) }
            GradientStop { position: 1; color: DesignSystem.alpha(DesignSystem.colors.accentSurface, 0) }
        }
    }
}
