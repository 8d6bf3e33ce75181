import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The access panel of a detail pane: whether the command-line tool may read the item, with a
// chip that copies a ready-made command, and the card that opens the item's audit log.
ColumnLayout {
    id: cards

    required property var detail

    Layout.fillWidth: true
    Layout.leftMargin: DesignSystem.spacing.lg
    Layout.rightMargin: DesignSystem.spacing.lg
    spacing: DesignSystem.spacing.md

    GlassSurface {
        objectName: "cliAccessCard"
        Layout.fillWidth: true
        implicitHeight: cli.implicitHeight + 2 * DesignSystem.spacing.lg
        Accessible.role: Accessible.Grouping
        Accessible.name: "CLI Access"
        Accessible.description: cards.detail.isCliEnabled ? "Configured" : "Disabled"

        ColumnLayout {
            id: cli
            anchors { fill: parent; margins: DesignSystem.spacing.lg }
            spacing: DesignSystem.spacing.md
            RowLayout {
                spacing: DesignSystem.spacing.sm
                Symbol { name: "terminal"; color: DesignSystem.colors.textPrimary; Layout.preferredWidth: size; Layout.preferredHeight: size }
                Text { text: "CLI Access"; font: DesignSystem.fonts.bodyMedium; color: DesignSystem.colors.textPrimary }
                Text {
                    objectName: "cliAccessStatus"
                    text: cards.detail.isCliEnabled ? "Configured" : "Disabled"
                    font: DesignSystem.fonts.bodyMedium
                    color: cards.detail.isCliEnabled ? DesignSystem.colors.success : DesignSystem.colors.textSecondary
                }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                visible: cards.detail.isCliEnabled
                spacing: DesignSystem.spacing.md
                Text {
                    Layout.fillWidth: true
                    text: "Copy an item-scoped CLI command."
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.WordWrap
                }
                AppButton {
                    id: chip
                    objectName: "commandCopyChip"
                    text: "Copy"
                    symbol: "doc.on.doc"
                    Accessible.name: "Copy"
                    Accessible.description: "Hover to choose List, Get, or Exec when available"
                    ToolTip.visible: hovered && !options.opened
                    ToolTip.text: "Copy a CLI command; hover for more options"
                    onClicked: cards.detail.copyPrimaryCommand()
                    onHoveredChanged: if (hovered) options.open()
                    Keys.onDownPressed: options.open()
                }
            }
            Text {
                visible: !cards.detail.isCliEnabled
                Layout.fillWidth: true
                text: "Enable this item in Edit to allow approved CLI access."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
        }
    }

    Popup {
        id: options
        objectName: "commandOptions"
        parent: chip
        y: chip.height + DesignSystem.spacing.xs
        x: chip.width - width
        padding: DesignSystem.spacing.sm
        focus: true
        background: GlassSurface { color: DesignSystem.colors.background }
        contentItem: ColumnLayout {
            spacing: DesignSystem.spacing.xs
            Repeater {
                model: options.opened ? cards.detail.commandOptions : []
                AppButton {
                    required property var modelData
                    required property int index
                    objectName: "commandOption-" + modelData.title
                    Layout.fillWidth: true
                    Layout.minimumWidth: 140
                    text: modelData.title
                    symbol: "doc.on.doc"
                    focus: index === 0
                    Accessible.name: "Copy " + modelData.title + " command"
                    onClicked: {
                        // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
                        // qmllint disable unqualified
                        cards.detail.copyCommand(modelData.command)
                        // qmllint enable unqualified
                        options.close()
                    }
                }
            }
        }
    }

    // Opens this item's entries in the audit log viewer, which the application shows.
    AbstractButton {
        id: recent
        objectName: "recentAccessCard"
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: DesignSystem.spacing.lg
        Accessible.role: Accessible.Button
        Accessible.name: "Recent access"
        Accessible.description: "Opens this item's audit log"
        ToolTip.visible: hovered
        ToolTip.text: "View recent access"
        onClicked: cards.detail.openAuditLog()

        background: GlassSurface {
            tint: recent.hovered ? DesignSystem.alpha(DesignSystem.colors.accentSurface, 0.45) : "transparent"
            FocusRing { target: parent; shown: recent.visualFocus; cornerRadius: DesignSystem.radius.lg }
        }
        contentItem: RowLayout {
            spacing: DesignSystem.spacing.md
            Symbol { name: "clock"; color: DesignSystem.colors.textPrimary; Layout.preferredWidth: size; Layout.preferredHeight: size }
            Text { text: "Recent access"; font: DesignSystem.fonts.bodyMedium; color: DesignSystem.colors.textPrimary }
            Item { Layout.fillWidth: true }
            Symbol {
                name: "chevron.right"
                color: DesignSystem.colors.textSecondary
                size: 12
                Layout.preferredWidth: size
                Layout.preferredHeight: size
            }
        }
    }
}
