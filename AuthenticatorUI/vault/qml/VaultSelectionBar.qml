import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The vault screen's bulk actions on its selection, in place of the search field while selecting:
// the count, Clear, the path copy, CLI access and Delete. Read when selecting first starts.
RowLayout {
    id: bar
    objectName: "vaultSelectionBar"

    required property var screen
    readonly property int count: screen.selectedIds.length

    spacing: DesignSystem.spacing.sm

    Label {
        objectName: "vaultSelectionCount"
        text: bar.count + " Selected"
        font: DesignSystem.fonts.bodySemibold
        color: DesignSystem.colors.textPrimary
        elide: Text.ElideRight
        Layout.fillWidth: true
        Layout.leftMargin: DesignSystem.spacing.sm
    }
    // Clear, the path copy and the CLI and delete buttons act on a selection: they keep their
    // places and are only disabled while it is empty.
    AppButton {
        objectName: "vaultClearSelection"
        text: "Clear"
        enabled: bar.count > 0
        onClicked: bar.screen.clearSelection()
    }
    AppButton {
        id: copyPathsButton
        objectName: "vaultCopySelectedPaths"
        text: String(bar.count)
        symbol: "link"
        enabled: bar.count > 0
        Accessible.name: "Copy selected paths"
        Accessible.description: "Choose Kestrow URI or shell export"
        ToolTip.visible: hovered
        ToolTip.text: "Copy selected paths"
        onClicked: selectedPathsMenu.popup(copyPathsButton, 0, copyPathsButton.height)
        PathCopyMenu {
            id: selectedPathsMenu
            objectName: "vaultSelectedPathsMenu"
            title: String(bar.screen.selectedIds.length)
            onChosen: (format) => bar.screen.vault.copySelectedPathsOf(bar.screen.selectedIds, format)
        }
    }
    AppButton {
        id: cliButton
        objectName: "vaultSelectionCLI"
        text: "CLI"
        symbol: "terminal"
        enabled: bar.count > 0
        Accessible.name: "CLI access for selected"
        onClicked: selectionCLIMenu.popup(cliButton, 0, cliButton.height)
        AppMenu {
            id: selectionCLIMenu
            objectName: "vaultSelectionCLIMenu"
            font: DesignSystem.fonts.body
            AppMenuItem {
                objectName: "vaultEnableCLISelected"
                text: "Enable CLI Access for Selected"
                onTriggered: bar.screen.askEnableCLI(bar.screen.selectedIds, "", bar.screen.selectedIds.length)
            }
            AppMenuItem {
                objectName: "vaultDisableCLISelected"
                text: "Disable CLI Access for Selected"
                onTriggered: bar.screen.vault.setCLIAccessOf(bar.screen.selectedIds, false)
            }
        }
    }
    AppButton {
        objectName: "vaultDeleteSelected"
        text: String(bar.count)
        symbol: "trash"
        kind: "destructive"
        enabled: bar.count > 0
        Accessible.name: "Delete Selected (" + bar.count + ")"
        onClicked: bar.screen.askDelete(bar.screen.selectedIds)
    }
}
