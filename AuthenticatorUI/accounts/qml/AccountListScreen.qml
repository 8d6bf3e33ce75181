import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The authenticator section: the list column (search, header, folders and accounts with their
// live codes) beside the selected account's detail pane. Every rule and text comes from the
// browser model; this file lays them out.
Item {
    id: screen

    required property var browser
    // The app's lock: while it holds, no code is shown or copied.
    property bool locked: false

    objectName: "accountListScreen"
    // Whether the list header's buttons show their names beside their symbols.
    readonly property bool roomyHeader: DesignSystem.textSize === "small"
    onLockedChanged: screen.browser.locked = locked
    Component.onCompleted: {
        screen.browser.locked = locked
        screen.browser.appear()
    }
    Component.onDestruction: screen.browser.disappear()

    // The create actions the window's File menu and its Ctrl+N and Ctrl+Shift+N run on the
    // browser shown, the same two the vault offers.
    function startAddItem(folderPath) {
        if (folderPath && folderPath.length > 0)
            screen.browser.openAddFormInFolder(folderPath)
        else
            screen.browser.openAddForm()
    }
    function startCreateFolder() { folderSheet.open() }

    // Coming back to the window shows what changed meanwhile (another process, the tool).
    readonly property var hostWindow: Window.window
    Connections {
        target: screen.hostWindow
        function onActiveChanged() {
            if (screen.hostWindow.active)
                screen.browser.reload()
        }
    }
    Keys.onEscapePressed: {
        screen.endDrag()
        screen.browser.cancelTransientState()
    }

    // The drag of an account: the row it would land in, the folder that opens under it, and the
    // list scrolling by itself near its edges.
    property string dropTargetRowId: ""
    property bool targetingUnfiled: false
    function springLoad(rowId) { springLoader.schedule(rowId, 0.6) }
    function cancelSpringLoad() { springLoader.cancel() }
    function autoScroll(y) { edgeScroller.updateForLocation(y, list.height) }
    function endDrag() {
        dropTargetRowId = ""
        targetingUnfiled = false
        springLoader.cancel()
        edgeScroller.stop()
    }

    FolderSpringLoader {
        id: springLoader
        onOpenRequested: path => screen.browser.expandFolder(path)
    }
    DragEdgeAutoScroller {
        id: edgeScroller
        flickable: list
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The toolbar: the search field as wide as the detail pane leaves room for (never
        // narrower than 320), then the sync control while sync is on, and the create control.
        RowLayout {
            objectName: "accountToolbar"
            Layout.fillWidth: true
            Layout.margins: DesignSystem.spacing.sm
            spacing: DesignSystem.spacing.sm
            SearchField {
                id: search
                objectName: "accountSearch"
                Layout.preferredWidth: BrowseRules.searchFieldWidth(detailArea.width, false,
                                                                    screen.browser.showsSyncControl ? 48 : 0)
                Layout.maximumWidth: Math.max(200, screen.width - 380)
                prompt: "Search accounts"
                text: screen.browser.searchText
                onTextChanged: screen.browser.searchText = text
            }
            Item { Layout.fillWidth: true }
            SyncControl {
                objectName: "accountSync"
                visible: screen.browser.showsSyncControl
                status: screen.browser.syncStatus
                onClicked: screen.browser.reload()
            }
            CreateControl {
                objectName: "accountCreate"
                title: "New Account"
                symbol: "plus"
                secondaryTitle: "New Folder"
                secondarySymbol: "folder.badge.plus"
                onTriggered: screen.browser.openAddForm()
                onSecondaryTriggered: folderSheet.open()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ColumnLayout {
                objectName: "accountListColumn"
                Layout.preferredWidth: screen.browser.listColumnWidth
                Layout.fillWidth: false
                Layout.fillHeight: true
                spacing: DesignSystem.spacing.sm

                SplitBrowseListHeader {
                    Layout.fillWidth: true
                    title: screen.browser.headerTitle

                    AppButton {
                        id: sortButton
                        objectName: "accountSortButton"
                        visible: !screen.browser.selecting
                        text: screen.browser.sortLabel
                        symbol: "chevron.down"
                        Accessible.name: "Sort accounts"
                        Accessible.description: screen.browser.sortTitle
                        onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
                        AppMenu {
                            id: sortMenu
                            objectName: "accountSortMenu"
                            font: DesignSystem.fonts.body
                            AppMenuItem { text: "Name"; checkable: true; checked: screen.browser.sortOrder === "name"; onTriggered: screen.browser.sortOrder = "name" }
                            AppMenuItem { text: "Recent"; checkable: true; checked: screen.browser.sortOrder === "recent"; onTriggered: screen.browser.sortOrder = "recent" }
                        }
                    }
                    AppButton {
                        id: filterButton
                        objectName: "accountFilterButton"
                        visible: !screen.browser.selecting
                        // Above the small text size the header has no room for every label: the
                        // symbol stays, the name is its tooltip and accessible name.
                        text: screen.roomyHeader ? "Filter" : ""
                        symbol: "list.bullet"
                        ToolTip.visible: hovered && !screen.roomyHeader
                        ToolTip.text: "Filter"
                        Accessible.name: "Filter accounts"
                        Accessible.description: screen.browser.headerTitle
                        onClicked: filterMenu.popup(filterButton, 0, filterButton.height)
                        AppMenu {
                            id: filterMenu
                            objectName: "accountFilterMenu"
                            font: DesignSystem.fonts.body
                            AppMenuItem { text: "All Items"; checkable: true; checked: !screen.browser.favoritesOnly; onTriggered: screen.browser.favoritesOnly = false }
                            AppMenuItem { text: "Favorites"; checkable: true; checked: screen.browser.favoritesOnly; onTriggered: screen.browser.favoritesOnly = true }
                            AppMenuSeparator {}
                            AppMenuItem { objectName: "expandAll"; text: "Expand All"; enabled: screen.browser.canExpandAll; onTriggered: screen.browser.expandAll() }
                            AppMenuItem { objectName: "collapseAll"; text: "Collapse All"; enabled: screen.browser.canCollapseAll; onTriggered: screen.browser.collapseAll() }
                        }
                    }
                    AppButton {
                        objectName: "accountSelectButton"
                        visible: !screen.browser.selecting
                        symbol: "checklist"
                        text: screen.roomyHeader ? "Select" : ""
                        Accessible.name: "Select accounts"
                        Accessible.description: "Inactive"
                        ToolTip.visible: hovered
                        ToolTip.text: "Select accounts"
                        onClicked: screen.browser.startSelectionMode()
                    }
                    AppButton {
                        objectName: "accountSelectionDone"
                        visible: screen.browser.selecting
                        text: "Done"
                        onClicked: screen.browser.endSelectionMode()
                    }
                    AppButton {
                        objectName: "accountSelectionClear"
                        visible: screen.browser.selecting && screen.browser.selectionCount > 0
                        text: "Clear"
                        onClicked: screen.browser.clearSelection()
                    }
                    AppButton {
                        id: copySelected
                        objectName: "accountSelectionCopy"
                        visible: screen.browser.selecting && screen.browser.selectionCount > 0
                        text: String(screen.browser.selectionCount)
                        symbol: "doc.on.doc"
                        Accessible.name: "Copy selected paths"
                        ToolTip.visible: hovered
                        ToolTip.text: "Copy selected paths"
                        onClicked: selectedPathMenu.popup(copySelected, 0, copySelected.height)
                        PathCopyMenu {
                            id: selectedPathMenu
                            onChosen: format => screen.browser.copySelectedPaths(format)
                        }
                    }
                    AppButton {
                        objectName: "accountSelectionDelete"
                        visible: screen.browser.selecting && screen.browser.selectionCount > 0
                        kind: "destructive"
                        text: String(screen.browser.selectionCount)
                        symbol: "trash"
                        Accessible.name: "Delete selected accounts"
                        onClicked: screen.browser.requestBatchDelete()
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // The list's own space: a dragged account dropped here leaves its folder.
                    DropArea {
                        objectName: "accountListDropArea"
                        anchors.fill: parent
                        keys: [DragPayloads.mimeType("account")]
                        onEntered: drag => {
                            if (DragPayloads.acceptedId("account", drag.getDataAsString(DragPayloads.mimeType("account")), drag.source).length === 0) {
                                drag.accepted = false
                                return
                            }
                            screen.targetingUnfiled = true
                        }
                        onPositionChanged: drag => screen.autoScroll(drag.y)
                        onExited: screen.endDrag()
                        onDropped: drop => {
                            const id = DragPayloads.acceptedId("account", drop.getDataAsString(DragPayloads.mimeType("account")), drop.source)
                            screen.endDrag()
                            if (id.length === 0) {
                                drop.accepted = false
                                return
                            }
                            screen.browser.dropAccount(id, "")
                            drop.acceptProposedAction()
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: screen.targetingUnfiled && screen.dropTargetRowId.length === 0
                            radius: DesignSystem.radius.lg
                            color: DesignSystem.alpha(DesignSystem.colors.accent, 0.05)
                            border.width: 1
                            border.color: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
                        }
                    }
                    ListView {
                        id: list
                        objectName: "accountList"
                        anchors.fill: parent
                        anchors.leftMargin: DesignSystem.spacing.sm
                        anchors.rightMargin: DesignSystem.spacing.sm
                        clip: true
                        spacing: DesignSystem.spacing.xs
                        model: screen.browser.rows
                        keyNavigationEnabled: true
                        activeFocusOnTab: true
                        Accessible.name: "Accounts"
                        ScrollBar.vertical: ScrollBar {}
                        delegate: AccountListRow {
                            width: ListView.view.width
                            // Qt 6.4's linter cannot see the screen's ids from inside a delegate or component.
                            browser: screen.browser // qmllint disable unqualified
                            host: screen // qmllint disable unqualified
                            onActivatedRow: isFolder ? screen.browser.toggleFolder(rowId) // qmllint disable unqualified
                                            : selecting ? screen.browser.toggleSelection(accountId)
                                            : screen.browser.select(accountId)
                            onCopyRequested: screen.browser.copyCode(accountId) // qmllint disable unqualified
                        }
                    }
                    EmptyStateView {
                        anchors.centerIn: parent
                        visible: screen.browser.emptyState.visible
                        icon: screen.browser.emptyState.icon ?? ""
                        title: screen.browser.emptyState.title ?? ""
                        description: screen.browser.emptyState.description ?? ""
                        actionTitle: screen.browser.emptyState.actionTitle ?? ""
                        hasAction: actionTitle.length > 0
                        onActionTriggered: screen.browser.openAddForm()
                    }
                }
            }

            // Drag it, or focus it and use the arrow keys: 16 points a step within the range.
            ResizableHandle {
                objectName: "accountColumnHandle"
                Layout.fillHeight: true
                minimum: screen.browser.minimumListColumnWidth
                maximum: screen.browser.maximumListColumnWidth
                value: screen.browser.listColumnWidth
                onValueChanged: if (value !== screen.browser.listColumnWidth) screen.browser.listColumnWidth = value
            }

            Item {
                id: detailArea
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    anchors.fill: parent
                    active: screen.browser.detail.visible
                    sourceComponent: AccountDetailPane {
                        detail: screen.browser.detail // qmllint disable unqualified
                        onCopyRequested: screen.browser.copyCode(detail.accountId) // qmllint disable unqualified
                        onFavoriteToggled: screen.browser.toggleFavorite(detail.accountId) // qmllint disable unqualified
                        onNextCodeRequested: screen.browser.nextCode(detail.accountId) // qmllint disable unqualified
                        onDeleteRequested: screen.browser.requestDelete(detail.accountId) // qmllint disable unqualified
                        onEditRequested: screen.browser.openEditor(detail.accountId) // qmllint disable unqualified
                    }
                }
                DetailPanePlaceholder {
                    anchors.fill: parent
                    visible: !screen.browser.detail.visible
                    icon: screen.browser.detail.placeholderIcon ?? ""
                    title: screen.browser.detail.placeholderTitle ?? ""
                    hint: screen.browser.detail.placeholderHint ?? ""
                }
            }
        }
    }

    CreateFolderSheet {
        id: folderSheet
        objectName: "accountFolderSheet"
        title: "New OTP Folder"
        placeholder: "e.g. Team/Infra"
        submitButtonTitle: "Create"
        onCreated: path => screen.browser.createFolder(path)
    }

    // The add-account panel lives while the browser holds a form.
    // Reached through the loader: inside the panel, a window, `screen` names the window's screen.
    Loader {
        id: addLoader
        objectName: "addAccountLoader"
        readonly property var hostBrowser: screen.browser
        active: screen.browser.addForm !== null
        sourceComponent: AddAccountPanel {
            form: addLoader.hostBrowser.addForm // qmllint disable unqualified
            browser: addLoader.hostBrowser // qmllint disable unqualified
        }
    }

    // The account editor lives while the browser holds one.
    Loader {
        objectName: "accountEditorLoader"
        active: screen.browser.editor !== null
        sourceComponent: AccountEditorSheet { editor: screen.browser.editor } // qmllint disable unqualified
    }

    // The command generator of one account lives while the browser holds one.
    Loader {
        objectName: "accountCommandSheetLoader"
        active: screen.browser.commandSheet !== null
        sourceComponent: AppSheet {
            objectName: "accountCommandSheet"
            padding: 0
            // The sheet's own width; its height follows what it holds.
            width: 520
            height: commandSheetView.implicitHeight
            visible: true
            onClosed: screen.browser.closeCommandGenerator() // qmllint disable unqualified
            contentItem: KestrowCommandGeneratorSheet {
                id: commandSheetView
                model: screen.browser.commandSheet // qmllint disable unqualified
                focus: true
            }
        }
    }

    AppDialog {
        objectName: "deleteAccountDialog"
        visible: screen.browser.deleteConfirmation.visible
        title: screen.browser.deleteConfirmation.title ?? ""
        Label {
            width: parent ? parent.width : 0
            text: screen.browser.deleteConfirmation.message ?? ""
            wrapMode: Text.WordWrap
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            background: null
            // Qt 6.4's linter does not know DialogButtonBox's button roles, which Qt Quick does.
            AppButton { objectName: "deleteCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole } // qmllint disable type
            // The affirmative place, last; drawn as destructive and never the default.
            AppButton { objectName: "deleteConfirm"; kind: "destructive"; text: screen.browser.deleteConfirmation.confirmTitle ?? "Delete"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole } // qmllint disable type
            onRejected: screen.browser.cancelDelete()
            onAccepted: screen.browser.confirmDelete()
        }
        onRejected: screen.browser.cancelDelete()
    }

    AppDialog {
        objectName: "accountAlert"
        visible: screen.browser.alert.visible
        title: screen.browser.alert.title ?? ""
        Label {
            width: parent ? parent.width : 0
            text: screen.browser.alert.message ?? ""
            wrapMode: Text.WordWrap
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            background: null
            AppButton { objectName: "accountAlertOk"; text: "OK"; kind: "primary"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole } // qmllint disable type
        }
        onAccepted: screen.browser.dismissAlert()
        onRejected: screen.browser.dismissAlert()
    }
}
