import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A guide button: the design system's button that shows a spinner in place of its label while
// its work runs, keeping its width so the row does not jump.
AppButton {
    id: control

    property bool busy: false

    Accessible.name: text
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: DesignSystem.spacing.xs + 2
            opacity: control.busy ? 0 : (control.enabled ? 1.0 : 0.55)
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: control.symbol
                color: control.inkColor
                size: 14
                visible: control.symbol.length > 0
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.inkColor
            }
        }
        AppBusyIndicator {
            anchors.centerIn: parent
            width: 18
            height: 18
            running: control.busy
            visible: control.busy
        }
    }
}
