import QtQuick
import Kestrow.Design

// How an access was approved, as a tinted capsule.
Rectangle {
    id: badge

    property string text
    property color tone: DesignSystem.colors.textSecondary

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.12)
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.2)
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        font: DesignSystem.fonts.captionBold
        color: badge.tone
    }
}
