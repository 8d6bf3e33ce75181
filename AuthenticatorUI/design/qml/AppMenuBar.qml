import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A window's menu bar: its titles on the muted surface, the open or keyboard-marked one filled
// in the accent colour like an AppMenu's entries; its menus are AppMenus.
MenuBar {
    id: control

    font: DesignSystem.fonts.body
    spacing: 0

    // Qt 6.4's linter cannot see the bar's id from inside a delegate or component.
    delegate: MenuBarItem {
        id: title

        readonly property bool lit: (highlighted || down) && enabled

        font: control.font // qmllint disable unqualified
        padding: DesignSystem.spacing.xs + 2
        leftPadding: DesignSystem.spacing.sm
        rightPadding: DesignSystem.spacing.sm
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.name: title.text.replace("&", "")

        contentItem: Text {
            id: label
            objectName: "menuBarTitle"
            // The mnemonic's ampersand is shown as the underlined key Alt opens the menu with.
            text: title.text.replace(/&(.)/, "<u>$1</u>")
            textFormat: Text.StyledText
            font: title.font
            color: title.lit ? "white" : DesignSystem.colors.textPrimary
            opacity: title.enabled ? 1.0 : 0.45
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: DesignSystem.radius.xs
            color: title.lit ? DesignSystem.colors.accentFill : "transparent"
        }
    }

    background: Rectangle {
        color: DesignSystem.colors.surfaceMuted
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: DesignSystem.colors.border
        }
    }
}
