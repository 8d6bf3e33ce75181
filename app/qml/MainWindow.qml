import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Settings
import Kestrow.Vault

// The main window: the sidebar picks a section, the detail column shows it. Rules and texts
// live in the view model (`shell`); every colour, font and size comes from the design system.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    required property var shell

    title: "Kestrow"
    width: 1180
    height: 720
    minimumWidth: 1180
    minimumHeight: 620
    color: DesignSystem.colors.background
    font: DesignSystem.fonts.body
    palette.window: DesignSystem.colors.background
    palette.windowText: DesignSystem.colors.textPrimary
    palette.base: DesignSystem.colors.surface
    palette.text: DesignSystem.colors.textPrimary
    palette.button: DesignSystem.colors.surface
    palette.buttonText: DesignSystem.colors.textPrimary
    palette.highlight: DesignSystem.colors.accent
    palette.highlightedText: "white"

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
        }
        // The creation commands act on the browser shown; without one they are off.
        Menu {
            title: "File"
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
        }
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

    // The first-run guide, while its model says so.
    Loader {
        objectName: "firstRunSetupLoader"
        active: window.shell.firstRunSetup !== null
        // A popup is no item: an empty item holds it.
        sourceComponent: Item {
            FirstRunSetupSheet {
                setup: window.shell.firstRunSetup
            }
        }
    }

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
