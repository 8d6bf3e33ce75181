import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A labelled switch of the item forms.
AppSwitch {
    id: control

    font: DesignSystem.fonts.body
    Accessible.name: text

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: DesignSystem.colors.textPrimary
        opacity: control.enabled ? 1.0 : 0.55
        verticalAlignment: Text.AlignVCenter
    }
}
