import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A folder without subfolders inside a folder menu.
MenuItem {
    required property var node
    required property var owner

    text: node.name
    enabled: !owner.isCurrent(node.fullPath)
    icon.source: "image://symbol/" + (owner.isCurrent(node.fullPath) ? "checkmark" : "folder") + "@" + String(DesignSystem.colors.textPrimary).substring(1)
    onTriggered: owner.moved(node.fullPath)
}
