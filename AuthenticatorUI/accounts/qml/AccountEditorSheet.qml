import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The account editor sheet: Cancel and Save above five cards of fields. The editor model holds
// every rule and text; while the app is locked the sheet shows none of its fields.
AppSheet {
    id: sheet

    // An EditAccountViewModel, or null while closed.
    required property var editor

    objectName: "accountEditorSheet"
    width: 720
    height: Math.min(720, roomHeight)
    visible: true
    onClosed: if (sheet.editor) sheet.editor.cancel()

    component SettingSwitch: AppSwitch {
        id: control
        font: DesignSystem.fonts.body
        Accessible.name: text
        contentItem: Text {
            leftPadding: control.indicator.width + control.spacing
            text: control.text
            font: control.font
            color: DesignSystem.colors.textPrimary
            verticalAlignment: Text.AlignVCenter
        }
    }
    component Note: Text {
        Layout.fillWidth: true
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
        wrapMode: Text.WordWrap
    }

    contentItem: ColumnLayout {
        spacing: DesignSystem.spacing.md

        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.md
            AppButton {
                objectName: "accountEditorCancel"
                text: "Cancel"
                onClicked: sheet.editor.cancel()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: sheet.editor.title
                    font: DesignSystem.fonts.title
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: sheet.editor.subtitle
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
            AppButton {
                objectName: "accountEditorSave"
                kind: "primary"
                text: "Save"
                enabled: sheet.editor.canSave && sheet.editor.periodError.length === 0 && !sheet.editor.locked
                onClicked: sheet.editor.save()
            }
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !sheet.editor.locked
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: DesignSystem.spacing.xl

                FormCard {
                    title: "Account Details"
                    FormRow {
                        label: "Issuer"
                        InputField {
                            objectName: "editIssuer"
                            focus: true
                            placeholderText: "e.g. Google"
                            text: sheet.editor.issuer
                            onTextEdited: sheet.editor.issuer = text
                        }
                    }
                    FormRow {
                        label: "Label"
                        InputField {
                            objectName: "editLabel"
                            placeholderText: "e.g. jane@example.com"
                            text: sheet.editor.label
                            onTextEdited: sheet.editor.label = text
                        }
                    }
                }
                FormCard {
                    title: "Metadata"
                    FormRow {
                        label: "Folder"
                        InputField {
                            objectName: "editFolder"
                            placeholderText: "e.g. Team/API"
                            text: sheet.editor.folderPath
                            onTextEdited: sheet.editor.folderPath = text
                        }
                    }
                    FormRow {
                        label: "Icon"
                        InputField {
                            objectName: "editIcon"
                            placeholderText: "e.g. example.com"
                            text: sheet.editor.icon
                            onTextEdited: sheet.editor.icon = text
                        }
                    }
                    FormRow {
                        label: "Hosts"
                        InputField {
                            id: hostsField
                            objectName: "editHosts"
                            placeholderText: "e.g. example.com, example.org"
                            text: sheet.editor.hostsText
                            onTextEdited: sheet.editor.hostsText = text
                            ToolTip.visible: hovered
                            ToolTip.text: "Comma-separated list of associated domains"
                            Accessible.description: "Comma-separated list of associated domains"
                        }
                    }
                    Note { text: "Icon and hosts help identify the account" }
                }
                FormCard {
                    title: "OTP Configuration"
                    FormRow {
                        label: "Secret Key (Base32)"
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: DesignSystem.spacing.xs
                            InputField {
                                objectName: "editSecret"
                                placeholderText: "Base32 key"
                                font: DesignSystem.fonts.mono
                                echoMode: sheet.editor.secretRevealed ? TextInput.Normal : TextInput.Password
                                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                text: sheet.editor.secretText
                                onTextEdited: sheet.editor.secretText = text
                            }
                            ValueActionIconButton {
                                objectName: "editSecretReveal"
                                symbol: sheet.editor.secretRevealed ? "eye.slash" : "eye"
                                accessibleLabel: sheet.editor.secretRevealed ? "Hide key" : "Show key"
                                enabled: sheet.editor.canReveal
                                onClicked: sheet.editor.secretRevealed = !sheet.editor.secretRevealed
                            }
                        }
                    }
                    FormRow {
                        label: "Period (seconds)"
                        InputField {
                            objectName: "editPeriod"
                            placeholderText: "30"
                            inputMethodHints: Qt.ImhDigitsOnly
                            text: sheet.editor.period
                            onTextEdited: sheet.editor.period = text
                            Accessible.description: sheet.editor.periodError
                        }
                        // Beside its field, not in an alert.
                        Text {
                            objectName: "editPeriodError"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: sheet.editor.periodError
                            wrapMode: Text.WordWrap
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.danger
                        }
                    }
                }
                // No paired watch on this desktop: the stored "exclude from watch" flag is kept as it
                // is and not offered.
                FormCard {
                    title: "CLI Access"
                    SettingSwitch {
                        objectName: "editCliAccess"
                        text: "Allow CLI Access"
                        checked: sheet.editor.cliEnabled
                        onToggled: sheet.editor.cliEnabled = checked
                    }
                }
            }
        }
        Item {
            Layout.fillHeight: true
            visible: sheet.editor.locked
        }
    }

    AppDialog {
        objectName: "accountEditorError"
        // A fixed width lets the wrapped message take its height without asking the dialog back.
        width: 380
        visible: sheet.editor.showError
        title: sheet.editor.errorTitle
        Label {
            width: parent ? parent.width : 0
            text: sheet.editor.errorMessage
            wrapMode: Text.WordWrap
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            background: null
            // Qt 6.4's linter does not know DialogButtonBox's button roles, which Qt Quick does.
            AppButton { objectName: "accountEditorErrorOk"; text: "OK"; kind: "primary"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole } // qmllint disable type
        }
        onRejected: sheet.editor.dismissError()
        onClosed: sheet.editor.dismissError()
    }
}
