import QtQuick
import QtQuick.Controls
import Kestrow.Design

// An entry of an AppMenu: its text with an optional symbol before it, its shortcut after it, a
// check mark when it is checkable and checked, a chevron when it opens a submenu. A destructive
// entry is drawn in the danger colour. The entry under the pointer or the
// keyboard is filled in the accent colour; the one the keyboard reached also shows the focus
// ring, so a keyboard user sees where Return will act.
MenuItem {
    id: control

    property string symbol
    // Deletes or removes something: symbol and label in the danger colour.
    property bool destructive: false
    // The key that does the same from the window ("Ctrl+N"), shown at the entry's end.
    property string shortcut
    // The symbol's own colour; white on the highlight.
    property color symbolColor: destructive ? DesignSystem.colors.danger : DesignSystem.colors.textPrimary

    readonly property bool lit: highlighted && enabled
    readonly property color inkColor: lit ? "white" : destructive ? DesignSystem.colors.danger : DesignSystem.colors.textPrimary
    readonly property int symbolSize: 14

    font: DesignSystem.fonts.body
    spacing: DesignSystem.spacing.sm
    topPadding: DesignSystem.spacing.xs + 2
    bottomPadding: DesignSystem.spacing.xs + 2
    leftPadding: DesignSystem.spacing.sm
    rightPadding: DesignSystem.spacing.sm
    hoverEnabled: true
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    Accessible.role: Accessible.MenuItem
    Accessible.name: text

    indicator: Symbol {
        x: control.leftPadding
        y: (control.height - height) / 2
        visible: control.checkable && control.checked
        name: "checkmark"
        size: control.symbolSize
        color: control.inkColor
    }

    arrow: Symbol {
        x: control.width - width - control.rightPadding
        y: (control.height - height) / 2
        visible: control.subMenu !== null
        name: "chevron.right"
        size: control.symbolSize - 2
        color: control.inkColor
    }

    contentItem: Item {
        id: rooms

        // Room for the check mark and the chevron, so entries with and without them line up.
        readonly property real indicatorRoom: control.checkable ? control.symbolSize + control.spacing : 0
        readonly property real arrowRoom: control.subMenu !== null ? control.symbolSize + control.spacing : 0
        readonly property real symbolRoom: control.symbol.length > 0 ? control.symbolSize + control.spacing : 0
        readonly property real shortcutRoom: control.shortcut.length > 0 ? shortcutText.implicitWidth + DesignSystem.spacing.xl : 0
        implicitWidth: indicatorRoom + symbolRoom + labelText.implicitWidth + shortcutRoom + arrowRoom
        implicitHeight: Math.max(labelText.implicitHeight, control.symbolSize)
        opacity: control.enabled ? 1.0 : 0.45

        Row {
            id: label
            x: parent.indicatorRoom
            width: parent.width - parent.indicatorRoom - parent.arrowRoom - parent.shortcutRoom
            anchors.verticalCenter: parent.verticalCenter
            spacing: control.spacing
            Symbol {
                id: entrySymbol
                objectName: "menuItemSymbol"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.symbol.length > 0
                name: control.symbol
                size: control.symbolSize
                color: control.lit ? "white" : control.symbolColor
            }
            Text {
                id: labelText
                objectName: "menuItemLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, label.width - rooms.symbolRoom)
                text: control.text
                font: control.font
                color: control.inkColor
                elide: Text.ElideRight
            }
        }
        Text {
            id: shortcutText
            objectName: "menuItemShortcut"
            anchors.right: parent.right
            anchors.rightMargin: parent.arrowRoom
            anchors.verticalCenter: parent.verticalCenter
            visible: control.shortcut.length > 0
            text: control.shortcut
            font: DesignSystem.fonts.caption
            color: control.lit ? "white" : DesignSystem.colors.textSecondary
        }
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 28
        radius: DesignSystem.radius.xs
        color: control.lit ? DesignSystem.colors.accentFill : "transparent"
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }
}
