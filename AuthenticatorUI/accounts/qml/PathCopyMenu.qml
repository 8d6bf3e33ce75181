import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The two ways to copy references: the item reference itself or a shell line exporting it.
Menu {
    id: menu

    signal chosen(string format)

    font: DesignSystem.fonts.body
    MenuItem {
        objectName: "copyPathUri"
        text: "Kestrow URI"
        onTriggered: menu.chosen("uri")
    }
    MenuItem {
        objectName: "copyPathShell"
        text: "Shell Export"
        icon.source: "image://symbol/terminal@" + String(DesignSystem.colors.textPrimary).substring(1)
        onTriggered: menu.chosen("shellExport")
    }
}
