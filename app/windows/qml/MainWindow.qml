import QtQuick

// The main window as it opens: its size and, set by its loader, the scheme's background, and
// nothing else, so its first frame costs what a bare window's does. Its content
// (MainWindowContent.qml: the menu bar over the sections) is made in it whole right after that
// frame (app/windows/MainWindowLoader).
Window {
    objectName: "mainWindow"

    // The content, once it is in.
    property Item content: null
    readonly property bool contentReady: content !== null
    // The content is made apart from this window, which imports Qt Quick alone and so cannot name its type.
    readonly property Item menuBar: content ? content.menuBar : null // qmllint disable type

    title: "Kestrow"
    width: 1180
    height: 720
    minimumWidth: 1180
    minimumHeight: 620
}
