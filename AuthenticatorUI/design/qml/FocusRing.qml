import QtQuick
import Kestrow.Design

// The keyboard focus mark of a control: an accent outline just outside its shape.
Rectangle {
    property Item target: parent
    property bool shown: false
    property real cornerRadius: DesignSystem.radius.md

    objectName: "focusRing"
    anchors.fill: target
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: DesignSystem.colors.accent
    visible: shown
    Accessible.ignored: true
}
