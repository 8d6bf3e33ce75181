import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// The vault sync review's sheet: where the secrets live, the rows grouped by how they compare
// with the vault, the bulk controls, and Apply sync. The typed values go straight to the model,
// which wipes them whenever the sheet closes.
WizardSheetFrame {
    id: sheet

    required property WorkspaceSyncWizardViewModel model
    readonly property var texts: sheet.model.texts

    title: sheet.texts.title
    rootPath: sheet.model.rootPath
    busy: sheet.model.loading || sheet.model.applying || sheet.model.bundleOpening
    locked: sheet.model.applying
    hasError: sheet.model.hasError
    errorText: sheet.model.errorMessage
    resultText: sheet.model.resultOutput
    shown: sheet.model.open
    // However the sheet closes, what was typed for it goes.
    onDismissed: sheet.model.dismiss()
    // Taken away with the window's content (the application locked): the same.
    Component.onDestruction: if (sheet.model.open) sheet.model.dismiss()

    ColumnLayout {
        Layout.fillWidth: true
        spacing: DesignSystem.spacing.lg

        ColumnLayout {
            visible: sheet.model.loading
            Layout.fillWidth: true
            spacing: 8
            WizardSectionTitle { text: sheet.texts.loadingTitle }
            WizardCaption { Layout.fillWidth: true; text: sheet.texts.loadingDetail }
        }

        ColumnLayout {
            visible: sheet.model.showsPlan
            Layout.fillWidth: true
            spacing: 8
            WizardSectionTitle { text: sheet.texts.sourceTitle }
            WizardCaption { Layout.fillWidth: true; text: sheet.texts.sourceDetail }
            WizardCaption { objectName: "syncVaultFolder"; text: sheet.model.vaultFolderLine }
            WizardCaption { objectName: "syncRowCount"; text: sheet.model.rowCountLine }
            WizardLabel { Layout.fillWidth: true; symbol: "info.circle"; text: sheet.texts.bundleNote }
        }

        ColumnLayout {
            visible: sheet.model.showsPlan
            Layout.fillWidth: true
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                WizardSectionTitle { text: sheet.texts.rowsTitle }
                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "syncSelectMissing"
                    text: sheet.texts.selectMissing
                    font: DesignSystem.fonts.caption
                    enabled: sheet.model.selectMissingEnabled
                    onClicked: sheet.model.selectRows("missingLocally")
                }
                AppButton {
                    objectName: "syncSelectExtras"
                    text: sheet.texts.selectExtras
                    font: DesignSystem.fonts.caption
                    enabled: sheet.model.selectExtrasEnabled
                    onClicked: sheet.model.selectRows("localExtra")
                }
                AppButton {
                    objectName: "syncClearSelection"
                    text: sheet.texts.clearSelection
                    font: DesignSystem.fonts.caption
                    enabled: sheet.model.clearSelectionEnabled
                    onClicked: sheet.model.clearSelection()
                }
                AppButton {
                    id: bulkButton
                    objectName: "syncSetAction"
                    text: sheet.texts.setAction
                    symbol: "chevron.down"
                    font: DesignSystem.fonts.caption
                    enabled: sheet.model.bulkChoices.length > 0
                    onClicked: bulkMenu.popup(bulkButton, 0, bulkButton.height)
                    AppMenu {
                        id: bulkMenu
                        Repeater {
                            model: sheet.model.bulkChoices
                            delegate: AppMenuItem {
                                id: choice
                                required property var modelData
                                text: modelData.title
                                onTriggered: sheet.model.setSelectedAction(choice.modelData.action) // qmllint disable unqualified
                            }
                        }
                    }
                }
            }

            WizardLabel {
                visible: sheet.model.showsNoActionHint
                Layout.fillWidth: true
                symbol: "info.circle"
                text: sheet.texts.noActionHint
            }
            WizardLabel {
                visible: sheet.model.showsUnavailableHint
                Layout.fillWidth: true
                symbol: "exclamationmark.triangle.fill"
                text: sheet.texts.unavailableHint
                color: DesignSystem.colors.warning
            }

            Repeater {
                model: sheet.model.groups
                delegate: ColumnLayout {
                    id: group
                    required property var modelData
                    signal chooseBundle()
                    onChooseBundle: bundleDialog.open() // qmllint disable unqualified
                    readonly property color tint: group.modelData.tint === "warning" ? DesignSystem.colors.warning
                                                : group.modelData.tint === "success" ? DesignSystem.colors.success
                                                : group.modelData.tint === "accent" ? DesignSystem.colors.accentText
                                                : DesignSystem.colors.textSecondary
                    Layout.fillWidth: true
                    spacing: 8
                    WizardLabel {
                        Layout.fillWidth: true
                        symbol: group.modelData.symbol
                        text: group.modelData.title
                        color: group.tint
                        Accessible.role: Accessible.Heading
                    }
                    WizardCaption {
                        visible: group.modelData.explanation.length > 0
                        Layout.fillWidth: true
                        text: group.modelData.explanation
                    }
                    Repeater {
                        model: group.modelData.rows
                        delegate: SyncReviewRow {
                            Layout.fillWidth: true
                            wizard: sheet.model // qmllint disable unqualified
                            texts: sheet.texts // qmllint disable unqualified
                            onChooseBundle: group.chooseBundle() // qmllint disable unqualified
                        }
                    }
                }
            }

            ColumnLayout {
                visible: !sheet.model.hasRows
                Layout.fillWidth: true
                spacing: 4
                WizardCaption { Layout.fillWidth: true; text: sheet.texts.emptyTitle }
                WizardLabel { Layout.fillWidth: true; symbol: "info.circle"; text: sheet.texts.emptyDetail }
            }
        }
    }

    footer: WizardFooter {
        namePrefix: "sync"
        cancelText: sheet.texts.cancel
        cancelEnabled: sheet.model.cancelEnabled
        refreshText: sheet.texts.refresh
        refreshEnabled: sheet.model.refreshEnabled
        actionText: sheet.texts.apply
        actionEnabled: sheet.model.applyEnabled
        onCancelClicked: sheet.model.cancel()
        onRefreshClicked: sheet.model.refreshReview()
        onActionClicked: sheet.model.apply()
    }

    FileDialog {
        id: bundleDialog
        objectName: "syncBundleDialog"
        title: sheet.texts.chooseBundleTitle
        acceptLabel: sheet.texts.choose
        fileMode: FileDialog.OpenFile
        onAccepted: sheet.model.setBundlePath(selectedFile)
    }
}
