import QtQuick
import QtQuick.Controls
import Kestrow.Design

// One folder with subfolders inside a folder menu: "Move Here" for the folder itself, then its
// children, each a further submenu or an entry.
AppMenu {
    id: menu

    required property var node
    required property var owner

    title: node.name

    AppMenuItem {
        text: menu.owner.destinationActionTitle
        enabled: !menu.owner.isCurrent(menu.node.fullPath)
        symbol: menu.owner.isCurrent(menu.node.fullPath) ? "checkmark" : "folder"
        onTriggered: menu.owner.moved(menu.node.fullPath)
    }
    AppMenuSeparator {}

    Component.onCompleted: menu.owner.addEntries(menu, node.children)
}
