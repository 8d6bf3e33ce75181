import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A value picked along a track, in the design system's colours in both schemes: the part up to
// the handle in the accent colour, the rest in the strong border colour (a muted fill vanishes on
// a card). The arrow keys step it, as Qt's slider does; it snaps to whole steps.
Slider {
    id: control

    snapMode: Slider.SnapAlways
    hoverEnabled: true
    implicitHeight: 26

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 160
        width: control.availableWidth
        height: 4
        radius: height / 2
        color: DesignSystem.colors.borderStrong
        opacity: control.enabled ? 1.0 : 0.45
        Rectangle {
            objectName: "sliderFill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: parent.radius
            color: DesignSystem.colors.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: height / 2
        color: control.pressed ? DesignSystem.colors.accentSurface : "white"
        border.color: control.hovered || control.pressed ? DesignSystem.colors.accent : DesignSystem.colors.borderStrong
        opacity: control.enabled ? 1.0 : 0.45
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }
}
