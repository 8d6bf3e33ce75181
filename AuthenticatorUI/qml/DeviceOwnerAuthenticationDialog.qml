import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The device-owner prompt; `viewModel` holds the rules and texts.
Window {
    id: dialog
    objectName: "deviceOwnerAuthenticationDialog"
    required property var viewModel
    title: viewModel.title
    width: 420
    height: content.implicitHeight + 40
    minimumWidth: 360
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal

    onClosing: viewModel.cancel()

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 12

        Label {
            objectName: "authenticationReason"
            Layout.fillWidth: true
            text: dialog.viewModel.reason
            font.bold: true
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "authenticationInstruction"
            Layout.fillWidth: true
            text: dialog.viewModel.instruction
            textFormat: Text.PlainText
            visible: text.length > 0
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "authenticationPrompt"
            Layout.fillWidth: true
            text: dialog.viewModel.promptText
            visible: text.length > 0
            wrapMode: Text.WordWrap
        }
        TextField {
            id: answer
            objectName: "authenticationAnswerField"
            Layout.fillWidth: true
            echoMode: dialog.viewModel.echo ? TextInput.Normal : TextInput.Password
            enabled: dialog.viewModel.canSubmit
            focus: true
            onEnabledChanged: if (enabled) { clear(); forceActiveFocus() }
            onAccepted: submitButton.clicked()
        }
        Label {
            objectName: "authenticationMessage"
            Layout.fillWidth: true
            text: dialog.viewModel.message
            color: dialog.viewModel.isMessageError ? "#B91C1C" : palette.windowText
            visible: text.length > 0
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "authenticationCancelButton"
                text: qsTr("Cancel")
                onClicked: dialog.viewModel.cancel()
            }
            Button {
                id: submitButton
                objectName: "authenticationSubmitButton"
                text: qsTr("Confirm")
                enabled: dialog.viewModel.canSubmit
                onClicked: {
                    const typed = answer.text
                    answer.clear()
                    dialog.viewModel.submit(typed)
                }
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: dialog.viewModel.cancel()
    }
}
