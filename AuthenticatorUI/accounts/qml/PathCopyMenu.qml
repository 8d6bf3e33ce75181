import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The two ways to copy references: the item reference itself or a shell line exporting it.
AppMenu {
    id: menu

    signal chosen(string format)

    font: DesignSystem.fonts.body
    AppMenuItem {
        objectName: "copyPathUri"
        text: "Kestrow URI"
        onTriggered: menu.chosen("uri")
    }
    AppMenuItem {
        objectName: "copyPathShell"
        text: "Shell Export"
        symbol: "terminal"
        onTriggered: menu.chosen("shellExport")
    }
}
