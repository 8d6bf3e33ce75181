import QtQuick
import Kestrow.Design

// Shows its placeholder only when loading lasts longer than `delay` (0.12 s), fading it in; a
// load that finishes sooner never shows it.
Item {
    id: root

    property int delay: 120
    default property alias skeleton: holder.data
    property bool shown: false

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        opacity: root.shown ? 1 : 0
        Behavior on opacity {
            enabled: !DesignSystem.reduceMotion && root.shown
            NumberAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
        }
    }
    Timer {
        id: countdown
        interval: root.delay
        onTriggered: root.shown = true
    }
    onVisibleChanged: restart()
    Component.onCompleted: restart()

    function restart() {
        shown = false
        if (visible)
            countdown.restart()
        else
            countdown.stop()
    }
}
