import QtQuick
import Kestrow.Design

// A card's full text, floated beside it once the pointer has rested on the card for a second, so
// long paths, commands and dates read whole. Leaving the card hides it at once; a quick pass never
// shows it. The card raises itself while `shown` (bind its z to it).
Item {
    id: preview

    required property string text
    readonly property bool shown: hover.hovered && settled

    property bool settled: false

    anchors.fill: parent

    HoverHandler {
        id: hover
        onHoveredChanged: preview.settled = false
    }
    // Restarted by each entry: the second counts from the last time the pointer came in.
    Timer {
        interval: 1000
        running: hover.hovered && !preview.settled
        onTriggered: preview.settled = true
    }

    Rectangle {
        objectName: "instantPreview"
        visible: preview.shown
        x: 12
        y: 12
        width: 360
        height: label.implicitHeight + 24
        radius: 8
        color: DesignSystem.colors.surface
        border.width: 1
        border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.8)

        Text {
            id: label
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            text: preview.text
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
    }
}
