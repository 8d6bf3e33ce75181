import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The "+" menu of a folder row while the list shows one kind: a new item of that kind in the
// folder, or a new subfolder of it.
Menu {
    objectName: "vaultFolderAddMenu"

    required property var row

    font: DesignSystem.fonts.body

    MenuItem {
        objectName: "vaultFolderAddItem"
        text: "Add Item"
        onTriggered: row.screen.startAddItem(row.fullPath)
    }
    MenuItem {
        objectName: "vaultFolderAddSubfolder"
        text: "New Subfolder"
        onTriggered: row.screen.startSubfolder(row.fullPath)
    }
}
