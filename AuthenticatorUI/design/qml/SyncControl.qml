import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The sync button of a browser's toolbar: the status symbol in its colour, turning while a sync
// runs (unless motion is reduced); always pressable.
AppToolButton {
    id: control

    property int status: BrowseValues.Offline
    readonly property var shown: BrowseValues.syncPresentation(status)

    implicitWidth: 36
    implicitHeight: 34
    glass: "always"
    emphasized: status === BrowseValues.Syncing || status === BrowseValues.Error
    symbol: shown.controlSymbol
    ink: DesignSystem.token(shown.controlColor)
    symbolSize: 18
    ToolTip.visible: hovered
    ToolTip.text: "Sync Now"
    Accessible.name: "Sync Now"
    // Qt Quick has no value for a button: the status text leads the description instead.
    Accessible.description: shown.text + ". Refresh items from the keychain"
    Accessible.role: Accessible.Button

    RotationAnimation {
        target: control.glyph
        property: "rotation"
        running: control.status === BrowseValues.Syncing && !DesignSystem.reduceMotion
        from: 0; to: 360; duration: 1000; loops: Animation.Infinite
        onRunningChanged: if (!running) control.glyph.rotation = 0
    }
}
