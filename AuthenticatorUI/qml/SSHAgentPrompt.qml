import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An SSH agent prompt; `viewModel` holds the texts and the answer-once rule.
Pane {
    id: prompt
    objectName: "sshAgentPrompt"
    required property var viewModel
    width: 440
    height: content.implicitHeight + 40

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 12

        Label {
            objectName: "sshAgentPromptMessage"
            Layout.fillWidth: true
            text: prompt.viewModel.messageText
            font.bold: true
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "sshAgentPromptInformative"
            Layout.fillWidth: true
            text: prompt.viewModel.informativeText
            wrapMode: Text.WordWrap
        }
        TextField {
            id: field
            objectName: "sshAgentPromptField"
            Layout.preferredWidth: 320
            visible: prompt.viewModel.hasSecureField
            placeholderText: prompt.viewModel.placeholder
            echoMode: TextInput.Password
            focus: true
            onAccepted: acceptButton.clicked()
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "sshAgentPromptRejectButton"
                text: prompt.viewModel.rejectButton
                enabled: !prompt.viewModel.isAnswered
                onClicked: prompt.viewModel.reject()
            }
            Button {
                id: acceptButton
                objectName: "sshAgentPromptAcceptButton"
                text: prompt.viewModel.acceptButton
                enabled: !prompt.viewModel.isAnswered
                onClicked: {
                    const typed = field.text
                    field.clear()
                    prompt.viewModel.accept(typed)
                }
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: prompt.viewModel.reject()
    }
}
