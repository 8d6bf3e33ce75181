import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The main window's content: the sidebar picks a section, the detail column shows it. Rules and
// texts live in the view model (`shell`); every colour, font and size comes from the design
// system. MainWindowContent.qml sets it in the window once the window's first frame is out, and
// puts the menu bar from here on top of it.
Item {
    id: root
    objectName: "mainWindowBody"

    required property var shell
    readonly property bool locked: shell.appLock ? shell.appLock.isLocked : false
    // The browser shown publishes its create actions (startAddItem, startCreateFolder): the
    // vault's or the authenticator's, whichever section is in front.
    readonly property var createActions: vaultLoader.item ? vaultLoader.item : accountsLoader.item

    readonly property MenuBar menuBar: AppMenuBar {
        objectName: "menuBar"
        // While locked no menu opens (Alt+F included); Quit keeps its shortcut.
        enabled: !root.locked
        AppMenu {
            title: "Kestrow"
            AppMenuItem {
                objectName: "checkForUpdates"
                text: root.shell.updater ? root.shell.updater.checkForUpdatesTitle : ""
                // Installs and updates come from the package manager, so this stays disabled.
                enabled: !root.locked && (root.shell.updater ? root.shell.updater.canCheckForUpdates : false)
                onTriggered: root.shell.updater.checkForUpdates()
            }
            // The setup guide again, to repair what it set up.
            AppMenuItem {
                objectName: "setupGuideCommand"
                text: "Setup and Repair…"
                enabled: !root.locked && root.shell.firstRunSetup !== null
                onTriggered: root.shell.firstRunSetup.presentRepair()
            }
            AppMenuSeparator {}
            // Quitting shows nothing, so it stays on while locked.
            AppMenuItem {
                objectName: "quitCommand"
                shortcut: "Ctrl+Q"
                action: Action {
                    text: "Quit"
                    // Qt 6.4's linter does not know the key sequence enumeration.
                    shortcut: StandardKey.Quit // qmllint disable unqualified
                    onTriggered: root.shell.quit()
                }
            }
        }
        // The creation commands act on the browser shown; without one they are off.
        // Alt+F opens it from the keyboard; the arrow keys and Return run its commands.
        AppMenu {
            objectName: "fileMenu"
            title: "&File"
            AppMenuItem {
                objectName: "newItemCommand"
                shortcut: "Ctrl+N"
                action: Action {
                    text: vaultLoader.item ? "Add Item" : "New Item"
                    shortcut: "Ctrl+N"
                    enabled: !root.locked && root.createActions !== null
                    onTriggered: root.createActions.startAddItem("")
                }
            }
            AppMenuItem {
                objectName: "newFolderCommand"
                shortcut: "Ctrl+Shift+N"
                action: Action {
                    text: "New Folder"
                    shortcut: "Ctrl+Shift+N"
                    enabled: !root.locked && root.createActions !== null
                    onTriggered: root.createActions.startCreateFolder()
                }
            }
            // Moving accounts and the vault to and from a file, through the sheets below.
            AppMenuSeparator { visible: root.shell.importSheet !== null }
            AppMenuItem {
                objectName: "importAccountsCommand"
                text: root.shell.importAccountsTitle
                enabled: !root.locked
                visible: root.shell.importSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: importPicker.open()
            }
            AppMenuItem {
                objectName: "importVaultCommand"
                text: root.shell.importVaultTitle
                enabled: !root.locked
                visible: root.shell.importSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: importPicker.open()
            }
            AppMenuItem {
                objectName: "exportAccountsCommand"
                text: root.shell.exportAccountsTitle
                enabled: !root.locked
                visible: root.shell.exportSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: root.shell.openExportSheet(true)
            }
            AppMenuItem {
                objectName: "exportVaultCommand"
                text: root.shell.exportVaultTitle
                enabled: !root.locked
                visible: root.shell.exportSheet !== null
                height: visible ? implicitHeight : 0
                onTriggered: root.shell.openExportSheet(false)
            }
        }
    }

    ViewLoader {
        id: importPicker
        objectName: "importPickerLoader"
        active: false
        view: Qt.resolvedUrl("ImportFilePicker.qml")

        function open() {
            active = true
            item.open() // qmllint disable type
        }

        Connections {
            target: importPicker.item
            function onPicked(file) { root.shell.openImportSheet(file.toString()) }
        }
    }

    WindowBackdrop {}

    // While locked nothing beneath the lock screen takes a click, a key or the focus.
    RowLayout {
        anchors.fill: parent
        spacing: 0
        enabled: !root.locked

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
                    BrandMark { size: 30 }
                    Label {
                        objectName: "productName"
                        text: "Kestrow"
                        font: DesignSystem.fonts.display
                        color: DesignSystem.colors.textPrimary
                    }
                }

                Repeater {
                    model: root.shell.sections
                    delegate: ColumnLayout {
                        id: sectionEntry
                        required property var modelData
                        spacing: DesignSystem.spacing.xs
                        Layout.fillWidth: true

                        SidebarRow {
                            objectName: "section-" + sectionEntry.modelData.key
                            text: sectionEntry.modelData.title
                            symbol: sectionEntry.modelData.symbol
                            Layout.fillWidth: true
                            // Qt 6.4's linter cannot see the window's ids from inside a delegate.
                            active: root.shell.selectionKey === sectionEntry.modelData.key // qmllint disable unqualified
                            onClicked: root.shell.selectedSection = sectionEntry.modelData.key // qmllint disable unqualified
                        }

                        Repeater {
                            model: sectionEntry.modelData.key === "vault" && root.shell.showsVaultCategories // qmllint disable unqualified
                                   ? root.shell.vaultCategories : []
                            delegate: SidebarRow {
                                id: categoryRow
                                required property var modelData
                                objectName: "category-" + categoryRow.modelData.key
                                text: categoryRow.modelData.title
                                indent: DesignSystem.spacing.xl + 2
                                font: DesignSystem.fonts.body
                                Layout.fillWidth: true
                                active: root.shell.selectionKey === categoryRow.modelData.key // qmllint disable unqualified
                                onClicked: root.shell.selectedVaultCategory = categoryRow.modelData.kind // qmllint disable unqualified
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
                    onClicked: root.shell.openSettings()
                }
                Shortcut {
                    enabled: !root.locked
                    sequence: "Ctrl+,"
                    onActivated: root.shell.openSettings()
                }

                AppButton {
                    objectName: "statusMenuButton"
                    text: root.shell.statusMenuTitle
                    symbol: "lock.shield"
                    visible: root.shell.showsStatusMenuButton
                    Layout.fillWidth: true
                    onClicked: root.shell.openStatusMenu()
                }
            }
        }

        // The authenticator section, while the application gives it a browser.
        ViewLoader {
            id: accountsLoader
            objectName: "accountsLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: active
            active: root.shell.selectedSection === "authenticator" && root.shell.accounts !== null
            view: "qrc:/qt/qml/Kestrow/Accounts/AccountListScreen.qml"

            function viewProperties() {
                return ({ browser: root.shell.accounts, locked: root.locked })
            }

            Binding {
                target: accountsLoader.item
                property: "locked"
                value: root.locked
                when: accountsLoader.item !== null
                restoreMode: Binding.RestoreNone
            }
        }

        ColumnLayout {
            objectName: "detail"
            visible: !accountsLoader.active
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The vault's list and pane take narrower margins, so the pane keeps room for a whole
            // address or title at the window's smallest size.
            Layout.margins: vaultLoader.active ? DesignSystem.spacing.lg : DesignSystem.spacing.xxl
            spacing: DesignSystem.spacing.md

            Label {
                objectName: "detailTitle"
                text: root.shell.detailTitle
                font: DesignSystem.fonts.largeTitle
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
            }
            ViewLoader {
                id: vaultLoader
                objectName: "vaultLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: DesignSystem.spacing.sm
                active: root.shell.selectedSection === "vault" && root.shell.vault !== null
                visible: active
                view: "qrc:/qt/qml/Kestrow/Vault/VaultListView.qml"
                function viewProperties() {
                    return ({ vault: root.shell.vault, kindFilter: root.shell.selectedVaultKind })
                }
                onLoaded: root.shell.vault.loadItems()

                Binding {
                    target: vaultLoader.item
                    property: "kindFilter"
                    value: root.shell.selectedVaultKind
                    when: vaultLoader.item !== null
                    restoreMode: Binding.RestoreNone
                }
            }
            // The Access Center section, while the application gives it a model. Covered by
            // the lock like every section: made only while unlocked, and told when it locks.
            ViewLoader {
                id: accessLoader
                objectName: "accessCenterLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: DesignSystem.spacing.sm
                active: root.shell.selectedSection === "accessCenter" && root.shell.accessCenter !== null
                        && !root.locked
                visible: active
                view: "qrc:/qt/qml/Kestrow/Access/AccessCenterView.qml"
                function viewProperties() {
                    return ({ model: root.shell.accessCenter, locked: root.locked })
                }

                Binding {
                    target: accessLoader.item
                    property: "locked"
                    value: root.locked
                    when: accessLoader.item !== null
                    restoreMode: Binding.RestoreNone
                }
            }
            // The Workspace section, while the application gives it a model; like every section,
            // made only while unlocked.
            ViewLoader {
                id: workspaceLoader
                objectName: "workspaceCenterLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: DesignSystem.spacing.sm
                active: root.shell.selectedSection === "workspace" && root.shell.workspaceCenter !== null
                        && !root.locked
                visible: active
                view: "qrc:/qt/qml/Kestrow/Workspaces/WorkspaceCenterView.qml"
                function viewProperties() {
                    return ({ model: root.shell.workspaceCenter, locked: root.locked })
                }
            }
            GlassSurface {
                visible: !vaultLoader.active && !accessLoader.active && !workspaceLoader.active
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: DesignSystem.spacing.sm
                DetailPanePlaceholder {
                    anchors.fill: parent
                    icon: "square.stack.3d.up"
                    title: root.shell.detailPlaceholder
                    titleName: "detailPlaceholder"
                }
            }
        }
    }

    CopyFeedback {}

    // The first-run setup and repair guide, while the presenter holds one.
    AppSheet {
        id: guideSheet
        objectName: "firstRunGuide"
        // Put away while locked (it keeps its place, not its password) and back after.
        visible: !root.locked && root.shell.firstRunSetup !== null && root.shell.firstRunSetup.guide !== null
        // Leaving goes through the guide's own close button or Exit Setup.
        closePolicy: Popup.NoAutoClose
        padding: 0
        contentItem: ViewLoader {
            id: guideView
            active: root.shell.firstRunSetup !== null && root.shell.firstRunSetup.guide !== null
            focus: true
            view: "qrc:/qt/qml/Kestrow/Guide/FirstRunGuide.qml"
            function viewProperties() {
                return ({ guide: root.shell.firstRunSetup.guide, focus: true })
            }
            Keys.onEscapePressed: item.guide.exit() // qmllint disable type
        }
    }
    // A repair started over an open guide hands it the new one. Only ever a guide: when the
    // guide leaves, its value and its condition change together, and a binding that could write
    // null would hand the view, still shown for a moment, no guide to read.
    Binding {
        target: guideView.item
        property: "guide"
        value: root.shell.firstRunSetup && root.shell.firstRunSetup.guide ? root.shell.firstRunSetup.guide
                                                                            : guideView.item
                                                                              ? guideView.item.guide : null
        when: guideView.item !== null && root.shell.firstRunSetup !== null
              && root.shell.firstRunSetup.guide !== null
        restoreMode: Binding.RestoreNone
    }

    // The import sheet, for a picked file or one opened with Kestrow; the export sheet.
    AppSheet {
        id: importSheet
        objectName: "importSheet"
        visible: root.shell.showsImportSheet
        padding: 1
        onClosed: if (root.shell.showsImportSheet) root.shell.closeImportSheet()
        contentItem: ViewLoader {
            id: importView
            // Made the first time the sheet shows, and kept.
            active: root.shell.importSheet !== null && (root.shell.showsImportSheet || item !== null)
            view: "qrc:/qt/qml/Kestrow/Transfer/ImportPreviewView.qml"
            function viewProperties() {
                return ({ model: root.shell.importSheet })
            }
        }
    }
    Connections {
        target: importView.item
        function onCloseRequested() { root.shell.closeImportSheet() }
    }
    AppSheet {
        id: exportSheet
        objectName: "exportSheet"
        visible: root.shell.showsExportSheet
        padding: 1
        onClosed: if (root.shell.showsExportSheet) root.shell.closeExportSheet()
        contentItem: ViewLoader {
            id: exportView
            // Built each time the sheet opens: the view wipes its typed passwords when it goes.
            active: root.shell.exportSheet !== null && root.shell.showsExportSheet
            view: "qrc:/qt/qml/Kestrow/Transfer/ExportView.qml"
            function viewProperties() {
                return ({ model: root.shell.exportSheet, folder: root.shell.exportFolder })
            }
        }
    }
    Binding {
        target: exportView.item
        property: "folder"
        value: root.shell.exportFolder
        when: exportView.item !== null
        restoreMode: Binding.RestoreNone
    }
    Connections {
        target: exportView.item
        function onCloseRequested() { root.shell.closeExportSheet() }
    }

    Component.onCompleted: root.shell.consumePendingImport()

    // The lock screen, over everything the window shows, sheets included, while the app lock
    // asks for it; made the first time it does.
    ViewLoader {
        objectName: "appLockLoader"
        active: root.shell.appLock !== null && (root.shell.appLock.shouldShowLockUI || item !== null)
        parent: Overlay.overlay
        anchors.fill: parent
        z: 10000
        view: "qrc:/qt/qml/Kestrow/Settings/AppLockView.qml"
        function viewProperties() {
            return ({ service: root.shell.appLock })
        }
    }

    // The Workspace section's setup, reset and sync sheets, over the window; like the
    // section, made only while unlocked, so a lock closes them (and wipes what was typed). They
    // are made as a wizard first opens, not with the window, and then kept until a lock, so a
    // closing sheet plays its transition out.
    ViewLoader {
        objectName: "workspaceWizardsLoader"
        active: root.shell.workspaceWizards !== null && !root.locked
                && (root.shell.showsWorkspaceWizard || item !== null)
        view: "qrc:/qt/qml/Kestrow/Workspaces/Wizards/WorkspaceWizardSheets.qml"
        function viewProperties() {
            return ({ wizards: root.shell.workspaceWizards })
        }
    }
}
