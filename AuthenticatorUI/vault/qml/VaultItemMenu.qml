import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The context menu of one item row, made afresh each time it opens so its entries follow the
// item and the selection as they are now. Entries that cannot apply now (a secret while locked,
// a move the item's place rules out) are left out rather than shown disabled.
// It keeps what it was opened for: the row may show another item by the time an entry is chosen.
AppMenu {
    id: menu
    objectName: "vaultItemMenu"

    required property var screen
    required property string itemId
    required property int itemType
    required property bool isFavorite
    required property bool isCliEnabled
    required property string folderPath

    readonly property var vault: screen.vault
    readonly property int selectionCount: screen.selectedIds.length
    readonly property bool hasCopyEntries: copyEntries.length > 0
    readonly property var copyEntries: vault.copyEntries(itemType)

    font: DesignSystem.fonts.body
    onClosed: destroy()

    property Component entry: AppMenuItem {}
    property Component divider: AppMenuSeparator {}
    property Component pathMenu: PathCopyMenu {}
    property Component moveMenu: MoveToFolderMenu {}
    property Component copyMenu: CopyToFolderMenu {}

    function add(title, name, action, applies) {
        if (applies === false)
            return
        var item = entry.createObject(menu.contentItem, { text: title, objectName: name })
        var chosen = item as AppMenuItem
        chosen.triggered.connect(action)
        menu.addItem(item)
    }
    function separate() { menu.addItem(divider.createObject(menu.contentItem)) }

    Component.onCompleted: {
        var key = menu.itemId
        var screen = menu.screen
        var vault = menu.vault
        if (screen.selecting) {
            add(screen.isSelected(key) ? "Deselect" : "Select", "vaultItemMenuSelect", function () { screen.toggleSelection(key) })
            if (menu.selectionCount > 0) {
                add("Clear Selection", "vaultItemMenuClearSelection", function () { screen.clearSelection() })
                add("Enable CLI Access for Selected", "vaultItemMenuEnableSelected",
                    function () { screen.askEnableCLI(screen.selectedIds, "", screen.selectedIds.length) })
                add("Disable CLI Access for Selected", "vaultItemMenuDisableSelected",
                    function () { vault.setCLIAccessOf(screen.selectedIds, false) })
            }
        } else {
            add("Select Items", "vaultItemMenuSelectItems", function () { screen.toggleSelection(key) })
        }
        separate()
        add("Edit", "vaultItemMenuEdit", function () { screen.openEditor(key) })
        if (menu.hasCopyEntries) {
            separate()
            for (var i = 0; i < menu.copyEntries.length; ++i) {
                const index = i
                const secret = menu.copyEntries[i].secret
                add(menu.copyEntries[i].title, "vaultItemMenuCopy" + i, function () { vault.copyEntryOf(key, index) },
                    !(secret && vault.locked))
            }
        }
        var paths = pathMenu.createObject(menu, { objectName: "vaultItemMenuCopyPath" })
        paths.chosen.connect(function (format) { vault.copyPathOf(key, format) })
        menu.addMenu(paths)
        separate()
        add(menu.isFavorite ? "Unfavorite" : "Favorite", "vaultItemMenuFavorite", function () { vault.toggleFavoriteOf(key) })
        add(menu.isCliEnabled ? "Disable CLI Access" : "Enable CLI Access", "vaultItemMenuCLI",
            function () { vault.setCLIAccessOf([key], !menu.isCliEnabled) })
        separate()
        // The manual order, among the item's siblings only; a search shows no order to change.
        const up = vault.canMoveUp(key)
        const down = vault.canMoveDown(key)
        add("Move to Top", "vaultItemMenuMoveToTop", function () { vault.moveItemOf(key, 2) }, up)
        add("Move Up", "vaultItemMenuMoveUp", function () { vault.moveItemOf(key, 0) }, up)
        add("Move Down", "vaultItemMenuMoveDown", function () { vault.moveItemOf(key, 1) }, down)
        add("Move to Bottom", "vaultItemMenuMoveToBottom", function () { vault.moveItemOf(key, 3) }, down)
        if (up || down)
            separate()
        const options = vault.folderChoicesFor(key)
        const current = menu.folderPath
        if (options.length > 0 || current.length > 0) {
            var move = moveMenu.createObject(menu, { objectName: "vaultItemMenuMoveToFolder", folderPaths: options,
                                                     currentFolderPath: current })
            move.moved.connect(function (path) { vault.moveItemToFolderOf(key, path) })
            menu.addMenu(move)
        }
        var copy = copyMenu.createObject(menu, { objectName: "vaultItemMenuCopyToFolder", folderPaths: options,
                                                 currentFolderPath: current })
        copy.moved.connect(function (path) { vault.copyItemToFolderOf(key, path) })
        menu.addMenu(copy)
        separate()
        if (!screen.selecting) {
            add("Generate Command...", "vaultItemMenuGenerateCommand", function () { screen.generateItemCommand(key) })
            separate()
        }
        const many = screen.selecting && screen.isSelected(key) && menu.selectionCount > 1
        add(many ? "Delete Selected (" + menu.selectionCount + ")" : "Delete", "vaultItemMenuDelete",
            function () { screen.requestDeleteOf(key) })
    }
}
