import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One line of the account list: a folder with its count and disclosure, or an account with its
// issuer tile, names, live code and countdown. Clicking an account selects it; its code button
// copies the code.
ItemDelegate {
    id: row

    required property int index
    required property string rowId
    required property string kind
    required property int depth
    required property string title
    required property string subtitle
    required property int itemCount
    required property bool expanded
    required property string accountId
    required property string code
    required property string spokenCode
    required property int seconds
    required property real progress
    required property string countdownColor
    required property bool showsCountdown
    required property bool favorite
    required property bool selected
    required property bool copied
    required property string accessibleName
    required property string accessibleHint
    required property string accessibleValue
    required property string folderPath
    required property bool selecting
    required property bool picked
    required property bool hasSubfolders
    required property bool togglable
    // The browser model the menus act through, and the screen that keeps the drag's state.
    required property var browser
    required property var host

    // The row a dragged account would land in: a folder row, or an account row for its folder.
    readonly property bool dropTarget: host.dropTargetRowId === rowId

    readonly property bool isFolder: kind === "folder"

    signal activatedRow()
    signal copyRequested()

    objectName: "accountRow-" + rowId
    // Folders are lighter than the accounts they hold: a shorter row and a regular-weight title.
    height: isFolder ? Math.round(DesignSystem.accountRowHeight * 0.65) : DesignSystem.accountRowHeight
    leftPadding: DesignSystem.spacing.md + depth * 18
    rightPadding: DesignSystem.spacing.md
    focusPolicy: Qt.StrongFocus
    Accessible.name: accessibleName + (!isFolder && selecting ? (picked ? ", Selected" : ", Not selected") : "")
    // Qt Quick 6.4 gives an item no accessible value: the code and its expiry lead the description.
    Accessible.description: isFolder ? accessibleHint : accessibleValue + ". " + accessibleHint
    Accessible.role: isFolder ? Accessible.TreeItem : Accessible.ListItem

    // Filled when a menu opens, so it shows the state of that moment.
    property bool menuCanMoveUp: false
    property bool menuCanMoveDown: false
    property string menuDeleteTitle: "Delete"

    function openMenu() {
        if (isFolder) {
            // The unfiled bucket has no menu.
            if (folderPath.length > 0) folderMenu.popup(row, DesignSystem.spacing.xl, height)
            return
        }
        menuCanMoveUp = browser.canMoveUp(accountId)
        menuCanMoveDown = browser.canMoveDown(accountId)
        menuDeleteTitle = browser.rowDeleteTitle(accountId)
        accountMenu.popup(row, DesignSystem.spacing.xl, height)
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.openMenu()
    }
    Keys.onMenuPressed: row.openMenu()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            row.openMenu()
            event.accepted = true
        }
    }

    background: Rectangle {
        radius: DesignSystem.radius.lg
        color: row.selected || (row.selecting && row.picked) ? DesignSystem.alpha(DesignSystem.colors.accent, 0.07)
             : row.hovered ? DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45) : "transparent"
        border.width: 1
        border.color: row.selected || row.dropTarget || (row.selecting && row.picked) ? DesignSystem.alpha(DesignSystem.colors.accent, 0.5) : "transparent"
        FocusRing { target: parent; shown: row.visualFocus; cornerRadius: DesignSystem.radius.lg }
    }

    onClicked: row.activatedRow()
    Keys.onReturnPressed: row.activatedRow()
    Keys.onEnterPressed: row.activatedRow()

    contentItem: RowLayout {
        spacing: DesignSystem.spacing.md

        // The disclosure: a 16-point target around its chevron.
        Item {
            objectName: "folderChevron"
            visible: row.isFolder
            implicitWidth: 16
            implicitHeight: 16
            // Kept in place but unseen while searching, where a folder cannot be closed.
            opacity: row.togglable ? 1 : 0
            Symbol {
                anchors.centerIn: parent
                name: row.expanded ? "chevron.down" : "chevron.right"
                color: DesignSystem.colors.textSecondary
                size: 12
            }
            TapHandler {
                enabled: row.togglable
                onTapped: row.activatedRow()
            }
        }
        // The selection mark: an empty ring, filled with a check once picked.
        Rectangle {
            objectName: "selectionMark"
            visible: row.selecting && !row.isFolder
            implicitWidth: 18
            implicitHeight: 18
            radius: height / 2
            color: row.picked ? DesignSystem.colors.accent : "transparent"
            border.width: row.picked ? 0 : 1.5
            border.color: DesignSystem.colors.textSecondary
            Symbol {
                anchors.centerIn: parent
                visible: row.picked
                name: "checkmark"
                size: 11
                color: "white"
            }
        }
        FolderIconView { visible: row.isFolder; size: 24 }
        IssuerIcon {
            visible: !row.isFolder
            issuer: row.title
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.isFolder ? row.title : (row.title.length > 0 ? row.title : "Untitled")
                font: row.isFolder ? DesignSystem.fonts.body : DesignSystem.fonts.bodySemibold
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: !row.isFolder && row.subtitle.length > 0
                text: row.subtitle
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideRight
            }
        }
        StatBadge {
            visible: row.isFolder
            text: String(row.itemCount)
        }
        Symbol {
            visible: !row.isFolder && row.favorite
            name: "star.fill"
            color: DesignSystem.colors.favorite
            size: 12
        }
        // The code block: rolling digits over the ring and the seconds left. Clicking it copies
        // the code, which then stays in place and turns green while the copy is fresh.
        AbstractButton {
            id: codeButton
            objectName: "copyCode-" + row.accountId
            visible: !row.isFolder
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            leftPadding: DesignSystem.spacing.sm
            rightPadding: DesignSystem.spacing.sm
            topPadding: DesignSystem.spacing.xs
            bottomPadding: DesignSystem.spacing.xs
            scale: hovered ? 1.01 : 1.0
            Accessible.role: Accessible.Button
            Accessible.name: "Copy code for " + row.accessibleName
            Accessible.description: row.spokenCode
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Copy code"
            onClicked: row.copyRequested()
            background: GlassControl {
                visible: codeButton.hovered || row.copied
                active: row.copied
                FocusRing { target: parent; shown: codeButton.visualFocus }
            }
            contentItem: Column {
                spacing: DesignSystem.spacing.xs
                CodeDigits {
                    objectName: "rowCode-" + row.accountId
                    anchors.right: parent.right
                    code: row.code
                    spokenCode: row.spokenCode
                    copied: row.copied
                }
                Row {
                    anchors.right: parent.right
                    visible: row.showsCountdown
                    spacing: 5
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Expires in " + row.seconds + " seconds"
                    CountdownRing {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        progress: row.progress
                        colorToken: row.countdownColor
                        accessibleValue: row.seconds + " seconds"
                    }
                    Text {
                        objectName: "rowSeconds-" + row.accountId
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.seconds + "s"
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textSecondary
                        Accessible.ignored: true
                    }
                }
            }
        }
    }

    // An account is dragged by its payload text; only this process's accounts are taken.
    Item {
        id: dragProxy
        anchors.fill: parent
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.MoveAction
        Drag.mimeData: row.isFolder ? ({}) : DragPayloads.mimeData("account", row.accountId)
        Drag.onDragFinished: row.host.endDrag()
    }
    DragHandler {
        id: accountDrag
        enabled: !row.isFolder
        target: null
        // The platform drag runs its own event loop: started once this change has been delivered,
        // not from inside a binding on it, and ended with the handler.
        onActiveChanged: {
            if (active)
                // Qt 6.4's linter takes Qt.callLater for a property, not the method it is.
                Qt.callLater(() => { if (accountDrag.active) dragProxy.Drag.active = true }) // qmllint disable type
            else
                dragProxy.Drag.active = false
        }
    }
    DropArea {
        anchors.fill: parent
        keys: [DragPayloads.mimeType("account")]
        onEntered: drag => {
            if (DragPayloads.acceptedId("account", drag.getDataAsString(DragPayloads.mimeType("account")), drag.source).length === 0) {
                drag.accepted = false
                return
            }
            row.host.dropTargetRowId = row.rowId
            if (row.isFolder && !row.expanded && row.hasSubfolders)
                row.host.springLoad(row.rowId)
        }
        onPositionChanged: drag => row.host.autoScroll(row.mapToItem(row.ListView.view, drag.x, drag.y).y)
        onExited: {
            if (row.host.dropTargetRowId === row.rowId) row.host.dropTargetRowId = ""
            row.host.cancelSpringLoad()
        }
        onDropped: drop => {
            const id = DragPayloads.acceptedId("account", drop.getDataAsString(DragPayloads.mimeType("account")), drop.source)
            row.host.endDrag()
            if (id.length === 0) {
                drop.accepted = false
                return
            }
            row.browser.dropAccount(id, row.folderPath)
            drop.acceptProposedAction()
        }
    }

    AppMenu {
        id: accountMenu
        objectName: "accountRowMenu"
        font: DesignSystem.fonts.body

        AppMenuItem {
            objectName: "menuSelectItems"
            symbol: "checklist"
            visible: !row.selecting
            height: visible ? implicitHeight : 0
            text: "Select Items"
            onTriggered: row.browser.startMultiSelect(row.accountId)
        }
        AppMenuItem {
            objectName: "menuToggleSelection"
            visible: row.selecting
            height: visible ? implicitHeight : 0
            text: row.picked ? "Deselect" : "Select"
            onTriggered: row.browser.toggleSelection(row.accountId)
        }
        AppMenuItem {
            objectName: "menuClearSelection"
            symbol: "xmark.circle"
            visible: row.selecting && row.browser.selectionCount >= 1
            height: visible ? implicitHeight : 0
            text: "Clear Selection"
            onTriggered: row.browser.clearSelection()
        }
        AppMenuSeparator {}
        AppMenuItem {
            objectName: "menuCopyCode"
            symbol: "doc.on.doc"
            visible: !row.selecting
            height: visible ? implicitHeight : 0
            text: "Copy Code"
            onTriggered: row.copyRequested()
        }
        PathCopyMenu {
            title: "Copy Path"
            onChosen: format => row.browser.copyPath(row.accountId, format)
        }
        AppMenuItem {
            objectName: "menuFavorite"
            symbol: row.favorite ? "star.slash" : "star.fill"
            text: row.favorite ? "Unfavorite" : "Favorite"
            onTriggered: row.browser.toggleFavorite(row.accountId)
        }
        AppMenuSeparator {}
        // Entries that cannot apply (the top account cannot move up, nothing moves while
        // searching) are left out rather than listed disabled.
        AppMenuItem { objectName: "menuMoveToTop"; text: "Move to Top"; symbol: "arrow.up.to.line"; visible: row.menuCanMoveUp; height: visible ? implicitHeight : 0; onTriggered: row.browser.move(row.accountId, "top") }
        AppMenuItem { objectName: "menuMoveUp"; text: "Move Up"; symbol: "arrow.up"; visible: row.menuCanMoveUp; height: visible ? implicitHeight : 0; onTriggered: row.browser.move(row.accountId, "up") }
        AppMenuItem { objectName: "menuMoveDown"; text: "Move Down"; symbol: "arrow.down"; visible: row.menuCanMoveDown; height: visible ? implicitHeight : 0; onTriggered: row.browser.move(row.accountId, "down") }
        AppMenuItem { objectName: "menuMoveToBottom"; text: "Move to Bottom"; symbol: "arrow.down.to.line"; visible: row.menuCanMoveDown; height: visible ? implicitHeight : 0; onTriggered: row.browser.move(row.accountId, "bottom") }
        AppMenuSeparator { visible: row.menuCanMoveUp || row.menuCanMoveDown; height: visible ? implicitHeight : 0 }
        MoveToFolderMenu {
            title: "Move to Folder"
            enabled: row.browser.folderPaths.length > 0 || row.folderPath.length > 0
            // A submenu is hidden through its entry in the menu.
            folderPaths: row.browser.folderPaths
            currentFolderPath: row.folderPath
            onMoved: path => row.browser.moveToFolder(row.accountId, path)
        }
        AppMenuSeparator {}
        AppMenuItem {
            objectName: "menuGenerateCommand"
            visible: !row.selecting
            height: visible ? implicitHeight : 0
            text: "Generate Command..."
            symbol: "terminal"
            onTriggered: row.browser.openCommandGenerator(row.accountId)
        }
        AppMenuSeparator {
            visible: !row.selecting
            height: visible ? implicitHeight : 0
        }
        AppMenuItem {
            objectName: "menuEdit"
            text: "Edit"
            symbol: "pencil"
            onTriggered: row.browser.openEditor(row.accountId)
        }
        AppMenuItem {
            objectName: "menuDelete"
            text: row.menuDeleteTitle
            symbol: "trash"
            destructive: true
            onTriggered: row.browser.requestRowDelete(row.accountId)
        }
    }

    AppMenu {
        id: folderMenu
        objectName: "accountFolderMenu"
        font: DesignSystem.fonts.body
        AppMenuItem {
            objectName: "menuAddItem"
            text: "Add Item"
            symbol: "plus"
            onTriggered: row.browser.openAddFormInFolder(row.folderPath)
        }
        PathCopyMenu {
            title: "Copy All Paths"
            enabled: row.itemCount > 0
            onChosen: format => row.browser.copyFolderPaths(row.folderPath, format)
        }
        AppMenuSeparator {}
        AppMenuItem {
            objectName: "menuDeleteFolder"
            text: "Delete Folder"
            symbol: "trash"
            destructive: true
            onTriggered: row.browser.requestDeleteFolder(row.folderPath)
        }
    }
}
