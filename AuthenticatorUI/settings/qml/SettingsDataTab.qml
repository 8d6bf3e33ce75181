import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings
import Kestrow.Transfer

// The Data tab: the Import & Export section over a SettingsDataTabModel, with the file importer,
// the import and backup export sheets and the result alert it opens, then the Danger Zone with
// its two erase questions.
ScrollView {
    id: root

    required property SettingsDataTabModel dataTab

    objectName: "settingsDataScroll"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    readonly property bool busy: root.dataTab.processing

    ColumnLayout {
        width: root.availableWidth - 2 * 24
        x: 24
        spacing: 20

        Item { implicitHeight: 4 }

        SettingsSection {
            title: "Import & Export"

            SettingsRow {
                label: "2FA Accounts"
                RowLayout {
                    spacing: DesignSystem.spacing.sm
                    AppButton {
                        objectName: "settingsImportAccounts"
                        text: "Import Accounts\u2026"
                        enabled: !root.busy
                        onClicked: root.dataTab.openImportPicker("accounts")
                    }
                    AppButton {
                        objectName: "settingsExportAccounts"
                        text: "Export Accounts\u2026"
                        enabled: !root.busy
                        onClicked: root.dataTab.exportAccounts()
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            SettingsRow {
                label: "Vault Items"
                RowLayout {
                    spacing: DesignSystem.spacing.sm
                    AppButton {
                        objectName: "settingsImportVault"
                        text: "Import Vault\u2026"
                        enabled: !root.busy
                        onClicked: root.dataTab.openImportPicker("vault")
                    }
                    AppButton {
                        id: exportVault
                        objectName: "settingsExportVault"
                        text: "Export Vault\u2026"
                        symbol: "chevron.down"
                        enabled: !root.busy
                        onClicked: exportMenu.popup(exportVault, 0, exportVault.height)
                        Accessible.role: Accessible.ButtonMenu
                        AppMenu {
                            id: exportMenu
                            objectName: "settingsExportVaultMenu"
                            AppMenuItem {
                                objectName: "settingsExportVaultEntry0"
                                text: root.dataTab.exportMenuEntries[0]
                                onTriggered: root.dataTab.chooseExportMenuEntry(0)
                            }
                            AppMenuSeparator {}
                            // One entry per kind, after the divider.
                            Instantiator {
                                model: Array.from(root.dataTab.exportMenuEntries).slice(2)
                                delegate: AppMenuItem {
                                    required property string modelData
                                    required property int index
                                    objectName: "settingsExportVaultEntry" + (index + 2)
                                    text: modelData
                                    // Qt 6.4's linter cannot see the ids outside a component or delegate.
                                    onTriggered: root.dataTab.chooseExportMenuEntry(index + 2) // qmllint disable unqualified
                                }
                                onObjectAdded: (index, object) => exportMenu.insertItem(index + 2, object)
                                onObjectRemoved: (index, object) => exportMenu.removeItem(object)
                            }
                        }
                    }
                }
            }
            RowLayout {
                objectName: "settingsDataProcessing"
                visible: root.busy
                spacing: DesignSystem.spacing.sm
                AppBusyIndicator { running: root.busy; implicitWidth: 16; implicitHeight: 16 }
                Text {
                    text: "Processing..."
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    Accessible.name: text
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            // The one section header in the danger colour.
            SectionHeader {
                objectName: "settingsDangerZoneHeader"
                Layout.fillWidth: true
                title: "Danger Zone"
                color: DesignSystem.colors.danger
            }
            Rectangle {
                objectName: "settingsDangerZone"
                Layout.fillWidth: true
                implicitHeight: dangerBody.implicitHeight + 2 * 16
                radius: 16
                color: DesignSystem.alpha(DesignSystem.colors.danger, 0.08)
                border.color: DesignSystem.alpha(DesignSystem.colors.danger, 0.3)
                ColumnLayout {
                    id: dangerBody
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 10
                    Text {
                        Layout.fillWidth: true
                        text: "Erase all accounts and vault items permanently from this device. This action is irreversible."
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                        wrapMode: Text.WordWrap
                    }
                    AppButton {
                        objectName: "settingsDeleteAllData"
                        text: "Delete All Data\u2026"
                        kind: "destructive"
                        enabled: !root.busy
                        onClicked: root.dataTab.requestDeleteAllData()
                    }
                }
            }
        }

        Item { implicitHeight: 8 }
    }

    SettingsConfirmDialog {
        objectName: "settingsDeleteConfirm"
        parent: Overlay.overlay
        visible: root.dataTab.showDeleteAllDataConfirm
        title: "Delete All Data?"
        message: "This will permanently delete all your 2FA accounts and vault items (passwords, API keys, certificates, SSH keys, and secure notes). This action cannot be undone."
        confirmText: "Continue"
        onAccepted: root.dataTab.continueDeleteAllData()
        onRejected: root.dataTab.cancelDeleteAllData()
    }
    SettingsConfirmDialog {
        objectName: "settingsDeleteFinalConfirm"
        parent: Overlay.overlay
        visible: root.dataTab.showDeleteAllDataFinalConfirm
        title: "Are you absolutely sure?"
        message: "All data will be permanently erased from this device. Make sure you have a backup if needed."
        confirmText: "Delete Everything"
        onAccepted: root.dataTab.confirmDeleteAllData()
        onRejected: root.dataTab.cancelDeleteAllData()
    }

    FileDialog {
        id: importPicker
        objectName: "settingsImportPicker"
        fileMode: FileDialog.OpenFile
        title: root.dataTab.activeImportPicker === "accounts" ? "Import Accounts" : "Import Vault"
        nameFilters: ["Kestrow backups (*.kestrow *.json)", "All files (*)"]
        onAccepted: root.dataTab.importPicked(String(selectedFile))
        onRejected: root.dataTab.importPicked("")
    }
    Connections {
        target: root.dataTab
        function onShowImportPickerChanged() {
            if (root.dataTab.showImportPicker && !importPicker.visible)
                importPicker.open()
        }
    }

    Popup {
        objectName: "settingsImportSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: root.dataTab.showImportSheet
        onClosed: if (root.dataTab.showImportSheet) root.dataTab.closeImportSheet()
        ImportPreviewView {
            model: root.dataTab.importSheet
            onCloseRequested: root.dataTab.closeImportSheet()
        }
    }

    Popup {
        objectName: "settingsExportSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: root.dataTab.showExportDialog
        onClosed: if (root.dataTab.exportSheet) root.dataTab.exportSheet.cancel()
        Loader {
            active: root.dataTab.exportSheet !== null
            sourceComponent: BackupExportView { model: root.dataTab.exportSheet } // qmllint disable unqualified
        }
    }

    AppDialog {
        objectName: "settingsExportQuestion"
        parent: Overlay.overlay
        width: 380
        visible: root.dataTab.exportQuestion.length > 0
        onRejected: root.dataTab.cancelExport()
        contentItem: ColumnLayout {
            spacing: DesignSystem.spacing.sm
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.dataTab.exportQuestion
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                Accessible.name: text
            }
            Repeater {
                model: root.dataTab.omittedNames
                Text {
                    required property string modelData
                    text: "\u2022 " + modelData
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
            }
        }
        footer: DialogButtonBox {
            background: null
            AppButton {
                objectName: "settingsExportQuestionCancel"
                text: "Cancel"
                // Qt 6.4's linter does not know the button box's role enumeration.
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
            }
            AppButton {
                objectName: "settingsExportQuestionConfirm"
                text: "Export the Rest"
                kind: "destructive"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
            }
        }
        onAccepted: root.dataTab.exportTheRest()
    }

    SettingsAlertDialog {
        objectName: "settingsDataAlert"
        parent: Overlay.overlay
        visible: root.dataTab.showAlert
        title: root.dataTab.alertTitle
        message: root.dataTab.alertMessage
        onDismissed: root.dataTab.dismissAlert()
    }
}
