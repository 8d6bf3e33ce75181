import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A small symbol button beside a value (copy, reveal); glass shows under the pointer.
AppToolButton {
    property string accessibleLabel
    property string accessibleHint

    implicitWidth: 28
    implicitHeight: 28
    Accessible.name: accessibleLabel
    Accessible.description: accessibleHint
    scale: hovered && enabled ? 1.01 : 1.0
}
