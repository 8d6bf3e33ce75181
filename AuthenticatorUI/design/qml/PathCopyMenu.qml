import QtQuick
import QtQuick.Controls
import Kestrow.Design

// "Copy Path": an item's reference as a Kestrow URI or as a shell export line. The chosen form
// goes to `chosen` (0 for the URI, 1 for the shell line); the caller builds and copies the text.
AppMenu {
    id: root

    signal chosen(int format)

    title: "Copy Path"

    AppMenuItem {
        objectName: "pathCopyURI"
        text: "Kestrow URI"
        onTriggered: root.chosen(0)
    }
    AppMenuItem {
        objectName: "pathCopyShell"
        text: "Shell Export"
        onTriggered: root.chosen(1)
    }
}
