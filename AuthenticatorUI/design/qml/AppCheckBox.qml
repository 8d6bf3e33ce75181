import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The check box of every screen, in the design system's colours in both schemes; without a
// label it is just the box (give it an accessible name then).
CheckBox {
    id: control

    font: DesignSystem.fonts.body
    spacing: text.length > 0 ? DesignSystem.spacing.sm : 0
    Accessible.name: text

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: DesignSystem.radius.xs
        color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.surface
        // An empty box is only its outline, so the outline takes the tertiary text colour.
        border.color: control.checked ? DesignSystem.colors.accent : DesignSystem.colors.textTertiary
        opacity: control.enabled ? 1.0 : 0.45
        Symbol {
            anchors.centerIn: parent
            name: "checkmark"
            size: 11
            color: "white"
            visible: control.checked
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
