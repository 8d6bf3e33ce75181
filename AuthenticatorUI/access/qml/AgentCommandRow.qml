import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One recorded command (already redacted): pressed, it unfolds its folder, exit and finding.
ItemDelegate {
    id: row

    required property var command

    signal toggled(string id)

    padding: DesignSystem.spacing.sm
    z: preview.shown ? 1 : 0
    Accessible.name: row.command.command + (row.command.flagged ? ", flagged: " + row.command.finding : "")
    onClicked: row.toggled(row.command.id)

    background: Rectangle {
        radius: 8
        color: row.hovered ? DesignSystem.colors.surfaceMuted : "transparent"
        border.color: DesignSystem.colors.border
        FocusRing { shown: row.visualFocus }
    }
    contentItem: ColumnLayout {
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: row.command.command
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            StatBadge {
                visible: row.command.flagged
                text: row.command.badge
                tone: row.command.flagged ? DesignSystem.colors[row.command.badgeColor] : DesignSystem.colors.accent
            }
            Text {
                text: row.command.time
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
        }
        Text {
            visible: row.command.expanded
            text: [row.command.source, row.command.directory, row.command.exit].filter(s => s.length > 0).join(" · ")
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
        Text {
            visible: row.command.expanded && row.command.flagged
            text: row.command.finding
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.warning
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    AccessInstantPreview {
        id: preview
        text: row.command.preview
    }
}
