import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A small symbol button beside a value (copy, reveal); glass shows under the pointer.
ToolButton {
    id: control

    property string symbol
    property string accessibleLabel
    property string accessibleHint

    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    Accessible.name: accessibleLabel
    Accessible.description: accessibleHint
    scale: hovered && enabled ? 1.01 : 1.0

    contentItem: Item { Symbol { anchors.centerIn: parent; name: control.symbol; color: DesignSystem.colors.textSecondary; size: 14 } }
    background: Item {
        GlassControl {
            anchors.fill: parent
            visible: control.hovered && control.enabled
            active: visible
            tint: DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45)
        }
        FocusRing { target: parent; shown: control.visualFocus }
    }
}
