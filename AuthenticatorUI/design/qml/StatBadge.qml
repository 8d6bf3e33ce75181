import QtQuick
import Kestrow.Design

// A small count or state on a capsule of its own colour.
Rectangle {
    property alias text: label.text
    property color tone: DesignSystem.colors.accentText

    implicitWidth: label.implicitWidth + 2 * DesignSystem.spacing.sm
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: DesignSystem.alpha(tone, 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Text {
        id: label
        anchors.centerIn: parent
        font: DesignSystem.fonts.captionBold
        color: parent.tone
    }
}
