import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The busiest folders or items: the first four rows, and "View all" when there are five or more.
ColumnLayout {
    id: breakdown

    required property string title
    required property string emptyText
    required property var rows
    required property string kind // "folder" or "item"

    signal toggled(string key)
    signal viewAll()

    spacing: DesignSystem.spacing.xs

    Text {
        text: breakdown.title
        font: DesignSystem.fonts.captionBold
        color: DesignSystem.colors.textSecondary
        Accessible.role: Accessible.Heading
    }
    Text {
        visible: breakdown.rows.length === 0
        text: breakdown.emptyText
        font: DesignSystem.fonts.captionBold
        color: DesignSystem.colors.textSecondary
    }
    Repeater {
        model: breakdown.rows.slice(0, 4)
        // Qt 6.4's linter cannot see the list's id from inside a control of a delegate.
        delegate: AccessBreakdownRow {
            required property var modelData
            entry: modelData
            kind: breakdown.kind // qmllint disable unqualified
            objectName: breakdown.kind + "-" + modelData.key // qmllint disable unqualified
            Layout.fillWidth: true
            onClicked: breakdown.toggled(modelData.key) // qmllint disable unqualified
        }
    }
    AppButton {
        objectName: breakdown.kind + "-viewAll"
        visible: breakdown.rows.length >= 5
        text: "View all"
        symbol: "list.bullet"
        onClicked: breakdown.viewAll()
    }
}
