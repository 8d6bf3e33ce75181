import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A group of form rows on a glass surface, with an optional title in capitals above it.
ColumnLayout {
    id: root

    property string title
    default property alias content: body.data

    spacing: DesignSystem.spacing.sm
    Layout.fillWidth: true

    Text {
        visible: root.title.length > 0
        text: root.title.toUpperCase()
        font.pixelSize: DesignSystem.fonts.headline.pixelSize
        font.weight: DesignSystem.fonts.headline.weight
        font.letterSpacing: 0.8
        color: DesignSystem.colors.textSecondary
        Accessible.role: Accessible.Heading
    }
    GlassSurface {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 2 * DesignSystem.spacing.lg
        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: DesignSystem.spacing.lg }
            spacing: DesignSystem.spacing.md
        }
    }
}
