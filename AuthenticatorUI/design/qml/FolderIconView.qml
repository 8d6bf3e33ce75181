import QtQuick
import Kestrow.Design

// A folder glyph; a workspace folder carries a small grid badge.
Item {
    property real size: 20
    property bool workspace: false

    width: size
    height: size
    Accessible.ignored: true

    Symbol {
        anchors.centerIn: parent
        name: "folder"
        size: Math.round(0.74 * parent.size)
        color: parent.workspace ? DesignSystem.colors.textSecondary : DesignSystem.colors.favorite
    }
    Symbol {
        visible: parent.workspace
        x: parent.width * 0.55
        y: parent.height * 0.55
        name: "square.grid.2x2.fill"
        size: Math.round(0.42 * 0.74 * parent.size)
        color: DesignSystem.colors.accent
    }
}
