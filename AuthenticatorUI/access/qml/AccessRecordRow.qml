import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One audited access: what was done to which item, by whom, when.
RowLayout {
    id: row

    required property var record

    spacing: DesignSystem.spacing.sm
    Accessible.role: Accessible.StaticText
    Accessible.name: row.record.title + " " + row.record.item + " by " + row.record.caller + ", " + row.record.time

    Symbol {
        name: "clock"
        color: DesignSystem.colors.textSecondary
        size: 14
    }
    ColumnLayout {
        spacing: 0
        Layout.fillWidth: true
        Text {
            text: row.record.title + " · " + row.record.item
            font: DesignSystem.fonts.bodyMedium
            color: DesignSystem.colors.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            text: row.record.agent.length > 0 ? row.record.caller + " · " + row.record.agent : row.record.caller
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
    Text {
        text: row.record.time
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
    }
}
