import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Vault

// One row of the vault list: a folder with its count, or an item with its kind, name, secondary
// line and flags. The list makes and refills a row for every line it scrolls past, so a row is
// kept light: a plain item with pointer handlers, placed by hand rather than by layouts, its
// rarely shown parts made only on the rows that show them. The menus, the drag payload, the drop
// handling and the keyboard focus ring live with the list, one for all rows.
Item {
    id: row

    required property VaultListViewModel vault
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
    required property string caption
    required property string accessibleLabel
    // 0: no expiry mark; 1: expiring soon; 2: expired.
    required property int expiry
    required property bool isFavorite
    required property bool isCliEnabled
    required property string folderPath
    required property bool isUnfiled
    required property bool isBackup

    // A row the list keeps in its pool for reuse, or one not shown, is no row of the list: an
    // accessibility client is told only of the rows the list holds now, and of nothing inside
    // the others (an ignored row would hand its own accessible parts up to the list).
    property bool pooled: false
    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false
    readonly property bool current: !pooled && visible

    readonly property bool hovered: hover.hovered
    readonly property bool checkedInSelection: !isFolder && screen.selecting && screen.isSelected(itemId)
    readonly property bool dropTarget: isFolder && screen.dropTargetRowId === rowId
    // A folder with a path takes new items while the list shows one kind.
    readonly property bool canAddToFolder: isFolder && !isUnfiled && screen.kindFilter !== VaultKind.AllKinds
    readonly property bool selectionMark: screen.selecting && !isFolder
    readonly property real leading: DesignSystem.spacing.sm + depth * 18
    readonly property real gap: DesignSystem.spacing.sm

    // On the software renderer an item row is drawn as one picture: a scrolled list then moves
    // one picture per row instead of repainting its tile, texts and flags one by one, each
    // widening the region repainted. Only rows in view hold one; folder rows are few and plain.
    // A row in the reuse pool stays visible to QML, and its picture would still be drawn where
    // it stood, under whatever row takes that place.
    layer.enabled: GraphicsInfo.api === GraphicsInfo.Software && current && !isFolder
    objectName: isFolder ? "vaultFolderRow-" + (isUnfiled ? "unfiled" : fullPath) : "vaultItemRow-" + name
    height: DesignSystem.vaultRowHeight
    Accessible.role: Accessible.ListItem
    Accessible.ignored: !current
    Accessible.name: isFolder ? vault.folderAccessibleName(name, itemCount, screen.placementRowId === rowId, isExpanded)
                              : accessibleLabel + (isFavorite ? ", Favorite" : "") + (checkedInSelection ? ", Selected" : "")
    Accessible.description: vault.rowAccessibleHint(isFolder, screen.selecting)
    Accessible.focusable: true
    Accessible.focused: ListView.isCurrentItem && ListView.view !== null && ListView.view.activeFocus
    Accessible.onPressAction: activate()

    function activate() { screen.activateRow(row) }
    function requestDelete() { screen.requestDeleteOf(itemId) }
    function openMenu() { return screen.openRowMenu(row) }
    // The "+" menu of a folder: made when it opens, like the context menus.
    function openAddMenu() { return addButtonLoader.item ? screen.openFolderAddMenu(row, addButtonLoader.item) : null }

    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onTapped: function (eventPoint, button) {
            if (button === Qt.RightButton)
                row.openMenu()
            else
                row.activate()
        }
    }
    // An item is dragged by its id; the list builds the payload once the drag starts.
    DragHandler {
        id: itemDrag
        enabled: !row.isFolder
        target: null
        onActiveChanged: active ? row.screen.startItemDrag(row.itemId, itemDrag) : row.screen.endItemDrag()
    }

    Rectangle {
        anchors.fill: parent
        radius: DesignSystem.radius.md
        visible: color.a > 0
        color: row.dropTarget ? DesignSystem.alpha(DesignSystem.colors.accent, 0.18)
               : row.checkedInSelection || (row.isFolder ? row.screen.placementRowId === row.rowId
                                                         : row.screen.selectedItemId === row.itemId)
                 ? DesignSystem.alpha(DesignSystem.colors.accent, 0.12)
               : row.hovered ? DesignSystem.colors.accentSurface : "transparent"
        border.width: row.dropTarget ? 1 : 0
        border.color: DesignSystem.colors.accent
        Behavior on color {
            enabled: !DesignSystem.reduceMotion && !DesignSystem.switching
            ColorAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
        }
    }

    // The folder's chevron, then its symbol; an item's kind tile. One image serves as the
    // folder's symbol and the tile's symbol.
    Image {
        id: chevron
        visible: row.isFolder
        x: row.leading
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        sourceSize.width: 12 * Screen.devicePixelRatio
        sourceSize.height: 12 * Screen.devicePixelRatio
        source: row.isFolder ? "image://symbol/" + (row.isExpanded ? "chevron.down" : "chevron.right") + "@"
                               + String(DesignSystem.colors.textTertiary).substring(1) : ""
        opacity: row.hasChildren && !row.rows.isSearching ? 1 : 0
    }
    // The selection mark: an empty ring, filled with a check once selected. Made only while
    // selecting.
    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    Loader {
        id: markLoader
        active: row.selectionMark
        visible: active
        x: row.leading
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: Component {
            Rectangle {
                width: 18
                height: 18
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
    Rectangle {
        id: tile
        readonly property color tone: row.isFolder || row.itemType === VaultKind.AllKinds ? DesignSystem.colors.accent
                                                                        : row.screen.kindTones[row.itemType]
        x: row.isFolder ? chevron.x + chevron.width + row.gap
                        : row.selectionMark ? row.leading + 18 + row.gap : row.leading
        anchors.verticalCenter: parent.verticalCenter
        width: row.isFolder ? 16 : 28
        height: width
        radius: 0.3 * width
        // A folder's symbol stands on no tile.
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: row.isFolder ? "transparent" : DesignSystem.alpha(tile.tone, 0.28) }
            GradientStop { position: 1; color: row.isFolder ? "transparent" : DesignSystem.alpha(tile.tone, 0.12) }
        }
        Image {
            readonly property int edge: row.isFolder ? 16 : 12
            readonly property color ink: row.isFolder ? (row.dropTarget ? DesignSystem.colors.accent : DesignSystem.colors.textSecondary)
                                                      : tile.tone
            anchors.centerIn: parent
            width: edge
            height: edge
            sourceSize.width: edge * Screen.devicePixelRatio
            sourceSize.height: edge * Screen.devicePixelRatio
            // Nothing while a reused row is between one row's values and the next's.
            readonly property string symbol: row.isFolder ? (row.isUnfiled ? "tray" : "folder.fill")
                                             : row.itemType !== VaultKind.AllKinds ? row.screen.kindSymbols[row.itemType] : ""
            source: symbol.length > 0 ? "image://symbol/" + symbol + "@" + String(ink).substring(1) : ""
        }
    }

    // The trailing parts, right to left: an item's flags, or a folder's count and its "+".
    Text {
        id: count
        visible: row.isFolder
        anchors.right: parent.right
        anchors.rightMargin: row.gap
        anchors.verticalCenter: parent.verticalCenter
        text: row.isFolder ? row.itemCount : ""
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textTertiary
    }
    // The folder's "+": add an item of the kind shown, or a subfolder. It keeps its place on
    // every folder that can take one, so the count does not move when the pointer comes.
    Loader {
        id: addButtonLoader
        active: row.canAddToFolder
        visible: active
        anchors.right: count.left
        anchors.rightMargin: row.gap
        anchors.verticalCenter: parent.verticalCenter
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
                Accessible.ignored: !row.current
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
    // An item's flags: made only on the items that carry one.
    Loader {
        id: flagsLoader
        active: !row.isFolder && (row.expiry > 0 || row.isBackup || row.isFavorite || row.isCliEnabled)
        visible: active
        anchors.right: parent.right
        anchors.rightMargin: row.gap
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: Component {
            // In this order: a kind's own mark, CLI access, the favourite star.
            Row {
                spacing: row.gap
                Symbol {
                    objectName: "certificateExpiryBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.expiry > 0
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: row.expiry === 2 ? DesignSystem.colors.danger : DesignSystem.colors.warning
                }
                VaultBadge {
                    objectName: "backupBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.isBackup
                    caption: "Backup"
                    tone: DesignSystem.colors.warning
                    accessibleLabel: "Backup note"
                    Accessible.ignored: !row.current
                }
                CLIAccessChip {
                    objectName: "cliAccessChip"
                    Accessible.ignored: !row.current
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.isCliEnabled
                }
                Symbol {
                    objectName: "favoriteStar"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.isFavorite
                    name: "star.fill"
                    size: 12
                    color: DesignSystem.colors.favorite
                }
            }
        }
    }
    // qmllint enable unqualified

    Text {
        id: title
        readonly property real trailing: row.isFolder ? (addButtonLoader.active ? addButtonLoader.x : count.x)
                                                      : flagsLoader.active ? flagsLoader.x : row.width
        x: tile.x + tile.width + row.gap
        width: Math.max(0, trailing - row.gap - x)
        y: secondLine.visible ? (row.height - height - secondLine.height) / 2 : (row.height - height) / 2
        text: row.name
        font: row.isFolder ? DesignSystem.fonts.bodySemibold : DesignSystem.fonts.bodyMedium
        color: DesignSystem.colors.textPrimary
        elide: Text.ElideRight
    }
    Text {
        id: secondLine
        x: title.x
        y: title.y + title.height
        width: title.width
        visible: !row.isFolder
        text: row.isFolder ? "" : row.caption
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
        elide: Text.ElideRight
    }
}
