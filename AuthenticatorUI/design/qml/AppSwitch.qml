import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The on/off switch of every screen, in the design system's colours in both schemes. Its label
// sits at the leading edge beside the track; its accessible value says on or off.
Switch {
    id: control

    font: DesignSystem.fonts.bodyMedium
    spacing: text.length > 0 ? DesignSystem.spacing.sm : 0
    Accessible.name: text
    Accessible.description: checked ? "On" : "Off"

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        // The off track in the strong border colour: the muted fill vanishes on a card.
        color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.borderStrong
        border.color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.borderStrong
        opacity: control.enabled ? 1.0 : 0.45

        Rectangle {
            width: 18
            height: 18
            radius: height / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.color: DesignSystem.alpha("black", 0.12)
            Behavior on x {
                enabled: !DesignSystem.reduceMotion
                NumberAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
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
        elide: Text.ElideRight
    }
}
