import QtQuick
import Kestrow.Design

// Marks an item the command-line tool may read: a terminal symbol in an accent-tinted capsule.
// It shows no text; assistive technology reads "CLI access enabled".
Rectangle {
    id: chip

    implicitWidth: 18
    implicitHeight: 18
    radius: height / 2
    color: DesignSystem.alpha(DesignSystem.colors.accent, 0.14)
    border.width: 1
    border.color: DesignSystem.alpha(DesignSystem.colors.accent, 0.28)
    Accessible.role: Accessible.StaticText
    Accessible.name: "CLI access enabled"

    Symbol {
        anchors.centerIn: parent
        name: "terminal.fill"
        size: 11
        color: DesignSystem.colors.accentText
    }
}
