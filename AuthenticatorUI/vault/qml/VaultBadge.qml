import QtQuick
import Kestrow.Design

// A small capsule marking an item of special origin: "Adopted" (success colour) or "Backup"
// (warning colour). Assistive technology reads its longer label, never the one-word caption.
Text {
    id: badge

    property string caption: "Adopted"
    property color tone: DesignSystem.colors.success
    property string accessibleLabel: "Adopted from this machine"

    text: caption
    font: DesignSystem.fonts.captionBold
    color: tone
    leftPadding: 6
    rightPadding: 6
    topPadding: 2
    bottomPadding: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleLabel

    Rectangle {
        z: -1
        anchors.fill: parent
        radius: height / 2
        color: DesignSystem.alpha(badge.tone, 0.16)
        border.width: 1
        border.color: DesignSystem.alpha(badge.tone, 0.28)
    }
}
