import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One recorded access: the request's tile and title, where it came from and which item, how long
// ago and how it was approved. The whole row takes presses and keys.
AbstractButton {
    id: control

    required property var row

    objectName: "auditRow-" + row.index

    implicitHeight: content.implicitHeight + 16
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: row.accessibleName
    Keys.onReturnPressed: clicked()
    Keys.onSpacePressed: clicked()

    background: Rectangle {
        color: control.hovered || control.visualFocus ? DesignSystem.colors.surfaceMuted : "transparent"
        radius: DesignSystem.radius.md
    }

    contentItem: Item {
        RowLayout {
            id: content
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 12 }
            spacing: DesignSystem.spacing.md
            VaultItemIconTile { symbol: control.row.symbol; tone: DesignSystem.colors[control.row.color]; size: 38 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    text: control.row.title
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                RowLayout {
                    spacing: DesignSystem.spacing.xs
                    Layout.fillWidth: true
                    Text {
                        visible: control.row.source.length > 0
                        text: control.row.source + " ·"
                        font: DesignSystem.fonts.captionBold
                        color: DesignSystem.colors.textSecondary
                    }
                    Text {
                        visible: control.row.item.length > 0
                        text: control.row.item
                        font: control.row.itemMono ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.captionBold
                        color: DesignSystem.colors.textSecondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
            }
            ColumnLayout {
                spacing: DesignSystem.spacing.xs
                Text {
                    Layout.alignment: Qt.AlignRight
                    text: control.row.relativeTime
                    font: DesignSystem.fonts.captionBold
                    color: DesignSystem.colors.textSecondary
                }
                AuditApprovalBadge { Layout.alignment: Qt.AlignRight; text: control.row.approvalText; tone: DesignSystem.colors[control.row.approvalColor] }
            }
        }
    }

    FocusRing { shown: control.visualFocus }
}
