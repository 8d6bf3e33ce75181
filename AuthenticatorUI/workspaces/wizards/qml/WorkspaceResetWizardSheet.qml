import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// The reset wizard's sheet: the dry run as section cards and, on request, as raw text; the
// warning and its acknowledgement when env files cannot be restored; Confirm reset.
WizardSheetFrame {
    id: sheet

    required property WorkspaceResetWizardViewModel model
    readonly property var texts: sheet.model.texts

    width: 720
    title: sheet.texts.title
    rootPath: sheet.model.rootPath
    busy: sheet.model.loading || sheet.model.applying
    locked: sheet.model.applying
    hasError: sheet.model.hasError
    errorText: sheet.model.errorMessage
    shown: sheet.model.open
    onDismissed: sheet.model.cancel()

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
            visible: !sheet.model.loading && sheet.model.previewState !== "none"
            Layout.fillWidth: true
            spacing: 8
            WizardSectionTitle { text: sheet.texts.previewTitle }
            WizardCaption {
                visible: sheet.model.previewState === "empty"
                text: sheet.texts.empty
            }
            WizardCaption {
                visible: sheet.model.previewState === "raw"
                text: sheet.texts.rawHint
            }
            GridLayout {
                visible: sheet.model.previewState === "sections"
                Layout.fillWidth: true
                columns: Math.max(1, Math.floor((width + 12) / (260 + 12)))
                columnSpacing: 12
                rowSpacing: 12
                Repeater {
                    model: sheet.model.sections
                    delegate: ResetSectionCard {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                    }
                }
            }
            ColumnLayout {
                visible: sheet.model.previewState !== "empty"
                Layout.fillWidth: true
                spacing: 8
                AppButton {
                    objectName: "resetRawToggle"
                    text: sheet.texts.rawTitle
                    symbol: sheet.model.rawPreviewExpanded ? "chevron.down" : "chevron.right"
                    font: DesignSystem.fonts.caption
                    Accessible.role: Accessible.ButtonDropDown
                    Accessible.description: sheet.model.rawPreviewExpanded ? sheet.texts.expanded : sheet.texts.collapsed
                    onClicked: sheet.model.rawPreviewExpanded = !sheet.model.rawPreviewExpanded
                }
                ScrollView {
                    visible: sheet.model.rawPreviewExpanded
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(180, Math.min(320, raw.implicitHeight + 24))
                    clip: true
                    background: Rectangle { color: DesignSystem.colors.insetBackground; radius: 8 }
                    TextEdit {
                        id: raw
                        padding: 12
                        text: sheet.model.rawPreview
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textPrimary
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnPress: false
                    }
                }
            }
        }

        ColumnLayout {
            visible: sheet.model.showsWarning
            objectName: "resetWarning"
            Layout.fillWidth: true
            spacing: 8
            WizardLabel {
                Layout.fillWidth: true
                symbol: "exclamationmark.triangle.fill"
                text: sheet.texts.warningTitle
                color: DesignSystem.colors.danger
                font: DesignSystem.fonts.bodyMedium
            }
            WizardCaption { Layout.fillWidth: true; text: sheet.texts.warningDetail }
            AppSwitch {
                objectName: "resetAcknowledge"
                text: sheet.texts.acknowledge
                font: DesignSystem.fonts.caption
                checked: sheet.model.acknowledged
                onToggled: {
                    sheet.model.acknowledged = checked
                    checked = Qt.binding(() => sheet.model.acknowledged)
                }
            }
        }
    }

    footer: WizardFooter {
        namePrefix: "reset"
        cancelText: sheet.texts.cancel
        cancelEnabled: sheet.model.cancelEnabled
        refreshText: sheet.texts.refresh
        refreshEnabled: sheet.model.refreshEnabled
        actionText: sheet.texts.confirm
        actionKind: "destructive"
        actionEnabled: sheet.model.confirmEnabled
        onCancelClicked: sheet.model.cancel()
        onRefreshClicked: sheet.model.refreshPreview()
        onActionClicked: sheet.model.confirm()
    }
}
