import QtQuick
import Kestrow.Workspaces.Wizards

// The Workspace Center's three wizard sheets; each shows while its model is open.
Item {
    id: sheets

    required property WorkspaceWizardsViewModel wizards

    WorkspaceSetupWizardSheet {
        objectName: "setupWizardSheet"
        model: sheets.wizards.setup
        height: sheets.wizards.sheetHeight(Screen.desktopAvailableHeight)
    }
    WorkspaceResetWizardSheet {
        objectName: "resetWizardSheet"
        model: sheets.wizards.reset
        height: sheets.wizards.sheetHeight(Screen.desktopAvailableHeight)
    }
    WorkspaceSyncWizardSheet {
        objectName: "syncWizardSheet"
        model: sheets.wizards.sync
        height: sheets.wizards.sheetHeight(Screen.desktopAvailableHeight)
    }
}
