import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Shell

// The first-run sheet over the main window: one row per step, its state, its text and its
// action. Rules and texts live in the view model (`setup`).
Popup {
    id: sheet
    objectName: "firstRunSetupSheet"

    required property var setup

    visible: setup.shown
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: 720
    padding: 24
    background: Rectangle {
        color: Theme.background
        radius: Theme.rowRadius
        border.color: Theme.selection
    }

    contentItem: ColumnLayout {
        objectName: "firstRunSetupContent"
        spacing: 12

        Label {
            objectName: "firstRunSetupTitle"
            text: sheet.setup.title
            font.pixelSize: Theme.displaySize
            font.bold: true
            color: Theme.textPrimary
        }
        Label {
            objectName: "firstRunSetupSummary"
            text: sheet.setup.summary
            visible: text.length > 0
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.bodySize
            color: Theme.textSecondary
            Layout.fillWidth: true
        }

        Repeater {
            model: sheet.setup.steps
            delegate: RowLayout {
                required property var modelData
                objectName: "step-" + modelData.key
                spacing: 12
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        objectName: "stepTitle-" + modelData.key
                        text: modelData.title
                        font.pixelSize: Theme.bodySize
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Label {
                        objectName: "stepMessage-" + modelData.key
                        text: modelData.message
                        wrapMode: Text.WordWrap
                        font.pixelSize: Theme.bodySize
                        color: Theme.textSecondary
                        Layout.fillWidth: true
                    }
                }
                Label {
                    objectName: "stepState-" + modelData.key
                    text: modelData.stateTitle
                    font.pixelSize: Theme.bodySize
                    color: Theme.textSecondary
                }
                Button {
                    objectName: "stepAction-" + modelData.key
                    text: modelData.actionTitle
                    enabled: !sheet.setup.busy
                    onClicked: sheet.setup.run(modelData.key)
                }
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "firstRunSetupClose"
                text: "Not Now"
                enabled: !sheet.setup.busy
                onClicked: sheet.setup.close()
            }
            Button {
                objectName: "firstRunSetupFinish"
                text: "Done"
                enabled: !sheet.setup.busy
                onClicked: sheet.setup.finish()
            }
        }
    }
}
