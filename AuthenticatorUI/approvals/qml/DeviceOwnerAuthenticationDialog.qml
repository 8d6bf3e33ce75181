import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Kestrow.Design
import Kestrow.Approvals

// The device-owner prompt; `viewModel` holds the rules and texts.
Window {
    id: dialog
    objectName: "deviceOwnerAuthenticationDialog"

    required property DeviceOwnerAuthenticationViewModel viewModel

    title: viewModel.title
    width: 420
    height: content.implicitHeight + 2 * DesignSystem.spacing.xl
    minimumWidth: 360
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    color: DesignSystem.colors.background

    onClosing: viewModel.cancel()

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: DesignSystem.spacing.xl }
        spacing: DesignSystem.spacing.md

        RowLayout {
            spacing: DesignSystem.spacing.md
            Layout.fillWidth: true
            VaultItemIconTile { symbol: "lock.shield"; size: 40; Layout.alignment: Qt.AlignTop }
            Label {
                objectName: "authenticationReason"
                Layout.fillWidth: true
                text: dialog.viewModel.reason
                font: DesignSystem.fonts.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: DesignSystem.colors.textPrimary
                wrapMode: Text.WordWrap
            }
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
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textSecondary
            wrapMode: Text.WordWrap
        }
        Label {
            id: fieldLabel
            objectName: "authenticationFieldLabel"
            Layout.fillWidth: true
            text: dialog.viewModel.fieldLabel
            visible: !dialog.viewModel.isUnavailable && text.length > 0
            font: DesignSystem.fonts.bodyMedium
            color: DesignSystem.colors.textPrimary
        }
        InputField {
            id: answer
            objectName: "authenticationAnswerField"
            echoMode: dialog.viewModel.echo ? TextInput.Normal : TextInput.Password
            enabled: dialog.viewModel.canSubmit
            visible: !dialog.viewModel.isUnavailable
            focus: true
            label: fieldLabel.text.length > 0 ? fieldLabel.text : qsTr("Password")
            onEnabledChanged: if (enabled) { clear(); forceActiveFocus() }
            onAccepted: submitButton.clicked()
        }
        Label {
            objectName: "authenticationMessage"
            Layout.fillWidth: true
            text: dialog.viewModel.message
            color: dialog.viewModel.isMessageError ? DesignSystem.colors.danger : DesignSystem.colors.textSecondary
            font: DesignSystem.fonts.caption
            visible: text.length > 0
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: "authenticationCancelButton"
                text: dialog.viewModel.dismissTitle
                onClicked: dialog.viewModel.cancel()
            }
            AppButton {
                id: submitButton
                objectName: "authenticationSubmitButton"
                kind: "primary"
                text: qsTr("Confirm")
                visible: !dialog.viewModel.isUnavailable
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
        // Qt 6.4's linter does not know the StandardKey enumeration.
        sequence: StandardKey.Cancel // qmllint disable unqualified
        onActivated: dialog.viewModel.cancel()
    }
}
