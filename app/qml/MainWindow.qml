import Kestrow.Design

// The main window: it opens at once, at its size and in the scheme's background, and shows its
// content (MainWindowBody.qml, over the view model `shell`) whole right after that first frame.
AppWindow {
    id: window
    objectName: "mainWindow"

    required property var shell
    // True once the content is in the window.
    readonly property bool contentReady: body.ready

    title: "Kestrow"
    width: 1180
    height: 720
    minimumWidth: 1180
    minimumHeight: 620
    menuBar: body.item ? body.item.menuBar : null

    WindowContent {
        id: body
        objectName: "mainWindowContent"
        content: Qt.resolvedUrl("MainWindowBody.qml")
        contentProperties: ({ shell: window.shell })
    }
}
