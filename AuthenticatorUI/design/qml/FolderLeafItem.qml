import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A folder without subfolders inside a folder menu.
AppMenuItem {
    required property var node
    required property var owner

    text: node.name
    enabled: !owner.isCurrent(node.fullPath)
    symbol: owner.isCurrent(node.fullPath) ? "checkmark" : "folder"
    onTriggered: owner.moved(node.fullPath)
}
