import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The borderless buttons of toolbars, fields and rows: a symbol, a text or both, in `ink`.
// `glass` says when the glass shape shows behind it: "hover" (under the pointer), "always", or
// "none" (on a filled surface such as the accent gradient, where `ringColor` keeps the focus mark
// visible). The keyboard focus mark shows whatever the glass does.
ToolButton {
    id: control

    property string symbol
    property color ink: DesignSystem.colors.textSecondary
    property int symbolSize: 14
    property string glass: "hover"
    // The glass outline brightens while this holds (a running sync, an error to look at).
    property bool emphasized: false
    property color ringColor: DesignSystem.colors.accent
    property real cornerRadius: Math.min(DesignSystem.radius.md, height / 2)
    property int alignment: Qt.AlignHCenter
    // The symbol as drawn, for a caller that turns it.
    readonly property Item glyph: glyphItem

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: DesignSystem.fonts.bodyMedium
    padding: DesignSystem.spacing.xs + 2
    spacing: DesignSystem.spacing.xs + 2
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        opacity: control.enabled ? 1.0 : 0.55
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            anchors.horizontalCenter: control.alignment === Qt.AlignHCenter ? parent.horizontalCenter : undefined
            anchors.right: control.alignment === Qt.AlignRight ? parent.right : undefined
            anchors.left: control.alignment === Qt.AlignLeft ? parent.left : undefined
            spacing: control.spacing
            Symbol {
                id: glyphItem
                anchors.verticalCenter: parent.verticalCenter
                visible: control.symbol.length > 0
                name: control.symbol
                color: control.ink
                size: control.symbolSize
            }
            Text {
                objectName: "toolButtonLabel"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.text.length > 0
                text: control.text
                font: control.font
                color: control.ink
            }
        }
    }

    background: Item {
        GlassControl {
            objectName: "toolButtonGlass"
            anchors.fill: parent
            radius: control.cornerRadius
            visible: control.glass === "always" || (control.glass === "hover" && control.hovered && control.enabled)
            active: control.hovered || control.emphasized
            tint: control.glass === "hover" ? DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45) : "transparent"
        }
        FocusRing {
            target: parent
            shown: control.visualFocus
            cornerRadius: control.cornerRadius
            border.color: control.ringColor
        }
    }
}
