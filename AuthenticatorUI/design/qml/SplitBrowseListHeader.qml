import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The list pane's header: its title and the actions the browser puts beside it.
Item {
    id: root

    property string title
    default property alias actions: actionRow.data

    implicitHeight: row.implicitHeight + 2 * DesignSystem.spacing.sm + DesignSystem.spacing.xs

    Rectangle {
        anchors { fill: parent; leftMargin: DesignSystem.spacing.sm; rightMargin: DesignSystem.spacing.sm; topMargin: DesignSystem.spacing.xs }
        radius: DesignSystem.radius.md
        color: DesignSystem.alpha(DesignSystem.colors.surface, 0.8)
        border.width: 1
        border.color: DesignSystem.colors.border

        RowLayout {
            id: row
            anchors { fill: parent; leftMargin: DesignSystem.spacing.md; rightMargin: DesignSystem.spacing.md }
            spacing: DesignSystem.spacing.md
            Text {
                text: root.title
                font: DesignSystem.fonts.headline
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: DesignSystem.spacing.sm }
            Row { id: actionRow; spacing: DesignSystem.spacing.sm }
        }
    }
}
