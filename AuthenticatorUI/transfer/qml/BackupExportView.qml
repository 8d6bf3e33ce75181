import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Transfer

// The backup export sheet over an ExportViewModel: bytes already made by the caller, saved to a
// file or shared, sealed under a password first when asked. The model holds every rule and text;
// this file lays them out and opens the save panel when the model's bytes are ready.
Rectangle {
    id: root

    required property ExportViewModel model

    implicitWidth: 400
    implicitHeight: column.implicitHeight + 2 * 24
    color: DesignSystem.colors.background
    // Shown inside a sheet's rounded frame: the view's corners follow the frame's.
    radius: DesignSystem.radius.lg

    readonly property bool asking: model.phase === "confirmPlain"
    readonly property bool approving: model.phase === "approvingPlain"
    readonly property bool working: model.phase === "working" || approving

    FileDialog {
        id: saveDialog
        objectName: "backupExportSaveDialog"
        fileMode: FileDialog.SaveFile
        title: "Choose a location to save your backup"
        currentFile: root.model.proposedFileUrl
        nameFilters: root.model.fileName.endsWith(".kestrow") ? ["Kestrow backups (*.kestrow)", "All files (*)"]
                                                              : ["JSON files (*.json)"]
        onAccepted: root.model.saveTo(String(selectedFile))
        onRejected: root.model.saveCancelled()
    }

    Connections {
        target: root.model
        function onPhaseChanged() {
            if (root.model.phase === "choosingFile" && !saveDialog.visible)
                saveDialog.open()
        }
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
        spacing: DesignSystem.spacing.lg

        VaultItemIconTile {
            Layout.alignment: Qt.AlignHCenter
            symbol: "square.and.arrow.up.fill"
            tone: DesignSystem.colors.accent
            size: 64
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Export Ready"
            font: DesignSystem.fonts.title
            color: DesignSystem.colors.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "backupExportSubtitle"
            Layout.alignment: Qt.AlignHCenter
            text: root.model.subtitle
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            Accessible.name: text
        }

        GlassSurface {
            Layout.fillWidth: true
            implicitHeight: encryption.implicitHeight + 2 * 16
            enabled: !root.working && !root.asking
            ColumnLayout {
                id: encryption
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: DesignSystem.spacing.md

                RowLayout {
                    objectName: "backupExportRequired"
                    visible: root.model.requiresEncryption
                    spacing: DesignSystem.spacing.sm
                    Symbol { name: "lock.fill"; color: DesignSystem.colors.textPrimary; size: 14; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
                    Text {
                        text: "Password required"
                        font: DesignSystem.fonts.bodyMedium
                        color: DesignSystem.colors.textPrimary
                        Accessible.name: text
                    }
                }
                AppSwitch {
                    id: encryptSwitch
                    objectName: "backupExportEncrypt"
                    visible: !root.model.requiresEncryption
                    Layout.fillWidth: true
                    text: "Encrypt with password"
                    checked: root.model.encryptExport
                    onToggled: {
                        root.model.encryptExport = checked
                        checked = Qt.binding(() => root.model.encryptExport)
                    }
                    font: DesignSystem.fonts.bodyMedium
                    palette.highlight: DesignSystem.colors.accent
                    palette.windowText: DesignSystem.colors.textPrimary
                    palette.text: DesignSystem.colors.textPrimary
                    Accessible.name: text
                    Accessible.description: checked ? "On" : "Off"
                    contentItem: RowLayout {
                        spacing: DesignSystem.spacing.sm
                        Item { implicitWidth: encryptSwitch.indicator.width }
                        Symbol { name: "lock.fill"; color: DesignSystem.colors.textPrimary; size: 14; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
                        Text {
                            Layout.fillWidth: true
                            text: encryptSwitch.text
                            font: encryptSwitch.font
                            color: DesignSystem.colors.textPrimary
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
                InputField {
                    objectName: "backupExportPassword"
                    Layout.fillWidth: true
                    visible: root.model.encryptionInEffect
                    placeholderText: "Password"
                    echoMode: TextInput.Password
                    text: root.model.exportPassword
                    onTextEdited: root.model.exportPassword = text
                    Accessible.name: "Password"
                }
                InputField {
                    objectName: "backupExportConfirm"
                    Layout.fillWidth: true
                    visible: root.model.encryptionInEffect
                    placeholderText: "Confirm Password"
                    echoMode: TextInput.Password
                    text: root.model.exportPasswordConfirm
                    onTextEdited: root.model.exportPasswordConfirm = text
                    Accessible.name: "Confirm Password"
                }
                Text {
                    objectName: "backupExportProblem"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    wrapMode: Text.WordWrap
                    text: root.model.passwordProblem
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.danger
                    Accessible.name: text
                }
                Text {
                    objectName: "backupExportEncryptionError"
                    Layout.fillWidth: true
                    visible: root.model.encryptionInEffect && text.length > 0
                    wrapMode: Text.WordWrap
                    text: root.model.encryptionError
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.danger
                    Accessible.name: text
                }
            }
        }

        // The question before a file goes out unsealed, in place of the buttons until answered.
        GlassSurface {
            objectName: "backupExportQuestion"
            Layout.fillWidth: true
            visible: root.asking
            implicitHeight: questionColumn.implicitHeight + 2 * 16
            ColumnLayout {
                id: questionColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: DesignSystem.spacing.sm
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: root.model.question
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    Accessible.name: text
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: DesignSystem.spacing.sm
                    AppButton {
                        objectName: "backupExportQuestionCancel"
                        text: "Cancel"
                        onClicked: root.model.cancelQuestion()
                    }
                    AppButton {
                        objectName: "backupExportQuestionConfirm"
                        kind: "destructive"
                        text: "Export Without Password"
                        onClicked: root.model.confirm()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: root.working
            spacing: DesignSystem.spacing.sm
            AppBusyIndicator { running: root.working; implicitWidth: 20; implicitHeight: 20 }
            Text {
                text: root.approving ? "Waiting for approval\u2026" : "Encrypting\u2026"
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
        }
        Text {
            objectName: "backupExportSaveError"
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.WrapAnywhere
            text: root.model.saveError
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.danger
            Accessible.name: text
        }
        Text {
            objectName: "backupExportShareMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.WrapAnywhere
            text: root.model.shareMessage
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            Accessible.name: text
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: !root.asking
            spacing: DesignSystem.spacing.md
            AppButton {
                objectName: "backupExportSave"
                Layout.fillWidth: true
                kind: "primary"
                symbol: "doc.text"
                text: "Save to File"
                enabled: root.model.canExport
                onClicked: root.model.saveToFile()
            }
            AppButton {
                objectName: "backupExportShare"
                Layout.fillWidth: true
                visible: root.model.allowsSharing
                symbol: "square.and.arrow.up.fill"
                text: "Share"
                enabled: root.model.canExport
                onClicked: root.model.shareExport()
            }
            AppButton {
                objectName: "backupExportCancel"
                Layout.alignment: Qt.AlignHCenter
                text: "Cancel"
                onClicked: root.model.cancel()
            }
        }
    }
}
