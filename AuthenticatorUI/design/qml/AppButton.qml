import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The buttons of every screen: `primary` on the accent gradient, `secondary` on glass,
// `destructive` in the danger colour. Shrinks slightly while pressed; shows keyboard focus.
Button {
    id: control

    property string kind: "secondary"
    property string symbol

    readonly property color inkColor: kind === "primary" ? "white"
                                      : kind === "destructive" ? DesignSystem.colors.danger
                                      : DesignSystem.colors.textPrimary

    font: DesignSystem.fonts.bodyMedium
    padding: DesignSystem.spacing.md
    topPadding: DesignSystem.spacing.sm
    bottomPadding: DesignSystem.spacing.sm
    implicitHeight: Math.max(34, implicitContentHeight + topPadding + bottomPadding)
    scale: down ? 0.98 : 1.0
    Accessible.name: text

    Behavior on scale {
        enabled: !DesignSystem.reduceMotion
        NumberAnimation { duration: DesignSystem.motion.fast; easing.type: Easing.InOutQuad }
    }

    // Label and symbol sit together in the middle of the button, however wide the layout makes it.
    contentItem: Item {
        // From the label's own width, not the row's, which the room given to the label shapes.
        implicitWidth: (faceSymbol.visible ? faceSymbol.width + face.spacing : 0) + faceLabel.implicitWidth
        implicitHeight: face.implicitHeight
        opacity: control.enabled ? 1.0 : 0.55
        Row {
            id: face
            objectName: "buttonFace"
            anchors.centerIn: parent
            spacing: DesignSystem.spacing.xs + 2
            Symbol {
                id: faceSymbol
                anchors.verticalCenter: parent.verticalCenter
                name: control.symbol
                color: control.inkColor
                size: 14
                visible: control.symbol.length > 0
            }
            Text {
                id: faceLabel
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, face.parent.width - (faceSymbol.visible ? faceSymbol.width + face.spacing : 0))
                text: control.text
                font: control.font
                color: control.inkColor
                elide: Text.ElideRight
            }
        }
    }

    background: Item {
        implicitWidth: 72
        Rectangle {
            anchors.fill: parent
            radius: DesignSystem.radius.md
            visible: control.kind === "primary"
            opacity: control.enabled ? 1.0 : 0.4
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: DesignSystem.accentGradientStart }
                GradientStop { position: 1; color: DesignSystem.accentGradientEnd }
            }
        }
        GlassControl {
            anchors.fill: parent
            visible: control.kind !== "primary"
            active: control.hovered || control.down
            tint: control.hovered && control.enabled ? DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45) : "transparent"
        }
        FocusRing { target: parent; shown: control.visualFocus }
    }
}
