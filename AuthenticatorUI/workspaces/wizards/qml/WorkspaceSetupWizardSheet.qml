import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// The setup and update wizard's sheet: the plan's five sections while a plan is shown, the
// loading block while the tool builds one. Every control writes through the model.
WizardSheetFrame {
    id: sheet

    required property WorkspaceSetupWizardViewModel model
    readonly property var texts: sheet.model.texts

    title: sheet.model.title
    rootPath: sheet.model.rootPath
    busy: sheet.model.loading || sheet.model.applying
    locked: sheet.model.applying
    hasError: sheet.model.hasError
    errorText: sheet.model.errorMessage
    resultText: sheet.model.resultOutput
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

        SetupPlanSections {
            visible: sheet.model.showsPlan
            Layout.fillWidth: true
            model: sheet.model
        }
    }

    footer: WizardFooter {
        namePrefix: "setup"
        cancelText: sheet.texts.cancel
        cancelEnabled: sheet.model.cancelEnabled
        refreshText: sheet.texts.refresh
        refreshEnabled: sheet.model.refreshEnabled
        actionText: sheet.model.applyTitle
        actionEnabled: sheet.model.applyEnabled
        onCancelClicked: sheet.model.cancel()
        onRefreshClicked: sheet.model.refreshPreview()
        onActionClicked: sheet.model.apply()
    }
}
