import QtQuick
import Kestrow.Design
import Kestrow.Clipboard

// The clipboard import window around the panel; its texts and rules live in the model (`panel`).
AppWindow {
    id: window
    objectName: "clipboardImportWindow"

    required property ClipboardSecretImportViewModel panel

    title: "Store Clipboard in Kestrow"
    width: 620
    height: 620
    minimumWidth: 620
    minimumHeight: 620
    color: DesignSystem.colors.background
    font: DesignSystem.fonts.body

    ClipboardSecretImportPanel {
        anchors.fill: parent
        model: window.panel
    }
}
