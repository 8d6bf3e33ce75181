import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The "+" menu of a folder row while the list shows one kind: a new item of that kind in the
// folder, or a new subfolder of it.
AppMenu {
    id: menu
    objectName: "vaultFolderAddMenu"

    required property var screen
    required property string path

    font: DesignSystem.fonts.body
    onClosed: destroy()

    AppMenuItem {
        objectName: "vaultFolderAddItem"
        text: "Add Item"
        onTriggered: menu.screen.startAddItem(menu.path)
    }
    AppMenuItem {
        objectName: "vaultFolderAddSubfolder"
        text: "New Subfolder"
        onTriggered: menu.screen.startSubfolder(menu.path)
    }
}
