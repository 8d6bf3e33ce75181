import QtQuick
import QtQuick.Controls
import Kestrow.Design

// What the main window shows, made once its first frame is out: the body's menu bar on top and
// the body under it, in the design's body font, which the plain controls inside take.
Page {
    id: root
    objectName: "mainWindowContent"

    required property var shell
    readonly property MenuBar menuBar: body.menuBar

    anchors.fill: parent
    font: DesignSystem.fonts.body
    header: body.menuBar
    // The window's own background shows through.
    background: null

    // The tool tip the controls share is a popup, which takes no font from the window: the body
    // font, as in every other window.
    Binding {
        target: root.ToolTip.toolTip
        property: "font"
        value: DesignSystem.fonts.body
    }

    MainWindowBody {
        id: body
        anchors.fill: parent
        shell: root.shell
    }
}
