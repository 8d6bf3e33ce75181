import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A settings section: its header in the accent colour, 8 points above a glass card whose rows
// stack 10 points apart inside 16 points of inset.
ColumnLayout {
    id: root

    property string title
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
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 2 * 16
        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 10
        }
    }
}
