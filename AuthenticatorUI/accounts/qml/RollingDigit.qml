import QtQuick
import Kestrow.Design

// One digit of a live code. When the digit changes the old one rolls up and out while the new
// one rolls in from below, so only the places that changed move. Hidden from assistive
// technology: the code's owner announces the whole code.
Item {
    id: root

    property int digit: 0
    property font font: DesignSystem.fonts.code
    property color color: DesignSystem.colors.accentText

    // The digit shown before the last change, rolling out while the roll runs.
    property int previousDigit: 0

    implicitWidth: shown.implicitWidth
    implicitHeight: shown.implicitHeight
    clip: true
    Accessible.ignored: true

    Component.onCompleted: previousDigit = digit
    onDigitChanged: roll.restart()

    Text {
        id: leaving
        objectName: "leavingDigit"
        visible: roll.running
        text: String(root.previousDigit)
        font: root.font
        color: root.color
    }
    Text {
        id: shown
        objectName: "shownDigit"
        text: String(root.digit)
        font: root.font
        color: root.color
    }

    ParallelAnimation {
        id: roll
        NumberAnimation { target: shown; property: "y"; from: root.height; to: 0; duration: 400; easing.type: Easing.OutCubic }
        NumberAnimation { target: leaving; property: "y"; from: 0; to: -root.height; duration: 400; easing.type: Easing.OutCubic }
        onFinished: root.previousDigit = root.digit
    }
}
