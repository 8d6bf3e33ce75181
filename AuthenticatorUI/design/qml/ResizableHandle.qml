import QtQuick
import Kestrow.Design

// The divider between two panes: drag it, or focus it and press the arrow keys (16 points a
// step). The width it moves is the caller's (`width` of the pane it resizes).
Item {
    id: handle

    property real value: 300
    property real minimum: 200
    property real maximum: 400
    property real startValue: -1

    implicitWidth: 10
    activeFocusOnTab: true
    Accessible.role: Accessible.Slider
    Accessible.name: "Resize panel"
    Accessible.description: BrowseRules.widthValueText(value)
    Accessible.focusable: true

    Keys.onRightPressed: value = BrowseRules.incrementWidth(value, maximum)
    Keys.onUpPressed: value = BrowseRules.incrementWidth(value, maximum)
    Keys.onLeftPressed: value = BrowseRules.decrementWidth(value, minimum)
    Keys.onDownPressed: value = BrowseRules.decrementWidth(value, minimum)
    Accessible.onIncreaseAction: value = BrowseRules.incrementWidth(value, maximum)
    Accessible.onDecreaseAction: value = BrowseRules.decrementWidth(value, minimum)

    Rectangle {
        anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
        width: handle.activeFocus ? 2 : 1
        color: handle.activeFocus ? DesignSystem.colors.accent : DesignSystem.alpha(DesignSystem.colors.border, 0.5)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeHorCursor
        property real pressX: 0
        onPressed: (mouse) => { pressX = mapToItem(null, mouse.x, 0).x; handle.startValue = handle.value }
        onPositionChanged: (mouse) => {
            if (pressed)
                handle.value = BrowseRules.dragWidth(handle.startValue, mapToItem(null, mouse.x, 0).x - pressX,
                                                     handle.minimum, handle.maximum)
        }
        onReleased: handle.startValue = -1
    }
}
