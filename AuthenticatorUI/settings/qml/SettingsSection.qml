import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A settings section: its header in the accent colour, 8 points above a glass card whose rows
// stack 10 points apart inside 16 points of inset. Under the pointer the card lights up (a pale
// accent fill, a faint border, a slight lift) unless `hoverHighlight` is off or it is disabled;
// the lift is a scale about the centre, so nothing around it moves.
ColumnLayout {
    id: root

    property string title
    property bool hoverHighlight: true
    default property alias content: body.data

    Layout.fillWidth: true
    spacing: DesignSystem.spacing.sm

    Text {
        text: root.title
        font: DesignSystem.fonts.headline
        color: DesignSystem.colors.accent
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    GlassSurface {
        id: card
        objectName: root.title.length > 0 ? "settingsCard-" + root.title : ""
        readonly property bool highlighted: root.hoverHighlight && root.enabled && hover.hovered
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 2 * 16
        scale: highlighted ? 1.005 : 1.0
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

        HoverHandler { id: hover }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: DesignSystem.colors.accentSurface
            opacity: card.highlighted ? 0.18 : 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 10
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.width: 1
            border.color: DesignSystem.colors.borderStrong
            opacity: card.highlighted ? 0.24 : 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
    }
}
