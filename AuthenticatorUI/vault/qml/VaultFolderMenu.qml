import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Vault

// The context menu of one folder row, made afresh each time it opens for the folder it names.
// The kind is the list's filter (VaultKind.AllKinds for every kind): adding, renaming and moving need one kind,
// so they are offered only while the list shows one.
AppMenu {
    id: menu
    objectName: "vaultFolderMenu"

    required property var screen
    required property string path
    required property int itemCount

    readonly property var vault: screen.vault
    readonly property int kind: screen.kindFilter
    readonly property bool workspace: BrowseRules.isWorkspaceFolder(path)

    font: DesignSystem.fonts.body
    onClosed: destroy()

    property Component entry: AppMenuItem {}
    property Component divider: AppMenuSeparator {}
    property Component pathMenu: PathCopyMenu {}
    property Component moveMenu: MoveToFolderMenu {}

    function add(title, name, action, enabled) {
        var item = entry.createObject(menu.contentItem, { text: title, objectName: name,
                                                          enabled: enabled === undefined ? true : enabled })
        var chosen = item as AppMenuItem
        chosen.triggered.connect(action)
        menu.addItem(item)
    }
    function separate() { menu.addItem(divider.createObject(menu.contentItem)) }

    Component.onCompleted: {
        var path = menu.path
        var kind = menu.kind
        var screen = menu.screen
        var vault = menu.vault
        add("Enable CLI Access", "vaultFolderMenuEnableCLI",
            function () { screen.askEnableCLI([], path, vault.cliAccessCountInFolder(path, kind, true)) })
        add("Disable CLI Access", "vaultFolderMenuDisableCLI", function () { vault.setCLIAccessInFolderOf(path, kind, false) })
        add("Generate Command...", "vaultFolderMenuGenerateCommand", function () { screen.generateFolderCommand(path) })
        separate()
        if (kind !== VaultKind.AllKinds) {
            add("Add Item", "vaultFolderMenuAddItem", function () { screen.startAddItem(path) })
            add("New Subfolder", "vaultFolderMenuNewSubfolder", function () { screen.startSubfolder(path) })
            if (!menu.workspace) {
                add("Rename Folder", "vaultFolderMenuRename", function () { screen.startRenameFolder(path) })
                var move = moveMenu.createObject(menu, {
                    objectName: "vaultFolderMenuMoveToFolder",
                    folderPaths: vault.folderDestinationsOf(path, kind),
                    currentFolderPath: vault.parentFolderOf(path),
                    excludedFolderPath: path,
                    removeFromFolderTitle: "Move to Top Level"
                })
                move.moved.connect(function (parent) { vault.moveFolderToParentOf(path, parent, kind) })
                menu.addMenu(move)
            }
            separate()
        }
        add(menu.workspace ? "Share Workspace Bundle" : "Share Encrypted Folder...", "vaultFolderMenuShare",
            function () { screen.exportFolder(path) })
        if (menu.itemCount > 0) {
            var paths = pathMenu.createObject(menu, { objectName: "vaultFolderMenuCopyAllPaths", title: "Copy All Paths" })
            paths.chosen.connect(function (format) { vault.copyFolderPathsOf(path, kind, format) })
            menu.addMenu(paths)
        } else {
            add("Copy All Paths", "vaultFolderMenuCopyAllPaths", function () {}, false)
        }
        separate()
        add("Delete Folder", "vaultFolderMenuDelete", function () { screen.askDeleteFolder(path) })
    }
}
