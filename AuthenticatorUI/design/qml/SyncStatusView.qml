import QtQuick
import Kestrow.Design

// The sync state as a symbol in its colour, with the status text for assistive technology.
Symbol {
    property int status: BrowseValues.Offline
    readonly property var shown: BrowseValues.syncPresentation(status)

    name: shown.statusSymbol
    color: DesignSystem.token(shown.statusColor)
    size: 18
    Accessible.ignored: false
    Accessible.role: Accessible.StaticText
    Accessible.name: shown.text
}
