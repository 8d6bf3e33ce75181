import QtQuick
import Kestrow.Design

// What a window shows, made once the window has put out its first frame: the window opens at
// once at its final size in the scheme's background, and this content comes in whole a frame
// later. `ready` tells when it is there.
Loader {
    id: root

    required property url content
    // The content's initial and required properties.
    property var contentProperties: ({})
    readonly property bool ready: status === Loader.Ready

    // Not a focus of its own: at start the window's focus stays on the window itself, and a part
    // of the content that wants the keys takes them (forceActiveFocus), as straight in the window.
    anchors.fill: parent

    FirstFrameWatch {
        window: root.Window.window
        onSwappedChanged: root.setSource(root.content, root.contentProperties)
    }
}
