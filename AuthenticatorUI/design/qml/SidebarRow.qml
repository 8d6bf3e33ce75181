import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A row of a sidebar list: the active row sits on the accent pill, a hovered one on a soft fill.
ItemDelegate {
    id: row

    property bool active: false
    property string symbol
    property int indent: 0

    hoverEnabled: true
    leftPadding: DesignSystem.spacing.md + indent
    rightPadding: DesignSystem.spacing.md
    topPadding: 10
    bottomPadding: 10
    font: DesignSystem.fonts.bodySemibold
    Accessible.name: text
    Accessible.role: Accessible.ListItem

    contentItem: Row {
        spacing: DesignSystem.spacing.sm + 2
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: row.symbol
            color: row.active ? DesignSystem.colors.accentText : DesignSystem.colors.textSecondary
            size: 16
            visible: row.symbol.length > 0
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            font: row.font
            color: row.active ? DesignSystem.colors.accentText : DesignSystem.colors.textPrimary
            elide: Text.ElideRight
        }
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: DesignSystem.radius.md
            color: row.active ? DesignSystem.alpha(DesignSystem.colors.accent, 0.12)
                   : row.hovered ? DesignSystem.colors.accentSurface : "transparent"
            Behavior on color {
                enabled: !DesignSystem.reduceMotion && !DesignSystem.switching
                ColorAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
            }
        }
        FocusRing { target: parent; shown: row.visualFocus }
    }
}
