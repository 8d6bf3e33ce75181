import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Transfer

// The import sheet's content over a TransferImportViewModel: the password of a sealed file,
// then the preview with the keep-or-overwrite choice, then what was imported.
Rectangle {
    id: root

    required property TransferImportViewModel model

    signal closeRequested()

    implicitWidth: 520
    implicitHeight: 520
    color: DesignSystem.colors.background
    // Shown inside a sheet's rounded frame: the view's corners follow the frame's.
    radius: DesignSystem.radius.lg

    readonly property string phase: model.phase
    readonly property bool previewing: phase === "preview" || (phase === "failed" && model.totalItems > 0)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.xl
        spacing: DesignSystem.spacing.lg

        ColumnLayout {
            spacing: DesignSystem.spacing.xs
            Text {
                text: "Import"
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "importFileName"
                visible: root.model.fileName.length > 0
                text: root.model.fileName
                elide: Text.ElideMiddle
                Layout.fillWidth: true
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
        }

        FormCard {
            title: "Password"
            visible: root.phase === "needsPassword" || root.phase === "working"
            enabled: root.phase === "needsPassword"
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.model.message
                font: DesignSystem.fonts.caption
                color: root.model.message.indexOf("Failed") === 0 ? DesignSystem.colors.danger
                                                                   : DesignSystem.colors.textSecondary
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.sm
                InputField {
                    objectName: "importPassword"
                    placeholderText: "Password"
                    echoMode: TextInput.Password
                    text: root.model.password
                    focus: true
                    onTextEdited: root.model.password = text
                    onAccepted: root.model.unlock()
                }
                AppButton {
                    objectName: "importUnlock"
                    text: "Unlock"
                    enabled: root.model.password.length > 0
                    onClicked: root.model.unlock()
                }
                AppBusyIndicator { visible: root.phase === "working"; running: visible; implicitWidth: 22; implicitHeight: 22 }
            }
        }

        FormCard {
            objectName: "importPreview"
            title: root.model.contentTitle
            visible: root.previewing
            enabled: root.phase === "preview"
            Text {
                objectName: "importSummary"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.model.previewSummary
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                Accessible.name: text
            }
            ButtonGroup { id: policy }
            AppRadioButton {
                objectName: "importKeep"
                ButtonGroup.group: policy
                text: "Keep items already in Kestrow"
                checked: !root.model.overwriteExisting
                onToggled: if (checked) root.model.overwriteExisting = false
            }
            AppRadioButton {
                objectName: "importOverwrite"
                ButtonGroup.group: policy
                text: "Overwrite them with the file's copies"
                checked: root.model.overwriteExisting
                onToggled: if (checked) root.model.overwriteExisting = true
            }
            AppCheckBox {
                objectName: "importKeepAccess"
                text: "Keep the file's access settings"
                checked: root.model.keepFileAccess
                onToggled: root.model.keepFileAccess = checked
                Accessible.name: text
                palette.windowText: DesignSystem.colors.textPrimary
                palette.base: DesignSystem.colors.surface
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Otherwise imported items come in with command-line access off, and SSH keys ask for approval every time, on every host."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: root.phase === "done" || root.phase === "failed"
            spacing: DesignSystem.spacing.sm
            Symbol {
                name: root.phase === "done" ? "checkmark" : "exclamationmark.triangle"
                color: root.phase === "done" ? DesignSystem.colors.success : DesignSystem.colors.danger
                size: 16
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                objectName: "importStatus"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.model.message
                font: DesignSystem.fonts.bodyMedium
                color: root.phase === "failed" ? DesignSystem.colors.danger : DesignSystem.colors.textPrimary
                Accessible.name: text
            }
        }
        Repeater {
            model: root.model.problems
            Text {
                required property string modelData
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "\u2022 " + modelData
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: "importClose"
                text: root.phase === "done" ? "Done" : "Cancel"
                enabled: root.phase !== "working"
                onClicked: { root.model.close(); root.closeRequested() }
            }
            AppButton {
                objectName: "importSubmit"
                kind: "primary"
                text: "Import"
                visible: root.previewing
                enabled: root.phase === "preview" && root.model.totalItems > 0
                onClicked: root.model.importNow()
            }
        }
    }
}
