import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The busiest folders or items: each row focuses the insights on itself, pressed again it clears.
ColumnLayout {
    id: breakdown

    required property string title
    required property var rows
    required property string kind // "folder" or "item"

    signal toggled(string key)

    spacing: DesignSystem.spacing.xs

    Text {
        text: breakdown.title
        font: DesignSystem.fonts.headline
        color: DesignSystem.colors.textPrimary
        Accessible.role: Accessible.Heading
    }
    Text {
        visible: breakdown.rows.length === 0
        text: "Nothing read in the last 30 days."
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
    }
    Repeater {
        model: breakdown.rows.slice(0, 5)
        // Qt 6.4's linter cannot see the list's id from inside a control of a delegate.
        delegate: ItemDelegate {
            id: row
            required property var modelData
            objectName: breakdown.kind + "-" + row.modelData.key // qmllint disable unqualified
            Layout.fillWidth: true
            padding: DesignSystem.spacing.xs
            highlighted: row.modelData.focused
            Accessible.name: row.modelData.title + ", " + row.modelData.detail
            onClicked: breakdown.toggled(row.modelData.key) // qmllint disable unqualified
            background: Rectangle {
                radius: 8
                color: row.highlighted ? DesignSystem.colors.accentSurface
                                       : row.hovered ? DesignSystem.colors.surfaceMuted : "transparent"
                FocusRing { shown: row.visualFocus }
            }
            contentItem: RowLayout {
                spacing: DesignSystem.spacing.sm
                Symbol {
                    name: breakdown.kind === "folder" ? "folder" : "key" // qmllint disable unqualified
                    color: DesignSystem.colors.textSecondary
                    size: 14
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Text {
                        text: row.modelData.title
                        font: DesignSystem.fonts.bodyMedium
                        color: DesignSystem.colors.textPrimary
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    Text {
                        text: row.modelData.detail
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                Text {
                    text: row.modelData.time
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
            }
        }
    }
}
