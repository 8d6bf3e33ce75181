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

    SectionHeader {
        Layout.fillWidth: true
        visible: root.title.length > 0
        title: root.title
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
