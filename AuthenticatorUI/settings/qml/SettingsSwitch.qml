import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A labelled switch of the settings rows; its accessible value says on or off.
Switch {
    id: control

    font: DesignSystem.fonts.bodyMedium
    Accessible.name: text
    Accessible.description: checked ? "On" : "Off"

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: DesignSystem.colors.textPrimary
        opacity: control.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    FocusRing { target: control.indicator; shown: control.visualFocus }
}
