import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One row of the vault list: a folder with its count, or an item with its kind, name, secondary
// line and flags. Folders take dropped items; items can be dragged onto them.
ItemDelegate {
    id: row

    required property var vault
    required property var rows
    required property var screen
    required property int index
    required property string rowId
    required property bool isFolder
    required property int depth
    required property string name
    required property string fullPath
    required property int itemCount
    required property bool isExpanded
    required property bool hasChildren
    required property string itemId
    required property int itemType
    required property string subtitle
    required property bool isFavorite
    required property bool isCliEnabled
    required property string folderPath
    required property bool isUnfiled
    required property bool isBackup

    readonly property bool checkedInSelection: !isFolder && screen.selecting && screen.isSelected(itemId)
    readonly property bool dropTarget: isFolder && screen.dropTargetRowId === rowId
    // A folder with a path takes new items while the list shows one kind.
    readonly property bool canAddToFolder: isFolder && !isUnfiled && screen.kindFilter >= 0

    objectName: isFolder ? "vaultFolderRow-" + (isUnfiled ? "unfiled" : fullPath) : "vaultItemRow-" + name
    height: DesignSystem.vaultRowHeight
    hoverEnabled: true
    leftPadding: DesignSystem.spacing.sm + depth * 18
    rightPadding: DesignSystem.spacing.sm
    Accessible.role: Accessible.ListItem
    Accessible.name: isFolder ? name + ", " + itemCount + " items, " + (isExpanded ? "Expanded" : "Collapsed")
                              : name + (subtitle.length > 0 ? ", " + subtitle : "")
                                + (isFavorite ? ", Favorite" : "") + (checkedInSelection ? ", Selected" : "")
    Accessible.description: isFolder ? "Double-tap to expand or collapse"
                                     : screen.selecting ? "Double-tap to toggle selection" : "Double-tap to view details"

    function activate() {
        ListView.view.currentIndex = index
        if (isFolder)
            rows.toggleExpanded(rowId)
        else if (screen.selecting)
            screen.toggleSelection(itemId)
        else
            screen.selectedItemId = itemId
    }
    function requestDelete() {
        var ids = screen.selecting && screen.selectedIds.length > 1 && screen.isSelected(itemId)
                  ? screen.selectedIds : [itemId]
        screen.askDelete(ids)
    }
    function openMenu() {
        if (isFolder && isUnfiled)
            return null
        var menu = (isFolder ? folderMenuComponent : itemMenuComponent).createObject(row, { row: row })
        menu.closed.connect(function () { menu.destroy() })
        menu.popup(row, DesignSystem.spacing.xl, height)
        return menu
    }

    // The "+" menu is made when it opens, like the context menus: no row carries one unused.
    function openAddMenu() {
        var addButton = addButtonLoader.item
        if (!addButton)
            return null
        var menu = addMenuComponent.createObject(row, { row: row })
        addButton.menu = menu
        menu.closed.connect(function () { addButton.menu = null; menu.destroy() })
        menu.popup(addButton, 0, addButton.height)
        return menu
    }

    onClicked: activate()

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.openMenu()
    }

    contentItem: RowLayout {
        spacing: DesignSystem.spacing.sm

        Symbol {
            visible: row.isFolder
            name: row.isExpanded ? "chevron.down" : "chevron.right"
            size: 12
            color: DesignSystem.colors.textTertiary
            opacity: row.hasChildren && !row.rows.isSearching ? 1 : 0
        }
        // The selection mark: an empty ring, filled with a check once selected. This part and
        // the rarely shown ones after it are made only on the rows that show them.
        Loader {
            active: row.screen.selecting && !row.isFolder
            visible: active
            sourceComponent: Component {
                Rectangle {
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: 9
                    color: row.checkedInSelection ? DesignSystem.colors.accent : "transparent"
                    border.width: row.checkedInSelection ? 0 : 1.5
                    border.color: DesignSystem.colors.borderStrong
                    Symbol {
                        anchors.centerIn: parent
                        visible: row.checkedInSelection
                        name: "checkmark"
                        size: 11
                        color: "white"
                    }
                }
            }
        }
        Symbol {
            visible: row.isFolder
            name: row.isUnfiled ? "tray" : "folder.fill"
            size: 16
            color: row.dropTarget ? DesignSystem.colors.accent : DesignSystem.colors.textSecondary
        }
        VaultItemIconTile {
            visible: !row.isFolder
            symbol: row.itemType >= 0 ? row.screen.kindSymbols[row.itemType] : ""
            tone: row.itemType >= 0 ? row.screen.kindTones[row.itemType] : DesignSystem.colors.accent
            size: 28
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                Layout.fillWidth: true
                text: row.name
                font: row.isFolder ? DesignSystem.fonts.bodySemibold : DesignSystem.fonts.bodyMedium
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
        Loader {
            active: !row.isFolder && row.isBackup
            visible: active
            sourceComponent: Component {
                VaultBadge {
                    objectName: "backupBadge"
                    caption: "Backup"
                    tone: DesignSystem.colors.warning
                    accessibleLabel: "Backup note"
                }
            }
        }
        Loader {
            active: !row.isFolder && row.isFavorite
            visible: active
            sourceComponent: Component {
                Symbol {
                    name: "star.fill"
                    size: 12
                    color: DesignSystem.colors.favorite
                }
            }
        }
        Loader {
            active: !row.isFolder && row.isCliEnabled
            visible: active
            sourceComponent: Component {
                CLIAccessChip {
                    objectName: "cliAccessChip"
                }
            }
        }
        // The folder's "+": add an item of the kind shown, or a subfolder. It keeps its place on
        // every folder that can take one, so the count does not move when the pointer comes.
        Loader {
            id: addButtonLoader
            active: row.canAddToFolder
            visible: active
            sourceComponent: Component {
                AbstractButton {
                    id: addButton
                    objectName: "vaultFolderAddButton"
                    enabled: row.hovered || menu !== null || visualFocus
                    opacity: enabled ? 1 : 0
                    implicitWidth: 20
                    implicitHeight: 20
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: "Add to folder " + row.fullPath
                    ToolTip.visible: hovered
                    ToolTip.text: "Add to " + row.fullPath
                    Behavior on opacity {
                        enabled: !DesignSystem.reduceMotion
                        NumberAnimation { duration: 120; easing.type: Easing.InOutQuad }
                    }
                    contentItem: Symbol {
                        name: "plus"
                        size: 12
                        color: DesignSystem.colors.accent
                    }
                    background: Item {
                        FocusRing { target: parent; shown: addButton.visualFocus }
                    }
                    property var menu: null
                    onClicked: row.openAddMenu()
                }
            }
        }
        Text {
            visible: row.isFolder
            text: row.itemCount
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textTertiary
        }
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: DesignSystem.radius.md
            color: row.dropTarget ? DesignSystem.alpha(DesignSystem.colors.accent, 0.18)
                   : row.checkedInSelection || row.screen.selectedItemId === row.itemId && !row.isFolder
                     ? DesignSystem.alpha(DesignSystem.colors.accent, 0.12)
                   : row.hovered ? DesignSystem.colors.accentSurface : "transparent"
            border.width: row.dropTarget ? 1 : 0
            border.color: DesignSystem.colors.accent
            Behavior on color {
                enabled: !DesignSystem.reduceMotion && !DesignSystem.switching
                ColorAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
            }
        }
        FocusRing { target: parent; shown: row.highlighted || row.visualFocus }
    }

    // An item is dragged by its payload text; only this process's items are taken by folders.
    Item {
        id: dragProxy
        anchors.fill: parent
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.MoveAction
        Drag.mimeData: row.isFolder ? ({}) : DragPayloads.mimeData("vault", row.itemId)
        Drag.onDragFinished: function () { row.screen.draggingItemId = ""; row.screen.dropTargetRowId = "" }
    }
    DragHandler {
        id: itemDrag
        enabled: !row.isFolder
        target: null
        // The platform drag runs its own event loop: started once this change has been delivered,
        // not from inside a binding on it, and ended with the handler.
        onActiveChanged: {
            if (active) {
                row.screen.draggingItemId = row.itemId
                Qt.callLater(() => { if (itemDrag.active) dragProxy.Drag.active = true })
            } else {
                dragProxy.Drag.active = false
            }
        }
    }
    DropArea {
        anchors.fill: parent
        enabled: row.isFolder
        keys: [DragPayloads.mimeType("vault")]
        onEntered: function (drag) {
            var id = DragPayloads.acceptedId("vault", drag.getDataAsString(DragPayloads.mimeType("vault")), drag.source)
            if (id.length === 0) {
                drag.accepted = false
                return
            }
            row.screen.dropTargetRowId = row.rowId
            if (!row.isExpanded && row.hasChildren)
                row.screen.springLoad(row.rowId)
        }
        onExited: {
            if (row.screen.dropTargetRowId === row.rowId) row.screen.dropTargetRowId = ""
            row.screen.cancelSpringLoad()
        }
        onDropped: function (drop) {
            var id = DragPayloads.acceptedId("vault", drop.getDataAsString(DragPayloads.mimeType("vault")), drop.source)
            row.screen.dropTargetRowId = ""
            row.screen.cancelSpringLoad()
            if (id.length === 0) {
                drop.accepted = false
                return
            }
            row.vault.moveItemToFolderOf(id, row.isUnfiled ? "" : row.fullPath)
            drop.acceptProposedAction()
        }
    }

    // The menus are made when they open, so they show the row as it is then.
    Component { id: itemMenuComponent; VaultItemMenu {} }
    Component { id: folderMenuComponent; VaultFolderMenu {} }
    Component { id: addMenuComponent; VaultFolderAddMenu {} }
}
