import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Transfer

// The export sheet's content over a TransferExportViewModel: what to export, the password that
// seals it, where it goes, and the questions the model asks before it writes.
Rectangle {
    id: root

    required property TransferExportViewModel model
    property string folder: ""

    signal closeRequested()

    implicitWidth: 520
    implicitHeight: 620
    color: DesignSystem.colors.background
    // Shown inside a sheet's rounded frame: the view's corners follow the frame's.
    radius: DesignSystem.radius.lg

    readonly property bool asking: model.phase === "confirmPlain" || model.phase === "confirmOmissions"
    readonly property bool working: model.phase === "working" || model.phase === "approvingPlain"
    // A plain export the device owner did not approve: told in place, the form stays editable.
    readonly property bool refused: model.phase === "editing" && model.message.length > 0

    function defaultPath() {
        return (root.folder.length > 0 ? root.folder + "/" : "") + root.model.suggestedFileName
    }

    Component.onDestruction: root.model.clear()

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        currentFile: "file://" + root.defaultPath()
        onAccepted: pathField.text = String(selectedFile).replace(/^file:\/\//, "")
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.xl
        spacing: DesignSystem.spacing.lg

        Text {
            text: "Export"
            font: DesignSystem.fonts.title
            color: DesignSystem.colors.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        FormCard {
            title: "Contents"
            enabled: !root.working && !root.asking
            AppPicker {
                id: scopeBox
                objectName: "exportScope"
                Layout.fillWidth: true
                model: root.model.scopeOptions
                current: root.model.scope
                onChosen: (index) => root.model.scope = index
                Accessible.name: "Contents"
            }
        }

        FormCard {
            title: "Protection"
            enabled: !root.working && !root.asking
            AppCheckBox {
                id: encryptBox
                objectName: "exportEncrypt"
                text: "Encrypt with a password"
                checked: root.model.encrypt
                onToggled: root.model.encrypt = checked
                Accessible.name: text
                palette.windowText: DesignSystem.colors.textPrimary
                palette.base: DesignSystem.colors.surface
                palette.text: DesignSystem.colors.textPrimary
            }
            InputField {
                objectName: "exportPassword"
                visible: root.model.encrypt
                placeholderText: "Password"
                echoMode: TextInput.Password
                text: root.model.password
                onTextEdited: root.model.password = text
            }
            InputField {
                objectName: "exportConfirmation"
                visible: root.model.encrypt
                placeholderText: "Repeat password"
                echoMode: TextInput.Password
                text: root.model.confirmation
                onTextEdited: root.model.confirmation = text
            }
            Text {
                objectName: "exportValidation"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.model.validationMessage
                font: DesignSystem.fonts.caption
                color: root.model.encrypt ? DesignSystem.colors.textSecondary : DesignSystem.colors.danger
                Accessible.name: text
            }
        }

        FormRow {
            label: "Save to"
            enabled: !root.working && !root.asking
            RowLayout {
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.sm
                InputField {
                    id: pathField
                    objectName: "exportPath"
                    placeholderText: "File"
                    text: root.defaultPath()
                    // A long path shows from its start, as a path reads, not scrolled to its end.
                    onTextChanged: if (!activeFocus) cursorPosition = 0
                    Component.onCompleted: cursorPosition = 0
                }
                AppButton {
                    objectName: "exportBrowse"
                    text: "Choose\u2026"
                    onClicked: saveDialog.open()
                }
            }
        }

        // The model's question, in place of the action buttons until it is answered.
        GlassSurface {
            objectName: "exportQuestion"
            Layout.fillWidth: true
            visible: root.asking
            implicitHeight: question.implicitHeight + 2 * DesignSystem.spacing.lg
            ColumnLayout {
                id: question
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: DesignSystem.spacing.lg }
                spacing: DesignSystem.spacing.sm
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: root.model.message
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    Accessible.name: text
                }
                Repeater {
                    model: root.model.phase === "confirmOmissions" ? root.model.omittedNames : []
                    Text {
                        required property string modelData
                        text: "\u2022 " + modelData
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: DesignSystem.spacing.sm
                    AppButton { objectName: "exportQuestionCancel"; text: "Cancel"; onClicked: root.model.cancel() }
                    AppButton {
                        objectName: "exportQuestionConfirm"
                        kind: "destructive"
                        text: root.model.phase === "confirmPlain" ? "Export Without Password" : "Export the Rest"
                        onClicked: root.model.confirm()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: root.working || root.refused || root.model.phase === "done" || root.model.phase === "failed"
            spacing: DesignSystem.spacing.sm
            AppBusyIndicator { visible: root.working; running: visible; implicitWidth: 22; implicitHeight: 22 }
            Symbol {
                visible: !root.working
                name: root.model.phase === "done" ? "checkmark" : "exclamationmark.triangle"
                color: root.model.phase === "done" ? DesignSystem.colors.success : DesignSystem.colors.danger
                size: 16
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                objectName: "exportStatus"
                Layout.fillWidth: true
                wrapMode: Text.WrapAnywhere
                text: root.model.message
                font: DesignSystem.fonts.caption
                color: root.model.phase === "failed" || root.refused ? DesignSystem.colors.danger : DesignSystem.colors.textSecondary
                Accessible.name: text
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: "exportClose"
                text: root.model.phase === "done" ? "Done" : "Cancel"
                enabled: !root.working
                onClicked: { root.model.clear(); root.closeRequested() }
            }
            AppButton {
                objectName: "exportSubmit"
                kind: "primary"
                text: "Export"
                enabled: root.model.canExport && !root.asking && pathField.text.length > 0
                onClicked: root.model.exportTo(pathField.text)
            }
        }
    }
}
