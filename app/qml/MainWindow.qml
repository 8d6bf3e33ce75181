import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Guide
import Kestrow.Settings
import Kestrow.Transfer
import Kestrow.Vault

// The main window: the sidebar picks a section, the detail column shows it. Rules and texts
// live in the view model (`shell`); every colour, font and size comes from the design system.
AppWindow {
    id: window
    objectName: "mainWindow"

    required property var shell

    title: "Kestrow"
    width: 1180
    height: 720
    minimumWidth: 1180
    minimumHeight: 620

    menuBar: MenuBar {
        objectName: "menuBar"
        font: DesignSystem.fonts.body
        background: Rectangle { color: DesignSystem.colors.surfaceMuted }
        Menu {
            title: "Kestrow"
            MenuItem {
                objectName: "checkForUpdates"
                text: window.shell.updater ? window.shell.updater.checkForUpdatesTitle : ""
                // Installs and updates come from the package manager, so this stays disabled.
                enabled: window.shell.updater ? window.shell.updater.canCheckForUpdates : false
                onTriggered: window.shell.updater.checkForUpdates()
            }
            // The setup guide again, to repair what it set up.
            MenuItem {
                objectName: "setupGuideCommand"
                text: "Setup and Repair…"
                enabled: window.shell.firstRunSetup !== null
                onTriggered: window.shell.firstRunSetup.presentRepair()
            }
        }
        // The creation commands act on the browser shown; without one they are off.
        // Alt+F opens it from the keyboard; the arrow keys and Return run its commands.
        Menu {
            objectName: "fileMenu"
            title: "&File"
            MenuItem {
                objectName: "newItemCommand"
                action: Action {
                    text: vaultLoader.item ? "Add Item" : "New Item"
                    shortcut: "Ctrl+N"
                    enabled: vaultLoader.item !== null
                    onTriggered: vaultLoader.item.startAddItem("")
                }
            }
            MenuItem {
                objectName: "newFolderCommand"
                action: Action {
                    text: "New Folder"
                    shortcut: "Ctrl+Shift+N"
                    enabled: vaultLoader.item !== null
                    onTriggered: vaultLoader.item.startCreateFolder()
                }
            }
            // Moving accounts and the vault to and from a file, through the sheets below.
            MenuSeparator { visible: window.shell.importSheet !== null }
            MenuItem {
                objectName: "importAccountsCommand"
                text: window.shell.importAccountsTitle
                visible: window.shell.importSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: importPicker.open()
            }
            MenuItem {
                objectName: "importVaultCommand"
                text: window.shell.importVaultTitle
                visible: window.shell.importSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: importPicker.open()
            }
            MenuItem {
                objectName: "exportAccountsCommand"
                text: window.shell.exportAccountsTitle
                visible: window.shell.exportSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: window.shell.openExportSheet(true)
            }
            MenuItem {
                objectName: "exportVaultCommand"
                text: window.shell.exportVaultTitle
                visible: window.shell.exportSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: window.shell.openExportSheet(false)
            }
        }
    }

    // Which kind a file holds is read from the file itself, so both imports pick the same way.
    FileDialog {
        id: importPicker
        objectName: "importPicker"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Kestrow exports (*.kestrow *.json)", "All files (*)"]
        onAccepted: window.shell.openImportSheet(selectedFile.toString())
    }

    WindowBackdrop {}

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 320
            color: DesignSystem.alpha(DesignSystem.colors.surfaceMuted, DesignSystem.dark ? 0.6 : 0.7)

            Rectangle {
                anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
                width: 1
                color: DesignSystem.colors.border
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: DesignSystem.spacing.lg
                spacing: DesignSystem.spacing.xs

                RowLayout {
                    spacing: DesignSystem.spacing.sm
                    Layout.leftMargin: DesignSystem.spacing.xs
                    Layout.bottomMargin: DesignSystem.spacing.lg
                    VaultItemIconTile { symbol: "lock.shield"; size: 32 }
                    Label {
                        objectName: "productName"
                        text: "Kestrow"
                        font: DesignSystem.fonts.display
                        color: DesignSystem.colors.textPrimary
                    }
                }

                Repeater {
                    model: window.shell.sections
                    delegate: ColumnLayout {
                        required property var modelData
                        spacing: DesignSystem.spacing.xs
                        Layout.fillWidth: true

                        SidebarRow {
                            objectName: "section-" + modelData.key
                            text: modelData.title
                            symbol: modelData.symbol
                            Layout.fillWidth: true
                            active: window.shell.selectionKey === modelData.key
                            onClicked: window.shell.selectedSection = modelData.key
                        }

                        Repeater {
                            model: modelData.key === "vault" && window.shell.showsVaultCategories
                                   ? window.shell.vaultCategories : []
                            delegate: SidebarRow {
                                required property var modelData
                                objectName: "category-" + modelData.key
                                text: modelData.title
                                indent: DesignSystem.spacing.xl + 2
                                font: DesignSystem.fonts.body
                                Layout.fillWidth: true
                                active: window.shell.selectionKey === modelData.key
                                onClicked: window.shell.selectedVaultCategory = modelData.kind
                            }
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.bottomMargin: DesignSystem.spacing.xs
                    implicitHeight: 1
                    color: DesignSystem.colors.border
                }
                SidebarRow {
                    objectName: "settingsButton"
                    text: "Settings"
                    symbol: "gearshape"
                    Layout.fillWidth: true
                    Accessible.name: "Settings"
                    Accessible.role: Accessible.Button
                    onClicked: window.shell.openSettings()
                }
                Shortcut {
                    sequence: "Ctrl+,"
                    onActivated: window.shell.openSettings()
                }

                AppButton {
                    objectName: "statusMenuButton"
                    text: window.shell.statusMenuTitle
                    symbol: "lock.shield"
                    visible: window.shell.showsStatusMenuButton
                    Layout.fillWidth: true
                    onClicked: window.shell.openStatusMenu()
                }
            }
        }

        // The authenticator section, while the application gives it a browser.
        Loader {
            id: accountsLoader
            objectName: "accountsLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: active
            active: window.shell.selectedSection === "authenticator" && window.shell.accounts !== null
            sourceComponent: AccountListScreen {
                browser: window.shell.accounts
                locked: window.shell.appLock ? window.shell.appLock.isLocked : false
            }
        }

        ColumnLayout {
            objectName: "detail"
            visible: !accountsLoader.active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: DesignSystem.spacing.xxl
            spacing: DesignSystem.spacing.md

            Label {
                objectName: "detailTitle"
                text: window.shell.detailTitle
                font: DesignSystem.fonts.largeTitle
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
            }
            Loader {
                id: vaultLoader
                objectName: "vaultLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: DesignSystem.spacing.sm
                active: window.shell.selectedSection === "vault" && window.shell.vault !== null
                visible: active
                sourceComponent: VaultListView {
                    vault: window.shell.vault
                    kindFilter: window.shell.selectedVaultKind
                    Component.onCompleted: vault.loadItems()
                }
            }
            GlassSurface {
                visible: !vaultLoader.active
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: DesignSystem.spacing.sm
                DetailPanePlaceholder {
                    anchors.fill: parent
                    icon: "square.stack.3d.up"
                    title: window.shell.detailPlaceholder
                    titleName: "detailPlaceholder"
                }
            }
        }
    }

    CopyFeedback {}

    // The first-run setup and repair guide, while the presenter holds one.
    Popup {
        objectName: "firstRunGuide"
        visible: window.shell.firstRunSetup !== null && window.shell.firstRunSetup.guide !== null
        modal: true
        focus: true
        // Leaving goes through the guide's own close button or Exit Setup.
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: Overlay.overlay
        padding: 0
        background: GlassSurface { color: DesignSystem.colors.background }
        Overlay.modal: Rectangle { color: DesignSystem.alpha("black", DesignSystem.dark ? 0.5 : 0.25) }
        contentItem: Loader {
            active: window.shell.firstRunSetup !== null && window.shell.firstRunSetup.guide !== null
            focus: true
            sourceComponent: FirstRunGuide {
                guide: window.shell.firstRunSetup.guide
                focus: true
                Keys.onEscapePressed: guide.exit()
            }
        }
    }

    // The import sheet, for a picked file or one opened with Kestrow; the export sheet.
    Popup {
        objectName: "importSheet"
        visible: window.shell.showsImportSheet
        modal: true
        // Keys go to the sheet while it shows, Escape included.
        focus: true
        closePolicy: Popup.CloseOnEscape
        anchors.centerIn: Overlay.overlay
        padding: 1
        background: GlassSurface { color: DesignSystem.colors.background }
        Overlay.modal: Rectangle { color: DesignSystem.alpha("black", DesignSystem.dark ? 0.5 : 0.25) }
        onClosed: if (window.shell.showsImportSheet) window.shell.closeImportSheet()
        contentItem: Loader {
            active: window.shell.importSheet !== null
            sourceComponent: ImportPreviewView {
                model: window.shell.importSheet
                onCloseRequested: window.shell.closeImportSheet()
            }
        }
    }
    Popup {
        objectName: "exportSheet"
        visible: window.shell.showsExportSheet
        modal: true
        // Keys go to the sheet while it shows, Escape included.
        focus: true
        closePolicy: Popup.CloseOnEscape
        anchors.centerIn: Overlay.overlay
        padding: 1
        background: GlassSurface { color: DesignSystem.colors.background }
        Overlay.modal: Rectangle { color: DesignSystem.alpha("black", DesignSystem.dark ? 0.5 : 0.25) }
        onClosed: if (window.shell.showsExportSheet) window.shell.closeExportSheet()
        contentItem: Loader {
            // Built each time the sheet opens: the view wipes its typed passwords when it goes.
            active: window.shell.exportSheet !== null && window.shell.showsExportSheet
            sourceComponent: ExportView {
                model: window.shell.exportSheet
                folder: window.shell.exportFolder
                onCloseRequested: window.shell.closeExportSheet()
            }
        }
    }

    Component.onCompleted: window.shell.consumePendingImport()

    // The lock screen, over everything the window shows, sheets included, while the app lock
    // asks for it.
    Loader {
        objectName: "appLockLoader"
        active: window.shell.appLock !== null
        parent: Overlay.overlay
        anchors.fill: parent
        z: 10000
        sourceComponent: AppLockView {
            service: window.shell.appLock
        }
    }
}
