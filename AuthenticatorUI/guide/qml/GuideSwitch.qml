import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A labelled on/off switch drawn with the design tokens, so it reads in both schemes.
Switch {
    id: control

    font: DesignSystem.fonts.bodyMedium
    Accessible.name: text
    Accessible.description: checked ? "On" : "Off"

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: parent.height / 2 - height / 2
        radius: height / 2
        color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.surfaceMuted
        border.width: 1
        border.color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.borderStrong
        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: "white"
            border.width: control.checked ? 0 : 1
            border.color: DesignSystem.colors.border
            Behavior on x {
                enabled: !DesignSystem.reduceMotion
                NumberAnimation { duration: DesignSystem.motion.fast }
            }
        }
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: DesignSystem.colors.textPrimary
        opacity: control.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
    }
}
