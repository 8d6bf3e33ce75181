import QtQuick
import QtQuick.Controls
import Kestrow.Design

// "Move to Folder": every known folder as a nested menu, the item's own folder checked and
// disabled, and the top level when the item is in a folder. The tree comes from FolderMenus.
AppMenu {
    id: root

    property var folderPaths: []
    property string currentFolderPath
    property bool hasCurrentFolder: currentFolderPath.length > 0
    property string excludedFolderPath
    property string removeFromFolderTitle: "Remove from Folder"
    property string destinationActionTitle: "Move Here"
    property string topLevelSymbol: "folder.badge.minus"
    property bool disablesCurrentFolder: true
    property bool showsTopLevelDestination: false

    readonly property var nodes: FolderMenus.menuNodes(folderPaths, excludedFolderPath)

    // The chosen folder's path, or "" for the top level.
    signal moved(string folderPath)

    title: "Move to Folder"

    function isCurrent(path) {
        return disablesCurrentFolder && hasCurrentFolder && currentFolderPath === path
    }

    function addEntries(menu, children) {
        const leaf = Qt.createComponent("FolderLeafItem.qml")
        const branch = Qt.createComponent("FolderNodeMenu.qml")
        for (const child of children) {
            if (child.children.length === 0)
                menu.addItem(leaf.createObject(menu.contentItem, { node: child, owner: root }))
            else
                menu.addMenu(branch.createObject(menu, { node: child, owner: root }))
        }
    }

    // The top level as a destination, after the folders: never disabled.
    property Component topLevelDivider: AppMenuSeparator {}
    // Qt 6.4's linter cannot see the menu's id from inside a delegate or component.
    property Component topLevelEntry: AppMenuItem {
        text: root.removeFromFolderTitle // qmllint disable unqualified
        symbol: root.topLevelSymbol // qmllint disable unqualified
        onTriggered: root.moved("") // qmllint disable unqualified
    }

    property Component emptyEntry: AppMenuItem {
        text: "No Folders"
        enabled: false
    }

    // Every entry is made here, in order, so the menu holds exactly what it shows. Entries are
    // made inside the menu's content item: a visual item made under the menu object itself
    // would have no place in the scene until the menu takes it.
    Component.onCompleted: {
        if (nodes.length === 0)
            addItem(emptyEntry.createObject(root.contentItem))
        addEntries(root, nodes)
        if (hasCurrentFolder || showsTopLevelDestination) {
            addItem(topLevelDivider.createObject(root.contentItem))
            addItem(topLevelEntry.createObject(root.contentItem))
        }
    }
}
