import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Approvals

// An SSH agent prompt; `viewModel` holds the texts and the answer-once rule.
Pane {
    id: prompt
    objectName: "sshAgentPrompt"

    required property SSHAgentPromptViewModel viewModel

    width: 440
    height: content.implicitHeight + 2 * DesignSystem.spacing.xl
    padding: 0
    font: DesignSystem.fonts.body
    background: Rectangle { color: DesignSystem.colors.background }

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: DesignSystem.spacing.xl }
        spacing: DesignSystem.spacing.md

        RowLayout {
            spacing: DesignSystem.spacing.md
            Layout.fillWidth: true
            VaultItemIconTile { symbol: "key"; tone: DesignSystem.colors.sshKey; size: 40; Layout.alignment: Qt.AlignTop }
            Label {
                objectName: "sshAgentPromptMessage"
                Layout.fillWidth: true
                text: prompt.viewModel.messageText
                font: DesignSystem.fonts.bodySemibold
                color: DesignSystem.colors.textPrimary
                wrapMode: Text.WordWrap
            }
        }
        Label {
            objectName: "sshAgentPromptInformative"
            Layout.fillWidth: true
            text: prompt.viewModel.informativeText
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textSecondary
            wrapMode: Text.WordWrap
        }
        InputField {
            id: field
            objectName: "sshAgentPromptField"
            Layout.fillWidth: false
            Layout.preferredWidth: 320
            visible: prompt.viewModel.hasSecureField
            placeholderText: prompt.viewModel.placeholder
            echoMode: TextInput.Password
            focus: true
            onAccepted: acceptButton.clicked()
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: "sshAgentPromptRejectButton"
                text: prompt.viewModel.rejectButton
                enabled: !prompt.viewModel.isAnswered
                onClicked: prompt.viewModel.reject()
            }
            AppButton {
                id: acceptButton
                objectName: "sshAgentPromptAcceptButton"
                kind: "primary"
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
        // Qt 6.4's linter does not know the StandardKey enumeration.
        sequence: StandardKey.Cancel // qmllint disable unqualified
        onActivated: prompt.viewModel.reject()
    }
}
