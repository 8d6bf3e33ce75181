import QtQuick
import QtQuick.Dialogs

// The file picker of both imports: which kind a file holds is read from the file itself, so both
// pick the same way. Made the first time an import is chosen.
Item {
    id: root

    signal picked(url file)

    function open() {
        dialog.open()
    }

    FileDialog {
        id: dialog
        objectName: "importPicker"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Kestrow exports (*.kestrow *.json)", "All files (*)"]
        onAccepted: root.picked(selectedFile)
    }
}
