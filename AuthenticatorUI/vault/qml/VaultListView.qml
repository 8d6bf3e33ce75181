import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault
import Kestrow.Transfer

// The vault section: the folder tree of the vault's items beside the detail pane. Rules and
// texts live in the view model (`vault`); this file lays out, binds and animates.
Item {
    id: view
    objectName: "vaultListView"

    required property var vault
    // A VaultItemType value; -1 for every kind.
    property int kindFilter: -1
    property string selectedItemId: ""
    onSelectedItemIdChanged: {
        detailLoader.sourceComponent = null
        detailLoader.sourceComponent = detailComponent
    }
    property bool selecting: false
    property var selectedIds: []
    property string draggingItemId: ""
    property string dropTargetRowId: ""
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
    property var pendingFolderDeletion: ({ path: "", kind: -1 })

    readonly property var kindSymbols: ["key.fill", "key", "checkmark.seal", "note.text", "terminal"]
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
        dropTargetRowId = ""
        springLoader.cancel()
        selectedItemId = ""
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

    // The header's menus: each made when it first opens and kept. A choice toggles its entry, so
    // the entry's mark is bound to the state again.
    Component {
        id: sortMenuComponent
        AppMenu {
            objectName: "vaultSortMenu"
            font: DesignSystem.fonts.body
            AppMenuItem {
                objectName: "vaultSortByName"
                text: "Name"
                checkable: true
                checked: rowModel.sortOrder === 0
                onTriggered: {
                    rowModel.sortOrder = 0
                    checked = Qt.binding(() => rowModel.sortOrder === 0)
                }
            }
            AppMenuItem {
                objectName: "vaultSortByRecent"
                text: "Recent"
                checkable: true
                checked: rowModel.sortOrder === 1
                onTriggered: {
                    rowModel.sortOrder = 1
                    checked = Qt.binding(() => rowModel.sortOrder === 1)
                }
            }
        }
    }
    // The kind shown is the window's choice, made in its sidebar; this menu holds the rest.
    Component {
        id: filterMenuComponent
        AppMenu {
            objectName: "vaultFilterMenu"
            font: DesignSystem.fonts.body
            AppMenuItem {
                objectName: "vaultFilterFavorites"
                text: "Favorites"
                checkable: true
                checked: rowModel.favoritesOnly
                onTriggered: {
                    rowModel.favoritesOnly = !rowModel.favoritesOnly
                    checked = Qt.binding(() => rowModel.favoritesOnly)
                }
            }
            AppMenuSeparator {}
            AppMenuItem {
                objectName: "vaultExpandAll"
                text: "Expand All"
                enabled: rowModel.canExpandAll
                onTriggered: rowModel.expandAll()
            }
            AppMenuItem {
                objectName: "vaultCollapseAll"
                text: "Collapse All"
                enabled: rowModel.canCollapseAll
                onTriggered: rowModel.collapseAll()
            }
        }
    }

    // The rows' menus: one made for the row when it opens, showing the row as it is then, and
    // gone when it closes.
    Component { id: itemMenuComponent; VaultItemMenu {} }
    Component { id: folderMenuComponent; VaultFolderMenu {} }
    Component { id: addMenuComponent; VaultFolderAddMenu {} }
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
                ? folderMenuComponent.createObject(view, { screen: view, path: row.fullPath, itemCount: row.itemCount })
                : itemMenuComponent.createObject(view, { screen: view, itemId: row.itemId, itemType: row.itemType,
                                                         isFavorite: row.isFavorite, isCliEnabled: row.isCliEnabled,
                                                         folderPath: row.folderPath })
        return openMenuAt(menu, row, DesignSystem.spacing.xl, row.height)
    }
    function openFolderAddMenu(row, button) {
        var menu = addMenuComponent.createObject(view, { screen: view, path: row.fullPath })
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

    // The dialogs and sheets below are made the first time one is asked for and kept from then
    // on, so a window that never opens one holds none of them.
    property var madeDialogs: ({})
    function made(name, component) {
        var dialog = madeDialogs[name]
        if (!dialog) {
            dialog = component.createObject(view)
            madeDialogs[name] = dialog
        }
        return dialog
    }

    VaultListRows {
        id: rowModel
        source: view.vault
        kindFilter: view.kindFilter
    }

    FolderSpringLoader {
        id: springLoader
        onOpenRequested: function (path) { rowModel.setExpanded(path, true) }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The list column.
        ColumnLayout {
            objectName: "vaultListColumn"
            // 480 wide where the window allows, never so wide that the detail pane is lost.
            readonly property real columnWidth: Math.round(Math.min(480, Math.max(340, view.width * 0.6)))
            Layout.preferredWidth: columnWidth
            Layout.minimumWidth: columnWidth
            Layout.maximumWidth: columnWidth
            Layout.fillHeight: true
            spacing: DesignSystem.spacing.sm

            SplitBrowseListHeader {
                Layout.fillWidth: true
                title: view.vault.listTitle(view.kindFilter, rowModel.favoritesOnly)

                AppButton {
                    id: sortButton
                    objectName: "vaultSortButton"
                    text: rowModel.sortOrder === 0 ? "Sort: Name" : "Sort: Recent"
                    Accessible.name: "Sort vault items"
                    Accessible.description: rowModel.sortOrder === 0 ? "Name" : "Recent"
                    onClicked: view.openMenuAt(view.made("sortMenu", sortMenuComponent), sortButton, 0, sortButton.height)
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
                    onClicked: view.openMenuAt(view.made("filterMenu", filterMenuComponent), filterButton, 0, filterButton.height)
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

            // The search field, or the bulk actions while selecting: one place, one height.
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
                    sourceComponent: Component {
                        RowLayout {
                            objectName: "vaultSelectionBar"
                            spacing: DesignSystem.spacing.sm
                            readonly property int count: view.selectedIds.length
                            Label {
                                objectName: "vaultSelectionCount"
                                text: parent.count + " Selected"
                                font: DesignSystem.fonts.bodySemibold
                                color: DesignSystem.colors.textPrimary
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                Layout.leftMargin: DesignSystem.spacing.sm
                            }
                            // Clear, the path copy and the CLI and delete buttons act on a selection:
                            // they keep their places and are only disabled while it is empty.
                            AppButton {
                                objectName: "vaultClearSelection"
                                text: "Clear"
                                enabled: parent.count > 0
                                onClicked: view.clearSelection()
                            }
                            AppButton {
                                id: copyPathsButton
                                objectName: "vaultCopySelectedPaths"
                                text: String(parent.count)
                                symbol: "link"
                                enabled: parent.count > 0
                                Accessible.name: "Copy selected paths"
                                Accessible.description: "Choose Kestrow URI or shell export"
                                ToolTip.visible: hovered
                                ToolTip.text: "Copy selected paths"
                                onClicked: selectedPathsMenu.popup(copyPathsButton, 0, copyPathsButton.height)
                                PathCopyMenu {
                                    id: selectedPathsMenu
                                    objectName: "vaultSelectedPathsMenu"
                                    title: String(view.selectedIds.length)
                                    onChosen: (format) => view.vault.copySelectedPathsOf(view.selectedIds, format)
                                }
                            }
                            AppButton {
                                id: cliButton
                                objectName: "vaultSelectionCLI"
                                text: "CLI"
                                symbol: "terminal"
                                enabled: parent.count > 0
                                Accessible.name: "CLI access for selected"
                                onClicked: selectionCLIMenu.popup(cliButton, 0, cliButton.height)
                                AppMenu {
                                    id: selectionCLIMenu
                                    objectName: "vaultSelectionCLIMenu"
                                    font: DesignSystem.fonts.body
                                    AppMenuItem {
                                        objectName: "vaultEnableCLISelected"
                                        text: "Enable CLI Access for Selected"
                                        onTriggered: view.askEnableCLI(view.selectedIds, "", view.selectedIds.length)
                                    }
                                    AppMenuItem {
                                        objectName: "vaultDisableCLISelected"
                                        text: "Disable CLI Access for Selected"
                                        onTriggered: view.vault.setCLIAccessOf(view.selectedIds, false)
                                    }
                                }
                            }
                            AppButton {
                                objectName: "vaultDeleteSelected"
                                text: String(parent.count)
                                symbol: "trash"
                                kind: "destructive"
                                enabled: parent.count > 0
                                Accessible.name: "Delete Selected (" + parent.count + ")"
                                onClicked: view.askDelete(view.selectedIds)
                            }
                        }
                    }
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
                    Accessible.role: Accessible.List
                    Accessible.name: "Vault items"
                    ScrollBar.vertical: ScrollBar {}

                    Keys.onReturnPressed: if (currentItem) currentItem.activate()
                    Keys.onSpacePressed: if (currentItem) currentItem.activate()
                    Keys.onDeletePressed: if (currentItem && !currentItem.isFolder) currentItem.requestDelete()
                    Keys.onMenuPressed: if (currentItem) currentItem.openMenu()
                    Keys.onRightPressed: view.setRowExpanded(currentItem, true)
                    Keys.onLeftPressed: view.setRowExpanded(currentItem, false)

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
                }

                // The one drop target of the list: a drop lands in the folder row under it. Only
                // this process's items are taken; a collapsed folder with subfolders held under
                // a drag opens after a moment.
                DropArea {
                    id: listDrop
                    objectName: "vaultListDropArea"
                    anchors.fill: list
                    keys: [DragPayloads.mimeType("vault")]
                    property bool accepting: false
                    function folderRowAt(x, y) {
                        var item = list.itemAtIndex(list.indexAt(x + list.contentX, y + list.contentY))
                        return item && item.isFolder ? item : null
                    }
                    function track(x, y) {
                        var folder = folderRowAt(x, y)
                        var id = folder ? folder.rowId : ""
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
                        view.dropTargetRowId = ""
                        view.cancelSpringLoad()
                    }
                    onDropped: function (drop) {
                        var id = DragPayloads.acceptedId("vault", drop.getDataAsString(DragPayloads.mimeType("vault")), drop.source)
                        var folder = folderRowAt(drop.x, drop.y)
                        accepting = false
                        view.dropTargetRowId = ""
                        view.cancelSpringLoad()
                        if (id.length === 0 || !folder) {
                            drop.accepted = false
                            return
                        }
                        view.vault.moveItemToFolderOf(id, folder.isUnfiled ? "" : folder.fullPath)
                        drop.acceptProposedAction()
                    }
                }

                // Made only while the vault is empty.
                Loader {
                    anchors.fill: parent
                    active: view.vault.isEmpty && !view.vault.isLoading
                    visible: active
                    sourceComponent: Component {
                        EmptyStateView {
                            objectName: "vaultEmptyState"
                            icon: "lock.shield"
                            title: "Your vault is empty"
                            description: "Store passwords, API keys,\ncertificates, secure notes,\nand SSH keys"
                            hasAction: true
                            actionTitle: "New Folder"
                            onActionTriggered: view.startCreateFolder()
                        }
                    }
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

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            Layout.leftMargin: DesignSystem.spacing.md
            Layout.rightMargin: DesignSystem.spacing.md
            color: DesignSystem.colors.border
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
            Loader {
                id: detailLoader
                anchors.fill: parent
                active: view.selectedItemId.length > 0
                sourceComponent: detailComponent
            }
        }
    }

    // The pane is keyed by the item: another selection tears this one down and builds a fresh one.
    Component {
        id: detailComponent
        VaultItemDetailPane {
            vault: view.vault
            itemId: view.selectedItemId
            onClosed: view.selectedItemId = ""
            // The pane's Edit opens the item's edit sheet; the sheet reloads the pane when it closes.
            onEditRequested: function (id, kind) { view.openEditor(id) }
        }
    }

    Component {
        id: deleteDialogComponent
        VaultAlert {
            objectName: "vaultDeleteDialog"
            title: view.vault.deleteItemsTitle(view.pendingDeletion.length)
            message: view.pendingDeletion.length === 1 ? "The item and its secret are removed from the vault."
                                                        : "The items and their secrets are removed from the vault."
            confirmTitle: "Delete"
            destructive: true
            onConfirmed: {
                var gone = view.pendingDeletion
                view.vault.deleteItemsOf(gone)
                if (gone.length > 1)
                    view.endSelection()
                else
                    view.selectedIds = view.selectedIds.filter(function (id) { return gone.indexOf(id) < 0 })
                view.pendingDeletion = []
            }
        }
    }
    function deleteDialog() { return made("deleteDialog", deleteDialogComponent) }

    Component {
        id: cliDialogComponent
        VaultAlert {
            objectName: "vaultEnableCLIDialog"
            title: view.vault.enableCLIAccessTitle(view.pendingCLIEnable.count)
            message: "The command-line tool can then read them. You confirm it as the device owner."
            confirmTitle: "Enable"
            onConfirmed: {
                if (view.pendingCLIEnable.path.length > 0)
                    view.vault.setCLIAccessInFolderOf(view.pendingCLIEnable.path, view.kindFilter, true)
                else
                    view.vault.setCLIAccessOf(view.pendingCLIEnable.ids, true)
            }
        }
    }
    function cliDialog() { return made("cliDialog", cliDialogComponent) }

    Component {
        id: folderDeleteDialogComponent
        VaultAlert {
            objectName: "vaultDeleteFolderDialog"
            title: "Delete Folder?"
            message: view.vault.folderDeletionMessage(view.pendingFolderDeletion.path, view.pendingFolderDeletion.kind)
            confirmTitle: "Delete"
            destructive: true
            onConfirmed: view.vault.deleteFolderOf(view.pendingFolderDeletion.path, view.pendingFolderDeletion.kind)
        }
    }
    function folderDeleteDialog() { return made("folderDeleteDialog", folderDeleteDialogComponent) }

    // A failed load or change: shown until dismissed; the list already shows what is stored.
    Component {
        id: errorAlertComponent
        VaultAlert {
            objectName: "vaultErrorDialog"
            title: "Metadata Unavailable"
            message: view.vault.loadError
            showsCancel: false
            onClosed: if (view.vault.loadError.length > 0) view.vault.clearLoadError()
        }
    }
    function errorAlert() { return made("errorAlert", errorAlertComponent) }

    Component {
        id: vaultFolderSheetComponent
        CreateVaultFolderSheet {
            objectName: "vaultNewFolderSheet"
            onCreated: (path, kind) => view.vault.createFolderOf(path, kind)
        }
    }
    function vaultFolderSheet() { return made("vaultFolderSheet", vaultFolderSheetComponent) }

    Component {
        id: addSheetComponent
        AddToVaultSheet {
            objectName: "addToVaultSheet"
            locked: view.vault.locked
        }
    }
    function addSheet() { return made("addSheet", addSheetComponent) }

    Component {
        id: editorSheetComponent
        VaultItemEditorSheet {
            objectName: "vaultItemEditorSheet"
            locked: view.vault.locked
            onSaved: view.vault.loadItems()
            onFinished: view.reloadDetail()
        }
    }
    function editorSheet() { return made("editorSheet", editorSheetComponent) }

    Component {
        id: folderSheetComponent
        CreateFolderSheet {
            objectName: "vaultFolderSheet"
            title: hasParent ? "New Subfolder" : "New Vault Folder"
            placeholder: "Folder name"
            onCreated: function (path) { view.vault.createFolderOf(path, view.kindFilter) }
        }
    }
    function folderSheet() { return made("folderSheet", folderSheetComponent) }

    Component {
        id: renameSheetComponent
        CreateFolderSheet {
            objectName: "vaultRenameFolderSheet"
            property string renamedPath
            title: "Rename Vault Folder"
            placeholder: "e.g. Team/API"
            submitButtonTitle: "Rename"
            onCreated: function (path) { view.vault.renameFolderOf(renamedPath, path, view.kindFilter) }
        }
    }
    function renameSheet() { return made("renameSheet", renameSheetComponent) }

    Component {
        id: folderExportComponent
        Popup {
            id: exportSheet
            objectName: "vaultFolderExportSheet"
            property var model: null
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            padding: 0
            closePolicy: Popup.CloseOnEscape
            onClosed: {
                if (model) model.cancel()
                model = null
            }
            Loader {
                active: exportSheet.model !== null
                sourceComponent: BackupExportView { model: exportSheet.model }
            }
            Connections {
                target: exportSheet.model
                ignoreUnknownSignals: true
                function onDismissed() { exportSheet.close() }
            }
        }
    }
    function folderExport() { return made("folderExport", folderExportComponent) }

    // The "Generate Command" sheet of an item or a folder: a new sheet for every request.
    Component {
        id: commandSheetComponent
        Popup {
            id: generatorSheet
            objectName: "vaultCommandSheet"
            property var model: null
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            focus: true
            padding: 0
            closePolicy: Popup.CloseOnEscape
            onClosed: model = null
            // The sheet draws its own rounded panel.
            background: Item {}
            Loader {
                active: generatorSheet.model !== null
                focus: true
                sourceComponent: KestrowCommandGeneratorSheet { model: generatorSheet.model; focus: true }
            }
            Connections {
                target: generatorSheet.model
                ignoreUnknownSignals: true
                function onCloseRequested() { generatorSheet.close() }
            }
        }
    }
    function commandSheet() { return made("commandSheet", commandSheetComponent) }

    Component {
        id: exportErrorAlertComponent
        VaultAlert {
            objectName: "vaultExportFailedDialog"
            title: "Export Failed"
            message: view.vault.folderExportError
            showsCancel: false
            onClosed: view.vault.clearFolderExportError()
        }
    }
    function exportErrorAlert() { return made("exportErrorAlert", exportErrorAlertComponent) }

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
            if (view.vault.loadError.length > 0 && !errorAlert().opened)
                errorAlert().open()
        }
    }
    // A hidden window shows no secret when it comes back.
    Connections {
        target: view.Window.window
        function onVisibleChanged() {
            if (view.Window.window.visible)
                return
            var add = madeDialogs["addSheet"]
            var editor = madeDialogs["editorSheet"]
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
            detailLoader.item.detail.load()
    }
    function springLoad(rowId) { springLoader.schedule(rowId, 0.6) }
    function cancelSpringLoad() { springLoader.cancel() }
}
