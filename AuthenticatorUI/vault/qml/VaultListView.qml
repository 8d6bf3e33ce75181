import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The vault section: the folder tree of the vault's items beside the detail pane. Rules and
// texts live in the view model (`vault`); this file lays out, binds and animates.
Item {
    id: view
    objectName: "vaultListView"

    required property VaultListViewModel vault
    // A VaultKind value; VaultKind.AllKinds for every kind.
    property int kindFilter: VaultKind.AllKinds
    property string selectedItemId: ""
    onSelectedItemIdChanged: showDetail()
    property bool selecting: false
    property var selectedIds: []
    property string draggingItemId: ""
    property string dropTargetRowId: ""
    // The drag is over the list outside any folder row: a drop there files the item at the top
    // level.
    property bool targetingTopLevel: false
    // An item the add sheet stored: selected, its folders opened, once the list holds it.
    property string pendingNewItemId: ""
    // Ids whose confirmed deletion is under way: the selection keeps them until they are gone.
    property var deletingIds: []
    // The folder row tapped last: new items from "Add Item" go into its folder. Not kept across a
    // change of the kind shown.
    property string placementRowId: ""
    property string placementFolderPath: ""
    onKindFilterChanged: {
        placementRowId = ""
        placementFolderPath = ""
    }
    // What the confirmation dialogs act on.
    property var pendingDeletion: []
    property var pendingCLIEnable: ({ ids: [], path: "", count: 0 })
    property var pendingFolderDeletion: ({ path: "", kind: VaultKind.AllKinds })

    readonly property var kindSymbols: vault.kindSymbols()
    readonly property var kindTones: [DesignSystem.colors.password, DesignSystem.colors.apiKey,
        DesignSystem.colors.certificate, DesignSystem.colors.secureNote, DesignSystem.colors.sshKey]

    function isSelected(id) { return selectedIds.indexOf(id) >= 0 }
    function toggleSelection(id) {
        var ids = selectedIds.slice()
        var at = ids.indexOf(id)
        if (at >= 0) ids.splice(at, 1); else ids.push(id)
        selectedIds = ids
        selecting = true
    }
    function endSelection() { selecting = false; selectedIds = [] }
    function clearSelection() { selectedIds = [] }
    function askDelete(ids) {
        if (ids.length === 0) return
        pendingDeletion = ids
        deleteDialog().open()
    }
    function askEnableCLI(ids, path, count) {
        if (count === 0) return
        pendingCLIEnable = { ids: ids, path: path, count: count }
        cliDialog().open()
    }
    // The New Item and New Folder commands of the window.
    function startCreateFolder() { vaultFolderSheet().present(kindFilter) }
    // Without a folder of its own, a new item goes into the folder tapped last.
    function startAddItem(folderPath) {
        addSheet().model = vault.makeAddToVault(kindFilter, folderPath || placementFolderPath)
        addSheet().open()
    }
    // The edit sheet of any item by id (the detail panes' Edit opens it too).
    function openEditor(id) {
        var form = vault.makeEditor(id)
        if (!form)
            return false
        editorSheet().form = form
        editorSheet().open()
        return true
    }
    function handleExit() {
        endSelection()
        draggingItemId = ""
        endDropFeedback()
        selectedItemId = ""
    }
    function endDropFeedback() {
        dropTargetRowId = ""
        targetingTopLevel = false
        springLoader.cancel()
        edgeScroller.stop()
    }
    // The New Item control, the empty vault's Add Item and the window's command.
    function startCreateItem() { startAddItem("") }

    // Whenever the set of items changes (a delete here, a folder deleted, another process), the
    // selections keep only the items that still exist; the pane of a gone item closes.
    function pruneSelection() {
        if (selectedIds.length > 0)
            selectedIds = vault.presentItemIds(selectedIds)
        if (vault.isEmpty)
            endSelection()
        if (selectedItemId.length > 0 && vault.presentItemIds([selectedItemId]).length === 0)
            selectedItemId = ""
        if (deletingIds.length > 0) {
            var left = vault.presentItemIds(deletingIds)
            // A bulk delete ends the selection mode once every item of it is gone.
            if (left.length === 0 && deletingIds.length > 1)
                endSelection()
            deletingIds = left
        }
        if (pendingNewItemId.length > 0)
            revealNewItem()
    }
    function revealNewItem() {
        var row = rowModel.revealItem(pendingNewItemId)
        if (row < 0)
            return
        selectedItemId = pendingNewItemId
        pendingNewItemId = ""
        list.currentIndex = row
        list.positionViewAtIndex(row, ListView.Contain)
    }
    function deleteConfirmed(ids) {
        deletingIds = ids
        vault.deleteItemsOf(ids)
    }

    // What a tap, Return or Space does on a row. A folder becomes the place for new items; in the
    // tree it also opens or closes, while the search results list every folder open already.
    function activateRow(row) {
        list.currentIndex = row.index
        list.forceActiveFocus()
        if (row.isFolder) {
            placementRowId = row.rowId
            placementFolderPath = row.isUnfiled ? "" : row.fullPath
            if (!rowModel.isSearching)
                rowModel.toggleExpanded(row.rowId)
        } else if (selecting) {
            toggleSelection(row.itemId)
        } else {
            selectedItemId = row.itemId
        }
    }
    function setRowExpanded(row, expanded) {
        if (row && row.isFolder && !rowModel.isSearching)
            rowModel.setExpanded(row.rowId, expanded)
    }
    // Delete on an item of a selection of several deletes the whole selection.
    function requestDeleteOf(id) {
        askDelete(selecting && selectedIds.length > 1 && isSelected(id) ? selectedIds : [id])
    }

    // Opens `menu` below `y` of `anchor`, or moved up as far as it takes to show every entry when
    // the room below is short and the window has room for it: a menu placed where it does not
    // fit would be cut down to that room and scroll.
    function openMenuAt(menu, anchor, x, y) {
        var full = menu.topPadding + menu.bottomPadding
        for (var i = 0; i < menu.count; ++i)
            full += menu.itemAt(i).implicitHeight
        var top = anchor.mapToItem(null, x, y).y
        var first = Math.max(0, menu.topMargin)
        var last = view.Window.height - Math.max(0, menu.bottomMargin)
        if (top + full > last && full <= last - first)
            y -= Math.min(top + full - last, top - first)
        menu.popup(anchor, x, y)
        return menu
    }
    function openRowMenu(row) {
        if (row.isFolder && row.isUnfiled)
            return null
        var menu = row.isFolder
                ? menus().folderMenu.createObject(view, { screen: view, path: row.fullPath, itemCount: row.itemCount })
                : menus().itemMenu.createObject(view, { screen: view, itemId: row.itemId, itemType: row.itemType,
                                                        isFavorite: row.isFavorite, isCliEnabled: row.isCliEnabled,
                                                        folderPath: row.folderPath })
        return openMenuAt(menu, row, DesignSystem.spacing.xl, row.height)
    }
    function openFolderAddMenu(row, button) {
        var menu = menus().addMenu.createObject(view, { screen: view, path: row.fullPath })
        button.menu = menu
        menu.closed.connect(function () { button.menu = null })
        return openMenuAt(menu, button, 0, button.height)
    }

    // The one drag of the list: an item's payload is made when its drag starts. The platform drag
    // runs its own event loop: started once the handler's change has been delivered, not from
    // inside it, and ended with the handler.
    Item {
        id: dragProxy
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.MoveAction
        Drag.onDragFinished: function () { view.draggingItemId = ""; view.dropTargetRowId = "" }
    }
    function startItemDrag(id, handler) {
        draggingItemId = id
        dragProxy.Drag.mimeData = DragPayloads.mimeData("vault", id)
        Qt.callLater(() => { if (handler.active) dragProxy.Drag.active = true })
    }
    function endItemDrag() { dragProxy.Drag.active = false }

    Keys.onEscapePressed: handleExit()

    // The menus, dialogs and sheets are read from their files the first time one is wanted, so a
    // window that never opens one has read none of them, nor what they are made of. A dialog or
    // sheet is made the first time it is asked for and kept from then on.
    property VaultScreenMenus madeMenus: null
    property VaultScreenSheets madeSheets: null
    property var madeDialogs: ({})
    function menus() {
        if (!madeMenus)
            madeMenus = Qt.createComponent(Qt.resolvedUrl("VaultScreenMenus.qml")).createObject(view, { screen: view, rows: rowModel })
        return madeMenus
    }
    function made(name, component) {
        var dialog = madeDialogs[name]
        if (!dialog) {
            if (!component) {
                if (!madeSheets)
                    madeSheets = Qt.createComponent(Qt.resolvedUrl("VaultScreenSheets.qml")).createObject(view, { screen: view, vault: view.vault })
                component = madeSheets[name]
            }
            dialog = component.createObject(view)
            madeDialogs[name] = dialog
        }
        return dialog
    }
    function deleteDialog() { return made("deleteDialog") }
    function cliDialog() { return made("cliDialog") }
    function folderDeleteDialog() { return made("folderDeleteDialog") }
    function errorAlert() { return made("errorAlert") }
    function vaultFolderSheet() { return made("vaultFolderSheet") }
    function addSheet() { return made("addSheet") }
    function editorSheet() { return made("editorSheet") }
    function folderSheet() { return made("folderSheet") }
    function renameSheet() { return made("renameSheet") }
    function folderExport() { return made("folderExport") }
    function commandSheet() { return made("commandSheet") }
    function exportErrorAlert() { return made("exportErrorAlert") }

    VaultListRows {
        id: rowModel
        source: view.vault
        kindFilter: view.kindFilter
    }

    FolderSpringLoader {
        id: springLoader
        onOpenRequested: function (path) { rowModel.setExpanded(path, true) }
    }
    DragEdgeAutoScroller {
        id: edgeScroller
        flickable: list
    }
    ListColumnWidth { id: columnWidth }
    Connections {
        target: view.vault
        function onItemSetChanged() { view.pruneSelection() }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The list column.
        ColumnLayout {
            objectName: "vaultListColumn"
            // The stored width, shared with the authenticator's list; the handle moves it.
            Layout.preferredWidth: columnWidth.value
            Layout.minimumWidth: columnWidth.value
            Layout.maximumWidth: columnWidth.value
            Layout.fillHeight: true
            spacing: DesignSystem.spacing.sm

            // The search field, or the bulk actions while selecting (one place, one height),
            // beside the screen's main action.
            RowLayout {
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.sm

                Item {
                    Layout.fillWidth: true
                    implicitHeight: search.implicitHeight

                    SearchField {
                        id: search
                        objectName: "vaultSearchField"
                        anchors.fill: parent
                        visible: !view.selecting
                        prompt: "Search vault"
                        onTextChanged: view.vault.searchText = text
                    }

                    // Made only while selecting: the window keeps no bulk actions or their menus unused.
                    Loader {
                        anchors.fill: parent
                        active: view.selecting
                        visible: active
                        function load() { active ? setSource(Qt.resolvedUrl("VaultSelectionBar.qml"), { screen: view }) : setSource("") }
                        onActiveChanged: load()
                        Component.onCompleted: load()
                    }
                }
                CreateControl {
                    objectName: "vaultCreate"
                    visible: !view.selecting
                    title: "New Item"
                    symbol: "plus"
                    secondaryTitle: "New Folder"
                    secondarySymbol: "folder.badge.plus"
                    onTriggered: view.startCreateItem()
                    onSecondaryTriggered: view.startCreateFolder()
                }
            }

            SplitBrowseListHeader {
                Layout.fillWidth: true
                title: view.vault.listTitle(view.kindFilter, rowModel.favoritesOnly)

                AppButton {
                    id: sortButton
                    objectName: "vaultSortButton"
                    text: rowModel.sortOrder === 0 ? "Sort: Name" : "Sort: Recent"
                    Accessible.name: "Sort vault items"
                    Accessible.description: rowModel.sortOrder === 0 ? "Name" : "Recent"
                    onClicked: view.openMenuAt(view.made("sortMenu", view.menus().sortMenu), sortButton, 0, sortButton.height)
                }
                AppButton {
                    id: filterButton
                    objectName: "vaultFilterButton"
                    // The symbol alone: the header keeps room for the longest title.
                    symbol: "list.bullet"
                    implicitWidth: implicitHeight
                    ToolTip.visible: hovered
                    ToolTip.text: "Filter"
                    Accessible.name: "Filter vault items"
                    Accessible.description: view.vault.listTitle(view.kindFilter, rowModel.favoritesOnly)
                    onClicked: view.openMenuAt(view.made("filterMenu", view.menus().filterMenu), filterButton, 0, filterButton.height)
                }
                // Items are stored on this machine only: the sync control shows "Local only" and
                // reloads what is stored.
                SyncControl {
                    objectName: "vaultSync"
                    status: view.vault.syncStatus
                    onClicked: view.vault.loadItems()
                }
                AppButton {
                    objectName: "vaultSelectButton"
                    text: view.selecting ? "Done" : "Select"
                    Accessible.name: view.selecting ? "Done" : "Select vault items"
                    onClicked: view.selecting ? view.endSelection() : (view.selecting = true)
                }
            }

            GlassSurface {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ListView {
                    id: list
                    objectName: "vaultList"
                    anchors.fill: parent
                    anchors.margins: DesignSystem.spacing.xs
                    clip: true
                    model: rowModel
                    focus: true
                    activeFocusOnTab: true
                    keyNavigationEnabled: true
                    currentIndex: 0
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    // Rows are made as they come into view, from the ones that left it: rows kept
                    // ready out of view would each hold their picture for nothing.
                    cacheBuffer: 0
                    Accessible.role: Accessible.List
                    Accessible.name: "Vault items"
                    ScrollBar.vertical: ScrollBar {}
                    // Every row of the list is a VaultListRow.
                    readonly property VaultListRow currentRow: currentItem as VaultListRow

                    Keys.onReturnPressed: if (currentRow) currentRow.activate()
                    Keys.onSpacePressed: if (currentRow) currentRow.activate()
                    Keys.onDeletePressed: if (currentRow && !currentRow.isFolder) currentRow.requestDelete()
                    Keys.onMenuPressed: if (currentRow) currentRow.openMenu()
                    Keys.onRightPressed: view.setRowExpanded(currentRow, true)
                    Keys.onLeftPressed: view.setRowExpanded(currentRow, false)

                    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                    // qmllint disable unqualified
                    delegate: VaultListRow {
                        width: ListView.view.width
                        vault: view.vault
                        rows: rowModel
                        screen: view
                    }
                    // The keyboard's place: one ring, on the current row while the list has focus,
                    // drawn over the rows.
                    highlightFollowsCurrentItem: false
                    highlight: Item {
                        z: 2
                        visible: list.currentItem !== null
                        y: list.currentItem ? list.currentItem.y : 0
                        width: list.currentItem ? list.currentItem.width : 0
                        height: list.currentItem ? list.currentItem.height : 0
                        FocusRing {
                            objectName: "vaultListFocusRing"
                            target: parent
                            shown: list.activeFocus
                        }
                    }
                    // qmllint enable unqualified
                }

                // The one drop target of the list: a drop lands in the folder row under it, or
                // at the top level anywhere else on the list. Only this process's items are
                // taken; a collapsed folder with subfolders held under a drag opens after a
                // moment, and a drag near the top or bottom edge scrolls the list.
                DropArea {
                    id: listDrop
                    objectName: "vaultListDropArea"
                    anchors.fill: list
                    keys: [DragPayloads.mimeType("vault")]
                    property bool accepting: false
                    function folderRowAt(x, y) {
                        var item = list.itemAtIndex(list.indexAt(x + list.contentX, y + list.contentY)) as VaultListRow
                        return item && item.isFolder ? item : null
                    }
                    function track(x, y) {
                        edgeScroller.updateForLocation(y, list.height)
                        var folder = folderRowAt(x, y)
                        var id = folder && !folder.isUnfiled ? folder.rowId : ""
                        view.targetingTopLevel = id.length === 0
                        if (id === view.dropTargetRowId)
                            return
                        view.dropTargetRowId = id
                        view.cancelSpringLoad()
                        if (folder && !folder.isExpanded && folder.hasChildren)
                            view.springLoad(id)
                    }
                    onEntered: function (drag) {
                        accepting = DragPayloads.acceptedId("vault", drag.getDataAsString(DragPayloads.mimeType("vault")), drag.source).length > 0
                        if (!accepting) {
                            drag.accepted = false
                            return
                        }
                        track(drag.x, drag.y)
                    }
                    onPositionChanged: function (drag) { if (accepting) track(drag.x, drag.y) }
                    onExited: {
                        accepting = false
                        view.endDropFeedback()
                    }
                    onDropped: function (drop) {
                        var id = DragPayloads.acceptedId("vault", drop.getDataAsString(DragPayloads.mimeType("vault")), drop.source)
                        var folder = folderRowAt(drop.x, drop.y)
                        accepting = false
                        view.endDropFeedback()
                        if (id.length === 0) {
                            drop.accepted = false
                            return
                        }
                        view.vault.moveItemToFolderOf(id, folder && !folder.isUnfiled ? folder.fullPath : "")
                        drop.acceptProposedAction()
                    }
                }
                // The list itself is the target: a dashed frame over it, letting every click and
                // drop through.
                Rectangle {
                    objectName: "vaultTopLevelDropHighlight"
                    anchors.fill: list
                    anchors.margins: 10
                    visible: opacity > 0
                    opacity: view.targetingTopLevel && view.draggingItemId.length > 0 ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: DesignSystem.motion.fast } }
                    radius: 16
                    color: DesignSystem.alpha(DesignSystem.colors.accent, 0.06)
                    border.width: 2
                    border.color: DesignSystem.alpha(DesignSystem.colors.accent, 0.9)
                }

                // Made only while the vault is empty.
                Loader {
                    anchors.fill: parent
                    active: view.vault.isEmpty && !view.vault.isLoading
                    visible: active
                    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                    // qmllint disable unqualified
                    sourceComponent: Component {
                        Item {
                            Accessible.role: Accessible.Grouping
                            Accessible.name: "Empty vault. Store passwords, API keys, certificates, secure notes, and SSH keys."
                            ColumnLayout {
                                anchors.centerIn: parent
                                width: parent.width
                                spacing: DesignSystem.spacing.md
                                EmptyStateView {
                                    objectName: "vaultEmptyState"
                                    Layout.fillWidth: true
                                    icon: "lock.shield"
                                    title: "Your vault is empty"
                                    description: "Store passwords, API keys,\ncertificates, secure notes,\nand SSH keys"
                                    hasAction: true
                                    actionTitle: "Add Item"
                                    onActionTriggered: view.startCreateItem()
                                }
                                AppButton {
                                    objectName: "vaultEmptyNewFolder"
                                    Layout.alignment: Qt.AlignHCenter
                                    symbol: "folder.badge.plus"
                                    text: "New Folder"
                                    onClicked: view.startCreateFolder()
                                }
                            }
                        }
                    }
                    // qmllint enable unqualified
                }

                Label {
                    objectName: "vaultNoResults"
                    anchors.centerIn: parent
                    visible: !view.vault.isEmpty && rowModel.count === 0
                    text: rowModel.isSearching ? "No items match the search" : "No items"
                    font: DesignSystem.fonts.body
                    color: DesignSystem.colors.textSecondary
                }
            }
        }

        // Drag it, or focus it and use the arrow keys: 16 points a step within the range.
        ResizableHandle {
            objectName: "vaultColumnHandle"
            Layout.fillHeight: true
            Layout.leftMargin: DesignSystem.spacing.xs
            Layout.rightMargin: DesignSystem.spacing.xs
            minimum: columnWidth.minimum
            maximum: columnWidth.maximum
            value: columnWidth.value
            onValueChanged: if (value !== columnWidth.value) columnWidth.value = value
        }

        // The detail pane of the selected item: a new pane for every selection, so nothing
        // revealed in one item's pane carries over to the next.
        GlassSurface {
            objectName: "vaultDetailPane"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            DetailPanePlaceholder {
                anchors.fill: parent
                visible: view.selectedItemId.length === 0
                icon: "key.viewfinder"
                title: "Select an item"
                hint: "Choose an item to view its details"
                titleName: "vaultDetailPlaceholder"
            }
            // Read from its file when an item is first selected.
            Loader {
                id: detailLoader
                anchors.fill: parent
            }
            Connections {
                target: detailLoader.item
                function onClosed() { view.selectedItemId = "" }
                // The pane's Edit opens the item's edit sheet; the sheet reloads the pane when it
                // closes.
                function onEditRequested(id, kind) { view.openEditor(id) }
            }
        }
    }
    function showDetail() {
        detailLoader.setSource("")
        if (selectedItemId.length > 0)
            detailLoader.setSource(Qt.resolvedUrl("VaultItemDetailPane.qml"), { vault: view.vault, itemId: view.selectedItemId })
    }
    Component.onCompleted: showDetail()

    function presentCommandSheet(sheet) {
        if (!sheet)
            return false
        commandSheet().model = sheet
        commandSheet().open()
        return true
    }
    function generateItemCommand(id) { return presentCommandSheet(vault.makeItemCommandSheet(id)) }
    function generateFolderCommand(path) { return presentCommandSheet(vault.makeFolderCommandSheet(path, kindFilter)) }

    Connections {
        target: view.vault
        function onChanged() {
            if (view.vault.loadError.length > 0 && !view.errorAlert().opened)
                errorAlert().open()
        }
    }
    // A hidden window shows no secret when it comes back.
    Connections {
        target: view.Window.window
        function onVisibleChanged() {
            if (view.Window.window.visible)
                return
            var add = view.madeDialogs["addSheet"]
            var editor = view.madeDialogs["editorSheet"]
            if (add && add.model) add.model.conceal()
            if (editor && editor.form) editor.form.conceal()
        }
    }

    function askDeleteFolder(path) {
        pendingFolderDeletion = { path: path, kind: kindFilter }
        folderDeleteDialog().open()
    }
    function startSubfolder(path) {
        folderSheet().parentPath = path
        folderSheet().hasParent = true
        folderSheet().folderPath = ""
        folderSheet().open()
    }
    // The rename sheet starts on the whole path: a new last part renames, another parent moves.
    function startRenameFolder(path) {
        renameSheet().renamedPath = path
        renameSheet().folderPath = path
        renameSheet().open()
    }
    // A folder is shared sealed; a failure to export it is shown and nothing opens.
    function exportFolder(path) {
        var sheet = vault.makeFolderExport(path, kindFilter)
        if (!sheet) {
            exportErrorAlert().open()
            return
        }
        folderExport().model = sheet
        folderExport().open()
    }
    // After an item's edit sheet closes (saved or not), its pane shows the stored item again.
    function reloadDetail() {
        if (detailLoader.item)
            (detailLoader.item as VaultItemDetailPane).detail.load()
    }
    function springLoad(rowId) { springLoader.schedule(rowId, 0.6) }
    function cancelSpringLoad() { springLoader.cancel() }
}
