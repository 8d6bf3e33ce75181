import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Shell

// The clipboard import window. Its texts and rules live in the view model (`panel`).
ApplicationWindow {
    id: window
    objectName: "clipboardImportWindow"
    title: panel.title
    width: 620
    height: 620
    minimumWidth: 620
    minimumHeight: 620
    color: Theme.background

    required property var panel

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 12

        Label {
            objectName: "clipboardImportTitle"
            text: window.panel.title
            font.pixelSize: Theme.displaySize
            font.bold: true
            color: Theme.textPrimary
        }
        Label {
            objectName: "clipboardImportSummary"
            text: window.panel.summary
            font.pixelSize: Theme.bodySize
            color: Theme.textPrimary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "clipboardImportPlaceholder"
            text: window.panel.placeholder
            font.pixelSize: Theme.bodySize
            color: Theme.textSecondary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
        Button {
            objectName: "clipboardImportCancel"
            text: "Cancel"
            Layout.alignment: Qt.AlignRight
            onClicked: window.panel.cancel()
        }
    }
}
