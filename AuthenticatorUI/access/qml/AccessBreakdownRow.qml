import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One ranking row: title, detail and count; pressed, it focuses the insights on itself.
ItemDelegate {
    id: row

    required property var entry
    required property string kind // "folder" or "item"

    padding: DesignSystem.spacing.xs
    highlighted: row.entry.focused
    Accessible.name: row.entry.label

    background: Rectangle {
        radius: 8
        color: row.highlighted ? DesignSystem.colors.accentSurface
                               : row.hovered ? DesignSystem.colors.surfaceMuted : "transparent"
        FocusRing { shown: row.visualFocus }
    }
    contentItem: RowLayout {
        spacing: DesignSystem.spacing.sm
        Symbol {
            name: row.kind === "folder" ? "folder" : "key"
            color: DesignSystem.colors.textSecondary
            size: 14
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Text {
                text: row.entry.title
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Text {
                text: row.entry.detail
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }
        Text {
            text: row.entry.count
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors.textSecondary
        }
    }
}
