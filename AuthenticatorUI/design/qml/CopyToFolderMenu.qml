import QtQuick
import Kestrow.Design

// "Copy to Folder": every folder stays a destination, the item's own included, and the top level
// is always offered.
MoveToFolderMenu {
    title: "Copy to Folder"
    removeFromFolderTitle: "Copy to Top Level"
    destinationActionTitle: "Copy Here"
    topLevelSymbol: "doc.on.doc"
    disablesCurrentFolder: false
    showsTopLevelDestination: true
}
