import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The Workspace Center's buttons: `prominent` in the accent text on its own 12 % tint (the
// capsule every badge's contrast is checked on), with a stronger edge;
// `standard` in the primary text on the muted one; one line, cut at the end; an optional fixed
// width. Shrinks slightly while pressed; shows keyboard focus.
Button {
    id: control

    property bool prominent: false
    property string symbol
    property real fixedWidth: 0
    property color tint: "transparent"
    readonly property color inkColor: prominent ? DesignSystem.colors.accentText : DesignSystem.colors.textPrimary

    font: DesignSystem.fonts.bodyMedium
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    implicitWidth: fixedWidth > 0 ? fixedWidth : implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    scale: down ? 0.98 : 1.0
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    Behavior on scale {
        enabled: !DesignSystem.reduceMotion
        NumberAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
    }

    contentItem: Row {
        spacing: 6
        opacity: control.enabled ? 1.0 : 0.55
        Symbol {
            id: glyph
            anchors.verticalCenter: parent.verticalCenter
            name: control.symbol
            color: control.inkColor
            size: 14
            visible: control.symbol.length > 0
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: control.fixedWidth > 0
                   ? control.fixedWidth - control.leftPadding - control.rightPadding - (glyph.visible ? glyph.width + 6 : 0)
                   : implicitWidth
            text: control.text
            font: control.font
            color: control.inkColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    background: Rectangle {
        radius: 16
        color: control.tint.a > 0 ? control.tint
               : control.prominent ? DesignSystem.alpha(DesignSystem.colors.accentText, 0.12)
               : DesignSystem.colors.surfaceMuted
        border.width: 1
        border.color: DesignSystem.alpha(DesignSystem.colors.border, control.prominent ? 0.65 : 0.45)
        FocusRing { target: parent; shown: control.visualFocus; cornerRadius: parent.radius }
    }
}
