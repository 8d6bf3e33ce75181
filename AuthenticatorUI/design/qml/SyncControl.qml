import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The sync button of a browser's toolbar: the status symbol in its colour, turning while a sync
// runs (unless motion is reduced); always pressable.
ToolButton {
    id: control

    property int status: BrowseValues.Offline
    readonly property var shown: BrowseValues.syncPresentation(status)

    implicitWidth: 36
    implicitHeight: 34
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.text: "Sync Now"
    Accessible.name: "Sync Now"
    // Qt Quick has no value for a button: the status text leads the description instead.
    Accessible.description: shown.text + ". Refresh items from iCloud Keychain"
    Accessible.role: Accessible.Button

    contentItem: Item {
        Symbol {
            id: glyph
            anchors.centerIn: parent
            name: control.shown.controlSymbol
            color: DesignSystem.token(control.shown.controlColor)
            size: 18
            RotationAnimation on rotation {
                running: control.status === BrowseValues.Syncing && !DesignSystem.reduceMotion
                from: 0; to: 360; duration: 1000; loops: Animation.Infinite
            }
        }
    }
    background: Item {
        GlassControl {
            anchors.fill: parent
            active: control.hovered || control.status === BrowseValues.Syncing || control.status === BrowseValues.Error
        }
        FocusRing { target: parent; shown: control.visualFocus }
    }
}
